#pragma once

#include "run/Progress.h"
#include "run/Session.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tess {

class ActiveRun;
class Changes;
class ReportFile;

// What an operation needs from whoever runs it (the window, the headless runner, a test):
// the session (statement channels and current agency code), the agency field, the FIX ITEMS
// flag, the status line and a way to let pending input and repaints through; and, while a run is
// under way, the run's changes and its report.
class OperationHost {
public:
    OperationHost() = default;
    virtual ~OperationHost() = default;
    OperationHost(const OperationHost&) = delete;
    OperationHost& operator=(const OperationHost&) = delete;

    virtual Session& session() = 0;
    // The agency field's text, converted to the code page.
    virtual std::string agencyFieldText() = 0;
    // FIX ITEMS, read at the moment the operation needs it. The run under way sees every value read,
    // so that it can say where the flag changed between passes and make its undo journal before the
    // first change the flag allows.
    bool fixItems();
    // While set, FIX ITEMS reads as this whatever the host's flag says: a check previews the audits as
    // with FIX ITEMS ticked.
    void overrideFixItems(std::optional<bool> fix) { m_fixOverride = fix; }
    // Sets the status line; the run under way keeps the last text as its own.
    void setStatus(const std::string& text);
    virtual void processMessages() = 0;

    // A row boundary of a long pass: a stop asked for (Ctrl-C, the window's Cancel) ends the run
    // here, and the host may show how far it has got: the rows read, less those whose change is sent
    // and not yet answered.
    void progress(const Progress& progress);

    Channel& Q1() { return session().Q1(); }
    Channel& Q2() { return session().Q2(); }
    // The current agency code, kept between operations.
    std::string& sAgy() { return session().sAgy(); }
    // The code page report files are written in.
    const std::string& codeSet() { return session().codeSet(); }

    // The changes of the run under way; an Error outside a run.
    Changes& changes();
    // Creates the run's report file (its one report), to which the per-row changes' lines go.
    ReportFile& createReport(const std::string& fileName);
    // Closes the run's report at the operation's normal end, once its changes are settled and the
    // last group committed.
    void closeReport();
    // What the operation found, as its report tells it ("14 codes without a lookup row in 5 sections"):
    // the run's summary says it, in the status line, the run log and the runner's last line. Said at
    // the operation's normal end.
    void reportFound(std::int64_t count, std::string text);

protected:
    // Shows a status text.
    virtual void showStatus(const std::string& text) = 0;
    // The host's FIX ITEMS flag: the window's check box as the pass at hand began, the runner's --fix,
    // a test's script.
    virtual bool fixItemsFlag() = 0;
    // Shows a progress point; called often, so a host shows only some of them (ProgressClock).
    virtual void showProgress(const Progress&) {}
    // Names the progress point from which the host's flag holds a new value by the status line shown
    // there ("WVN"): a run records a change of FIX ITEMS with it.
    void fixItemsTakenAt(std::string status) { m_fixItemsTakenAt = std::move(status); }

private:
    friend class ActiveRun;
    ActiveRun& run();
    // The progress point as the operation gave it, and the part of it whose changes are answered.
    Progress answeredPart(const Progress& progress);

    ActiveRun* m_run = nullptr;
    std::optional<Progress> m_lastProgress;
    std::optional<bool> m_fixOverride;
    std::string m_fixItemsTakenAt;
};

// The agency field's text padded on the left with blanks to two characters.
std::string agencyFromField(OperationHost& host);
// Stores agencyFromField into the current agency code and returns it.
const std::string& refreshAgency(OperationHost& host);

} // namespace tess
