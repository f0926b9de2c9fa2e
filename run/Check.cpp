#include "run/Check.h"

#include "db/StopRequest.h"
#include "run/OperationHost.h"
#include "run/OperationInfo.h"
#include "run/RunLog.h"
#include "text/Error.h"

#include <chrono>

namespace tess {

namespace {

// The check's one line in the run log: what each part found, in turn.
RunSummary logLine(const CheckSummary& check)
{
    RunSummary line;
    line.operation = "check";
    line.database = check.database;
    line.agency = check.agency;
    line.preview = true;
    line.ending = check.ending;
    line.outcome = check.outcome;
    Found found;
    for (const CheckPart& part : check.parts) {
        found.text += (found.text.empty() ? "" : "; ") + checkPartText(part);
        if (!part.ran)
            continue;
        line.changed += part.summary.changed;
        line.leftAlone += part.summary.leftAlone;
        line.read += part.summary.read;
        if (part.summary.found)
            found.count += part.summary.found->count;
        if (part.summary.server)
            line.server = part.summary.server;
    }
    line.found = found;
    line.seconds = check.seconds;
    return line;
}

} // namespace

std::string checkPartText(const CheckPart& part)
{
    const std::string name = part.operation->name;
    if (!part.ran)
        return name + ": not run";
    std::string text = name + ": ";
    switch (part.summary.ending) {
    case RunEnding::Stopped: text += "stopped as asked; "; break;
    case RunEnding::Failed: text += part.summary.outcome + "; "; break;
    case RunEnding::Done: break;
    }
    if (part.summary.found)
        text += part.summary.found->text;
    if (part.operation->writes)
        text += (part.summary.found ? "; " : "") + changesText(part.summary);
    return text;
}

void runCheck(std::span<const OperationInfo> operations, OperationHost& host, const std::string& folder,
              CheckSummary& summary, const CheckStep& starting)
{
    const std::string started = runLogTime();
    const auto startTime = std::chrono::steady_clock::now();
    summary = CheckSummary{};
    summary.database = host.session().connection().database();
    summary.agency = agencyFromField(host);
    for (const OperationInfo& operation : operations)
        summary.parts.push_back({&operation, false, {}});
    std::exception_ptr failure;
    for (std::size_t i = 0; i < summary.parts.size(); ++i) {
        CheckPart& part = summary.parts[i];
        // The audits that FIX ITEMS decides are previewed as with FIX ITEMS ticked: what their repair would
        // change; for the others the flag means nothing.
        host.overrideFixItems(part.operation->fixApplies);
        if (starting)
            starting(i, *part.operation);
        try {
            part.ran = true;
            runOperation(*part.operation, host, RunOptions{.preview = true, .folder = folder, .logged = false},
                         part.summary);
        } catch (...) {
            failure = std::current_exception();
            // A part a stop ended did not run to its end: what it found so far says little.
            part.ran = part.summary.ending != RunEnding::Stopped;
            break;
        }
    }
    host.overrideFixItems(std::nullopt);
    summary.ending = RunRecord::endingOf(failure);
    summary.outcome = summary.ending == RunEnding::Stopped ? "stopped as asked" : "done";
    for (const CheckPart& part : summary.parts)
        if (part.ran && part.summary.ending == RunEnding::Failed)
            summary.outcome = part.summary.outcome;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    RunSummary line = logLine(summary);
    appendToRunLog(folder, started, line);
    summary.logProblem = line.logProblem;
    if (failure)
        std::rethrow_exception(failure);
}

} // namespace tess
