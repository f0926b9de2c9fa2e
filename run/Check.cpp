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
        line.read += part.summary.read;
        if (part.summary.server)
            line.server = part.summary.server;
        // What a part that did not end counted so far is no count of what it would change.
        if (part.summary.ending != RunEnding::Done)
            continue;
        line.changed += part.summary.changed;
        line.leftAlone += part.summary.leftAlone;
        if (part.summary.found)
            found.count += part.summary.found->count;
    }
    line.found = found;
    line.seconds = check.seconds;
    return line;
}

} // namespace

CheckRow checkRow(const CheckPart& part)
{
    if (!part.ran)
        return {"not run", "", "", ""};
    const RunSummary& s = part.summary;
    CheckRow row;
    row.report = writtenFile(s.report);
    switch (s.ending) {
    case RunEnding::Done:
        row.found = s.found ? s.found->text : "";
        if (part.operation->writes) {
            row.wouldChange = std::to_string(s.changed);
            row.leftAlone = std::to_string(s.leftAlone);
        }
        break;
    // What a part that did not end counted so far says nothing of what its repair would change.
    case RunEnding::Stopped:
        row.found = "stopped as asked";
        row.wouldChange = part.operation->writes ? "stopped" : "";
        break;
    case RunEnding::Failed:
        row.found = s.outcome;
        row.wouldChange = part.operation->writes ? "failed" : "";
        break;
    }
    return row;
}

std::size_t partsDone(const CheckSummary& check)
{
    std::size_t done = 0;
    for (const CheckPart& part : check.parts)
        done += part.ran && part.summary.ending == RunEnding::Done ? 1 : 0;
    return done;
}

std::string checkPartText(const CheckPart& part)
{
    const std::string name = part.operation->name;
    if (!part.ran || part.summary.ending != RunEnding::Done)
        return name + ": " + checkRow(part).found;
    std::string text = name + ": ";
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
        part.ran = true;
        try {
            runOperation(*part.operation, host, RunOptions{.preview = true, .folder = folder, .logged = false},
                         part.summary);
        } catch (const IoError& e) {
            // The report's failure carries the system's words only; of the six reports, it names which.
            const FileError named("Cannot write the report " + previewReportName(part.operation->report) + ": " +
                                  e.what());
            part.summary.outcome = "error: " + displayText(named);
            failure = std::make_exception_ptr(named);
            break;
        } catch (...) {
            failure = std::current_exception();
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
