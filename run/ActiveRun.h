#pragma once

#include "change/Changes.h"
#include "db/Connection.h"
#include "text/ReportFile.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>

namespace tess {

class OperationHost;

// What an operation found: how many, and in words ("14 codes without a lookup row in 5 sections").
struct Found {
    std::int64_t count = 0;
    std::string text;
};

// One run of an operation on a host, from its start to the decision of how it ended: the changes,
// built with what the run decided, and the report the operation creates. While it lives the host's
// operation reaches both through the host, and every statement of the operation first lets the
// changes settle and a stop asked for end the run.
class ActiveRun : private Connection::StatementGate {
public:
    ActiveRun(OperationHost& host, ChangePlan plan);
    ~ActiveRun() override;
    ActiveRun(const ActiveRun&) = delete;
    ActiveRun& operator=(const ActiveRun&) = delete;

    Changes& changes() { return m_changes; }
    // Called with each FIX ITEMS value the operation reads, and the progress point from which the host
    // holds it (OperationHost::fixItems), before the operation acts on it.
    using FixItemsWatch = std::function<void(bool fix, const std::string& takenAt)>;
    void watchFixItems(FixItemsWatch watch) { m_fixItemsWatch = std::move(watch); }
    // Creates the run's report: `fileName` for a run, its preview name in a preview, which never takes
    // the place of a run's report (previewReportName).
    ReportFile& createReport(const std::string& fileName);
    void closeReport();
    // The report this run created, as named in the working folder; "" while it made none.
    const std::string& reportName() const { return m_reportName; }
    // The last status text the operation set in this run; "" for none.
    const std::string& status() const { return m_status; }
    // What the operation said it found at its end; nothing before.
    const std::optional<Found>& found() const { return m_found; }

    // The operation returned: what is open is committed and the report closed (if the operation left
    // it open). Raises like any statement or report write; end() then decides.
    void complete();
    // A run that did not complete ends as its record decides from what ended it: after a stop what was
    // done stays, after a failure what is open is rolled back; the report keeps its whole lines and
    // ends with the line that says what became of the open group and, after a stop, with the line that
    // says the run was stopped. Never raises.
    RunEnding end(const std::exception_ptr& failure) noexcept;

private:
    friend class OperationHost;
    void fixItemsRead(bool fix, const std::string& takenAt)
    {
        if (m_fixItemsWatch)
            m_fixItemsWatch(fix, takenAt);
    }
    void beforeStatement() override;

    OperationHost& m_host;
    Connection& m_connection;
    bool m_preview;
    Changes m_changes;
    std::optional<ReportFile> m_report;
    std::string m_reportName;
    std::string m_status;
    std::optional<Found> m_found;
    FixItemsWatch m_fixItemsWatch;
};

// Runs one operation with no journal, no grouping and no run log: as a test or a tool drives an
// operation on its own. A failure is passed on once the run has ended.
void runOnItsOwn(OperationHost& host, void (*operation)(OperationHost&));

} // namespace tess
