// tessarine-run: runs one operation of the tool from a script, in a folder holding "utility.ini".
#include "cli/Arguments.h"
#include "cli/ConsoleHost.h"
#include "cli/JsonSummary.h"
#include "db/IniParams.h"
#include "db/StopRequest.h"
#include "ops/Operations.h"
#include "os/Process.h"
#include "run/Check.h"
#include "run/FailureKind.h"
#include "run/Run.h"
#include "run/RunLog.h"
#include "run/Session.h"
#include "run/Undo.h"
#include "text/Error.h"
#include "text/TextConverter.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The exit statuses a script can tell apart.
enum ExitStatus { Done = 0, DatabaseError = 1, UsageError = 2, SettingsOrConnection = 3, FileProblem = 4 };

void printError(const std::exception& e)
{
    std::fprintf(stderr, "tessarine-run: %s\n", tess::displayText(e).c_str());
}

// Each setting of utility.ini that the tool does not know, once; the file may hold other tools' settings.
void warnOfUnknownSettings(tess::Session& session)
{
    for (const std::string& warning : tess::unknownSettingWarnings(session.connection().params()))
        std::fprintf(stderr, "tessarine-run: %s\n", warning.c_str());
}

// Connects through `connect`; the settings `session` does not know are warned of whether or not it
// connects, and `database` names its database for the summary also when it cannot.
void connectAndWarn(tess::Session& session, std::string& database, const std::function<void()>& connect)
{
    try {
        connect();
    } catch (...) {
        warnOfUnknownSettings(session);
        database = session.connection().database();
        throw;
    }
    warnOfUnknownSettings(session);
}

// An agency code with no row in Agency is most often a slip: the run goes on as asked (it finds nothing
// of that agency), and standard error names the slip.
void warnIfAgencyUnknown(tess::OperationHost& host, std::string typed)
{
    // A control character would act on the terminal that shows the warning.
    std::replace_if(
        typed.begin(), typed.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
    tess::Channel& q2 = host.session().Q2();
    q2.setSql("Select AgencyName from Agency where AgyCode = " + tess::QuoteString(tess::agencyFromField(host)));
    try {
        q2.open();
    } catch (const tess::Interrupted&) {
        throw;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tessarine-run: the agency \"%s\" could not be looked up: %s\n", typed.c_str(),
                     tess::displayText(e).c_str());
        return;
    }
    const bool found = q2.rowsAffected() != 0;
    q2.close();
    if (!found)
        std::fprintf(
            stderr, "tessarine-run: agency \"%s\" not found in the table Agency of %s; the run goes on for that code\n",
            typed.c_str(), host.session().connection().database().c_str());
}

// What a failure means for a script; `connecting` while utility.ini is read and the session set up.
int exitStatusOf(const std::exception& e, bool connecting)
{
    switch (tess::failureKind(e, connecting)) {
    case tess::FailureKind::Stopped: {
        // The status a shell gives a program that the signal ended: 130 for SIGINT, 143 for SIGTERM.
        const int signal = dynamic_cast<const tess::Interrupted&>(e).signal();
        return signal > 0 ? 128 + signal : DatabaseError;
    }
    case tess::FailureKind::SettingsOrConnection: return SettingsOrConnection;
    case tess::FailureKind::File: return FileProblem;
    case tess::FailureKind::Database: break;
    }
    return DatabaseError;
}

// The end of every command: what went to standard output is out before the warnings and the error on
// standard error, then the exit status.
int finish(int status, const std::string& logProblem, const std::string& error = {})
{
    std::fflush(stdout);
    if (!logProblem.empty())
        std::fprintf(stderr, "tessarine-run: the run log was not written: %s\n", logProblem.c_str());
    if (!error.empty())
        std::fprintf(stderr, "tessarine-run: %s\n", error.c_str());
    return status;
}

