#pragma once

#include "run/Run.h"
#include "support/TestDatabase.h"

#include <string>
#include <vector>

namespace tess {
struct OperationInfo;
}

namespace tess::test {

// What a run through a CuttingProxy left: the error it raised ("" for none, and whether it was the
// lost connection), its report, its summary, and every statement the proxy forwarded to the server.
struct ProxiedRun {
    std::string error;
    bool connectionLost = false;
    std::string report;
    RunSummary summary;
    std::vector<std::string> forwarded;
};

// How the operation runs: as the window and the runner run it (undo journal, run log, utility.ini's
// CommitEvery and JoinedUpdates), or on its own (none of them).
enum class RunAs { Run, OnItsOwn };

// Runs `op` with FIX ITEMS on `db` through a proxy that cuts the connection instead of forwarding
// statement limit+1; `extraIni` lines come first in its utility.ini (which turns compression off:
// the proxy reads the plain protocol).
ProxiedRun runThroughProxy(const OperationInfo& op, TestDatabase& db, int limit, RunAs as = RunAs::Run,
                           const std::string& extraIni = "");

// Runs every statement on `db`, in order, as the server received them.
void replay(TestDatabase& db, const std::vector<std::string>& statements);

} // namespace tess::test
