// tessarine-run: runs one operation of the tool from a script, in a folder holding "utility.ini".
#include "cli/Arguments.h"
#include "cli/ConsoleHost.h"
#include "ops/Operations.h"
#include "ops/Run.h"
#include "ops/Session.h"
#include "ops/StopRequest.h"
#include "ops/Undo.h"
#include "text/Error.h"
#include "text/TextConverter.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

namespace {

// tessarine-run undo FILE: applies an undo journal to the database of utility.ini.
int undo(const std::string& codeSet, const std::string& file)
{
    try {
        tess::Session session(codeSet);
        session.connect();
        const tess::UndoResult result = tess::applyUndoJournal(session, file);
        if (result.unfinished)
            std::printf("%s is the journal of a run that was cut off: applied from its last statement to its first\n",
                        file.c_str());
        std::printf("Restored %lld rows from %s\n", static_cast<long long>(result.restored), file.c_str());
        for (const auto& unmatched : result.unmatched)
            std::printf("Line %zu matched no row: %s\n", unmatched.line, unmatched.statement.c_str());
        return result.unmatched.empty() ? 0 : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        return 1;
    }
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const std::string codeSet = tess::localeCodeSet();
    const tess::RunnerArguments arguments =
        tess::parseArguments(std::vector<std::string>(argv + 1, argv + argc), codeSet);
    switch (arguments.action) {
    case tess::RunnerArguments::Action::Help: std::fputs(tess::runnerHelp().c_str(), stdout); return 0;
    case tess::RunnerArguments::Action::UsageError:
        std::fprintf(stderr, "tessarine-run: %s\n%s", arguments.error.c_str(), tess::runnerUsage);
        return 2;
    case tess::RunnerArguments::Action::Undo: return undo(codeSet, arguments.undoFile);
    case tess::RunnerArguments::Action::Run: break;
    }
    // From here SIGINT (Ctrl-C) and SIGTERM stop the run at its next statement or progress point.
    tess::stopOnSignals();
    tess::RunSummary summary;
    const auto report = [&] {
        if (!summary.undoFile.empty())
            std::printf("Undo journal: %s\n", summary.undoFile.c_str());
        std::fflush(stdout);
        if (!summary.logProblem.empty())
            std::fprintf(stderr, "tessarine-run: the run log was not written: %s\n", summary.logProblem.c_str());
    };
    try {
        tess::ConsoleHost host(codeSet, arguments.agency, arguments.fix, stderr);
        host.connect();
        tess::runOperation(*arguments.operation, host, tess::RunOptions{arguments.dryRun, "."}, summary);
    } catch (const tess::Interrupted& e) {
        report();
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        // The status a shell gives a program that the signal ended: 130 for SIGINT, 143 for SIGTERM.
        return e.signal() > 0 ? 128 + e.signal() : 1;
    } catch (const std::exception& e) {
        report();
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        return 1;
    }
    if (arguments.operation->writes)
        std::printf("%s: %lld rows %s, %lld left alone\n", arguments.dryRun ? "Preview" : "Done",
                    static_cast<long long>(summary.changed), arguments.dryRun ? "would change" : "changed",
                    static_cast<long long>(summary.leftAlone));
    if (!summary.report.empty())
        std::printf("Report: %s\n", summary.report.c_str());
    report();
    return 0;
}