// tessarine-run undo FILE: applies an undo journal to the database of utility.ini, and logs it in
// the run log like any run that changes data.
int undo(const std::string& codeSet, const std::string& file)
{
    tess::RunSummary logged;
    logged.operation = "undo";
    logged.undoFile = file;
    const std::string started = tess::runLogTime();
    bool connecting = true;
    bool loggedByUndo = false; // undoAndLog writes the run log's line itself
    int status = Done;
    std::string stop; // the stop asked for, said last on standard error
    tess::UndoResult result;
    try {
        tess::Session session(codeSet);
        connectAndWarn(session, logged.database, [&] { session.connect(); });
        connecting = false;
        loggedByUndo = true;
        tess::UndoWatch watch;
        // First, where the undo is not all or nothing: how it goes, and where a cut-off undo goes on.
        watch.starting = [](const tess::UndoOutline& outline) {
            if (const std::string text = outline.text(); !text.empty()) {
                std::printf("%s\n", text.c_str());
                std::fflush(stdout);
            }
        };
        tess::undoAndLog(session, file, ".", tess::changedColumns, logged, result, watch);
        if (result.unfinished)
            std::printf("%s is the journal of a run that was cut off: applied from its last statement to its first\n",
                        file.c_str());
        if (result.sessionsEnded > 0)
            std::printf("%zu of its sessions were still on the server: they were ended before the undo, so that "
                        "nothing of the run changes a row after it\n",
                        result.sessionsEnded);
        if (result.unanswered > 0)
            std::printf("%zu of its statements take back changes whose answer never came (the run was cut off): "
                        "each found its row only if its change was made, or if another writer made the same "
                        "change\n",
                        result.unanswered);
        if (result.neverMade > 0)
            std::printf("%zu of those changes were never made: their rows hold what they held before the run\n",
                        result.neverMade);
        std::printf("Restored %lld rows from %s\n", static_cast<long long>(result.restored), file.c_str());
        if (result.restoredBefore > 0)
            std::printf("%lld more rows were restored by the undo that was cut off (%s counts the transactions "
                        "before theirs): they hold their old values already\n",
                        static_cast<long long>(result.restoredBefore), result.record.c_str());
        // One line a row, in the operator's words: its key values and what was found there.
        for (const auto& unmatched : result.unmatched)
            std::printf("%s\n", unmatched.row.c_str());
        status = result.unmatched.empty() ? Done : DatabaseError;
    } catch (const tess::Interrupted& e) {
        // As a stopped run ends: what stands on standard output, the stop on standard error.
        const std::string partly = tess::partlyUndoneText(result);
        if (partly.empty())
            std::printf("Stopped as asked: nothing was taken back (the undo's transaction was rolled back); %s "
                        "can be applied again\n",
                        file.c_str());
        else
            std::printf("Stopped as asked: %s; restored %lld rows so far\n", partly.c_str(),
                        static_cast<long long>(result.restored));
        logged.outcome = "stopped as asked";
        stop = tess::displayText(e);
        status = exitStatusOf(e, connecting);
    } catch (const std::exception& e) {
        std::fflush(stdout);
        printError(e);
        if (const std::string partly = tess::partlyUndoneText(result); !partly.empty()) {
            std::fprintf(stderr, "tessarine-run: Partly undone: %s; restored %lld rows so far.\n", partly.c_str(),
                         static_cast<long long>(result.restored));
            for (const auto& unmatched : result.unmatched)
                std::printf("%s\n", unmatched.row.c_str());
        }
        logged.outcome = "error: " + tess::displayText(e);
        status = exitStatusOf(e, connecting);
    }
    if (!loggedByUndo)
        tess::appendToRunLog(".", started, logged);
    return finish(status, logged.logProblem, stop);
}

// Runs the operation; `workingFolder` is the error of a -C folder that cannot be worked in, if any.
int run(const std::string& codeSet, const tess::RunnerArguments& arguments, const std::string& workingFolder)
{
    tess::RunSummary summary;
    summary.operation = arguments.operation->name;
    summary.preview = arguments.dryRun;
    summary.fix = arguments.fix;
    summary.fixApplies = arguments.operation->fixApplies;
    const std::string started = tess::runLogTime();
    int status = Done;
    std::string error; // printed last, where a reader of the output looks
    bool connecting = true;
    bool logged = false; // runOperation writes the run log's line itself
    try {
        if (!workingFolder.empty())
            throw tess::SettingsError(workingFolder);
        tess::ConsoleHost host(codeSet, arguments.agency, arguments.fix, stderr);
        connectAndWarn(host.session(), summary.database, [&] { host.connect(); });
        connecting = false;
        if (arguments.operation->takesAgency)
            warnIfAgencyUnknown(host, arguments.agency);
        logged = true;
        tess::runOperation(*arguments.operation, host,
                           tess::RunOptions{.preview = arguments.dryRun,
                                            .commitEvery = arguments.commitEvery,
                                            .joinedUpdates = arguments.joinedUpdates,
                                            .pipeline = arguments.pipeline,
                                            .connections = arguments.connections},
                           summary);
    } catch (const std::exception& e) {
        if (summary.outcome.empty())
            summary.outcome = "error: " + tess::displayText(e);
        error = tess::displayText(e);
        status = exitStatusOf(e, connecting);
    }
    if (!logged && workingFolder.empty())
        tess::appendToRunLog(".", started, summary);
    summary.report = tess::writtenFile(summary.report);
    summary.undoFile = tess::writtenFile(summary.undoFile);
    if (arguments.json) {
        std::printf("%s\n", tess::jsonSummary(summary, codeSet).c_str());
    } else {
        // What the run did, also when it failed or stopped (before it connected too): the rows changed
        // before, what an audit found.
        std::printf("%s\n", tess::outcomeLine(*arguments.operation, summary).c_str());
        if (!summary.report.empty())
            std::printf("Report: %s\n", summary.report.c_str());
        if (!summary.undoFile.empty())
            std::printf("Undo journal: %s\n", summary.undoFile.c_str());
    }
    return finish(status, summary.logProblem, error);
}

