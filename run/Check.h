#pragma once

#include "run/Run.h"

#include <functional>
#include <span>
#include <string>
#include <vector>

namespace tess {

class OperationHost;
struct OperationInfo;

// One operation of a check: what its preview found, or why it did not run.
struct CheckPart {
    const OperationInfo* operation = nullptr;
    bool ran = false;   // its preview ran (to its end, or until a failure ended it); a stopped one did not
    RunSummary summary; // of its preview, once it ran
};

// What a check found: every operation's preview, in the order run.
struct CheckSummary {
    std::string database;
    std::string agency;
    std::vector<CheckPart> parts;
    RunEnding ending = RunEnding::Failed;
    std::string outcome; // as a run's
    std::string logProblem;
    double seconds = 0;
};

// Checks a converted database before any repair: runs each of `operations`, one after the other, as a
// preview (reads only; those FIX ITEMS decides as with FIX ITEMS ticked), each writing its preview
// report, on the host's session. A stop or a failure ends the check there: the parts after it are named
// as not run. One line in the run log for the check (operation "check"), naming each part. `summary`
// is filled also when the check fails, whose error is then passed on.
// `starting` is told of each part as it begins (its index and the operation), for a host that shows it.
using CheckStep = std::function<void(std::size_t index, const OperationInfo& operation)>;
void runCheck(std::span<const OperationInfo> operations, OperationHost& host, const std::string& folder,
              CheckSummary& summary, const CheckStep& starting = {});

// What the check found, one part to a line: "Clean Paths: 512 paths with the legacy prefix; 512
// would change, 0 left alone".
std::string checkPartText(const CheckPart& part);

} // namespace tess
