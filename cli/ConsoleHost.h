#pragma once

#include "run/OperationHost.h"
#include "run/Session.h"

#include <cstdio>
#include <optional>
#include <string>

namespace tess {

// Runs operations from a script: the agency code and FIX ITEMS come from the command line; status
// texts and progress go to a stream when it is a terminal, as one line that rewrites itself.
class ConsoleHost : public OperationHost {
public:
    ConsoleHost(std::string codeSet, std::string agencyField, bool fix, std::FILE* statusStream);
    ~ConsoleHost() override;
    ConsoleHost(const ConsoleHost&) = delete;
    ConsoleHost& operator=(const ConsoleHost&) = delete;

    // Reads "utility.ini" from the working folder and connects, as the window does at start-up.
    void connect();

    Session& session() override { return m_session; }
    std::string agencyFieldText() override { return m_agencyField; }
    void showStatus(const std::string& text) override;
    void processMessages() override;

protected:
    // Given on the command line: one value for the whole run.
    bool fixItemsFlag() override { return m_fix; }
    void showProgress(const Progress& progress) override;

private:
    void drawStatusLine();
    void endStatusLine();

    Session m_session;
    std::string m_agencyField;
    bool m_fix;
    std::FILE* m_status;
    bool m_terminal;
    bool m_lineOpen = false;
    bool m_stoppingShown = false;
    std::string m_statusText;
    std::optional<Progress> m_progress; // the last progress point, shown or not
    ProgressClock m_progressClock;
};

} // namespace tess
