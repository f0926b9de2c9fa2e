#pragma once

#include "run/ActiveRun.h"
#include "run/OperationHost.h"
#include "run/Session.h"

#include <functional>
#include <string>
#include <vector>

namespace tess::test {

// Runs operations without a window: a session whose parameters are the given utility.ini text,
// an agency field text, a FIX ITEMS flag the test may script, and a record of every status text
// and progress point.
class TestHost : public OperationHost {
public:
    explicit TestHost(const std::string& iniText, std::string codeSet = "UTF-8");

    Session& session() override { return m_session; }
    std::string agencyFieldText() override { return agencyField; }
    void showStatus(const std::string& text) override;
    void processMessages() override;

    Connection& connection() { return m_session.connection(); }

    std::string agencyField = "01";
    // Read each time the operation reads FIX ITEMS; a change is recorded with the status of the last
    // progress point.
    bool fix = false;
    // Called at each progress point, after it is recorded; may change `fix` or anything else.
    std::function<void(TestHost&)> onProgress;
    // Called at each row boundary of a long pass (before the row is read).
    std::function<void(const Progress&)> onRow;
    // "status:TEXT", "progress" and "fix" (each read of the flag), in the order they happened.
    std::vector<std::string> events;
    std::vector<std::string> statuses;

protected:
    bool fixItemsFlag() override;
    void showProgress(const Progress& progress) override
    {
        if (onRow)
            onRow(progress);
    }

private:
    Session m_session;
};

} // namespace tess::test
