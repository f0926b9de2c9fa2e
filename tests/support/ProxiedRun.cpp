/*
 * Runs one operation against a server whose connection is cut partway, and gathers what is left
 * for a test to examine. The host is destroyed before the report and the forwarded statements are
 * read, while the proxy outlives it.
 */
#include "support/ProxiedRun.h"

#include "run/ActiveRun.h"
#include "run/OperationInfo.h"
#include "support/CuttingProxy.h"
#include "support/Files.h"
#include "support/IniLines.h"
#include "support/TestHost.h"

#include <filesystem>

namespace tess::test {

ProxiedRun runThroughProxy(const OperationInfo& op, TestDatabase& db, int limit, RunAs as, const std::string& extraIni)
{
    CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit);
    ProxiedRun outcome;
    {
        TestHost host(db.ini(iniLine("Compress", "no") + extraIni, proxy.port()));
        host.fix = true;
        try {
            // Only this branch fills the summary; OnItsOwn leaves it at its initial values.
            if (as == RunAs::Run)
                runOperation(op, host, RunOptions{}, outcome.summary);
            else
                runOnItsOwn(host, op.run);
        } catch (const DbError& e) {
            // DbError has its own handler because it can tell whether the connection was lost;
            // other errors leave that flag false.
            outcome.error = e.what();
            outcome.connectionLost = e.connectionLost();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
    }
    // Not when the run ended before it made its report.
    if (*op.report && std::filesystem::exists(op.report))
        outcome.report = readFile(op.report);
    outcome.forwarded = proxy.forwarded();
    return outcome;
}

void replay(TestDatabase& db, const std::vector<std::string>& statements)
{
    // exec throws at the first statement that fails, and the rest are not run.
    for (const std::string& statement : statements)
        db.exec(statement);
}

} // namespace tess::test
