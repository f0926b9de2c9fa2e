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
    bool ran = false;   // its preview began: it ran to its end, or until a stop or a failure ended it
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
// as not run. A report that cannot be written is named in the error (a check writes six). One line in the run log for
// the check (operation "check"), naming each part. `summary` is filled also when the check fails, whose error is then
// passed on. `starting` is told of each part as it begins (its index and the operation), for a host that shows it.
using CheckStep = std::function<void(std::size_t index, const OperationInfo& operation)>;
void runCheck(std::span<const OperationInfo> operations, OperationHost& host, const std::string& folder,
              CheckSummary& summary, const CheckStep& starting = {});

// One part as the check's table shows it, in the runner and in the window alike.
struct CheckRow {
    std::string found;       // what it found; "not run", "stopped as asked", or the error that ended it
    std::string wouldChange; // rows its repair would change, "stopped" or "failed" for a part that did not end;
                             // "" for an audit and a part not run
    std::string leftAlone;
    std::string report; // the preview report it wrote, whole or in part (absolute); "" when none
};
CheckRow checkRow(const CheckPart& part);

// The parts that ran to their end.
std::size_t partsDone(const CheckSummary& check);

// What the check found, one part to a line: "Clean Paths: 512 paths with the legacy prefix; 512
// would change, 0 left alone".
std::string checkPartText(const CheckPart& part);

} // namespace tess