// The check as a table on standard output: one line an operation, columns as wide as what they hold.
void printCheck(const tess::CheckSummary& check)
{
    std::vector<std::array<std::string, 5>> rows{
        {"Operation", "Found", "Would change", "Left alone", "Preview report"}};
    for (const tess::CheckPart& part : check.parts) {
        const tess::CheckRow row = tess::checkRow(part);
        rows.push_back({part.operation->caption, row.found, row.wouldChange, row.leftAlone, row.report});
    }
    std::array<std::size_t, 5> widths{};
    for (const auto& row : rows)
        for (std::size_t i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], row[i].size());
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Numbers to the right, texts to the left.
            const std::string gap(widths[i] - row[i].size(), ' ');
            line += (i == 2 || i == 3) ? gap + row[i] : row[i] + (i + 1 < row.size() ? gap : "");
            if (i + 1 < row.size())
                line += "  ";
        }
        while (!line.empty() && line.back() == ' ')
            line.pop_back();
        std::printf("%s\n", line.c_str());
    }
}

// tessarine-run check: every operation previewed, what each found and would change.
int check(const std::string& codeSet, const tess::RunnerArguments& arguments, const std::string& workingFolder)
{
    tess::CheckSummary summary;
    // Until the check begins, every part is one that did not run.
    for (const tess::OperationInfo& operation : tess::operations())
        summary.parts.push_back({&operation, false, {}});
    int status = Done;
    bool connecting = true;
    std::string error;
    try {
        if (!workingFolder.empty())
            throw tess::SettingsError(workingFolder);
        tess::ConsoleHost host(codeSet, arguments.agency, false, stderr);
        connectAndWarn(host.session(), summary.database, [&] { host.connect(); });
        connecting = false;
        warnIfAgencyUnknown(host, arguments.agency);
        tess::runCheck(tess::operations(), host, ".", summary);
    } catch (const std::exception& e) {
        error = tess::displayText(e);
        status = exitStatusOf(e, connecting);
        if (summary.outcome.empty())
            summary.outcome = "error: " + error;
    }
    // The table, also when the check failed or never connected: what each part found, or that it did not run.
    if (arguments.json)
        std::printf("%s\n", tess::jsonCheck(summary, codeSet).c_str());
    else
        printCheck(summary);
    return finish(status, summary.logProblem, error);
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const std::string codeSet = tess::localeCodeSet();
    const tess::RunnerArguments arguments =
        tess::parseArguments(std::vector<std::string>(argv + 1, argv + argc), codeSet);
    switch (arguments.action) {
    case tess::RunnerArguments::Action::Help: std::fputs(tess::runnerHelp().c_str(), stdout); return Done;
    case tess::RunnerArguments::Action::Version:
        std::printf("tessarine-run (Tessarine Utilities) %s\n", TESS_VERSION);
        return Done;
    case tess::RunnerArguments::Action::UsageError:
        std::fprintf(stderr, "tessarine-run: %s\n%s", arguments.error.c_str(), tess::runnerUsage);
        return UsageError;
    case tess::RunnerArguments::Action::Undo:
    case tess::RunnerArguments::Action::Check:
    case tess::RunnerArguments::Action::Run: break;
    }
    for (const std::string& warning : tess::ignoredOptionWarnings(arguments))
        std::fprintf(stderr, "tessarine-run: %s\n", warning.c_str());
    std::string workingFolder; // why the -C folder cannot be worked in
    if (!arguments.folder.empty())
        if (const int err = tess::os::changeFolder(arguments.folder))
            workingFolder = "cannot work in the folder " + arguments.folder + ": " + std::strerror(err);
    if (arguments.action == tess::RunnerArguments::Action::Undo && !workingFolder.empty()) {
        std::fprintf(stderr, "tessarine-run: %s\n", workingFolder.c_str());
        return SettingsOrConnection;
    }
    // From here SIGINT (Ctrl-C) and SIGTERM stop the run or the undo at its next statement or progress
    // point; an undo's open transaction is rolled back.
    tess::stopOnSignals();
    if (arguments.action == tess::RunnerArguments::Action::Undo)
        return undo(codeSet, arguments.undoFile);
    if (arguments.action == tess::RunnerArguments::Action::Check)
        return check(codeSet, arguments, workingFolder);
    return run(codeSet, arguments, workingFolder);
}
