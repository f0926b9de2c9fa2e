// The run log read back for the window's list of runs: every line the tool writes, whatever its values
// hold, and nothing else; which run a later undo took back; and why a run cannot be undone.
#include "run/RunLog.h"
#include "change/journal/UndoJournal.h"
#include "run/Run.h"
#include "run/Undo.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <filesystem>

using namespace tess;
using namespace tess::test;

namespace {

// A line as appendToRunLog writes it, with the fields it is handed.
RunSummary loggedRun(const std::string& operation, const std::string& undo, const std::string& outcome,
                     std::int64_t changed = 3)
{
    RunSummary summary;
    summary.fixApplies = true;
    summary.database = "agency";
    summary.agency = "01";
    summary.operation = operation;
    summary.changed = changed;
    summary.leftAlone = 1;
    summary.report = "StripPath.txt";
    summary.undoFile = undo;
    summary.outcome = outcome;
    return summary;
}

void logRun(RunSummary summary, const std::string& started = "2026-12-17 10:00:00")
{
    appendToRunLog(".", started, summary);
    ASSERT_EQ(summary.logProblem, "");
}

} // namespace

TEST(RunLogRead, EveryValueTheToolWritesComesBackAndNewestFirst)
{
    TempWorkingFolder folder;
    RunSummary first = loggedRun("clean-paths", "undo/clean-paths-1.sql", "done");
    // A tab or line break of a value would split the line: the writer makes it a blank. A path keeps
    // its tab, which only the reader's knowledge of the fields' names sorts out.
    first.database = "a\tb\nc";
    first.agency = "\t1";
    first.fix = true;
    first.fixChanges.push_back({false, "W\tVN=1"});
    first.report = "folder\twith tab/StripPath.txt";
    first.undoFile = "undo\tx=1/clean-paths-1.sql";
    first.outcome = "error: Update \"x\"\r\nfailed\tundo=y";
    logRun(first, "2026-12-17 10:00:00");
    RunSummary second = loggedRun("policy-profiles", "", "done", 0);
    second.preview = true;
    logRun(second, "2026-12-17 10:00:05");

    const std::vector<LoggedRun> runs = readRunLog(".");
    ASSERT_EQ(runs.size(), 2u);
    EXPECT_EQ(runs[0].operation, "policy-profiles");
    EXPECT_TRUE(runs[0].preview);
    EXPECT_EQ(runs[0].undo, "");
    const LoggedRun& run = runs[1];
    EXPECT_EQ(run.started, "2026-12-17 10:00:00");
    EXPECT_EQ(run.database, "a b c");
    EXPECT_EQ(run.agency, " 1");
    EXPECT_EQ(run.fix, "yes; no from \"W VN=1\"");
    EXPECT_FALSE(run.preview);
    EXPECT_EQ(run.changed, 3);
    EXPECT_EQ(run.leftAlone, 1);
    EXPECT_EQ(run.report, "folder\twith tab/StripPath.txt");
    EXPECT_EQ(run.undo, "undo\tx=1/clean-paths-1.sql");
    EXPECT_EQ(run.outcome, "error: Update \"x\"  failed undo=y");
}

TEST(RunLogRead, LinesThatAreNoRunsAreLeftOut)
{
    TempWorkingFolder folder;
    const std::string good =
        "2026-12-17 10:00:00\tdatabase=d\tagency=01\toperation=clean-paths\tfix=no\tpreview=no"
        "\tchanged=2\tleft-alone=0\treport=StripPath.txt\tundo=undo/a.sql\tserver=\toutcome=done\n";
    std::string log = good;
    for (const std::string& bad : std::initializer_list<std::string>{
             "",
             "garbage",
             "2026-12-17 10:00\tdatabase=d\toperation=x\tchanged=1\tleft-alone=0\toutcome=done", // short time
             "2026-12-17 10:00:00\tdatabase=d\toperation=x\tchanged=-1\tleft-alone=0\toutcome=done",
             "2026-12-17 10:00:00\tdatabase=d\toperation=x\tchanged=1x\tleft-alone=0\toutcome=done",
             "2026-12-17 10:00:00\tdatabase=d\toperation=x\tchanged=99999999999999999999\tleft-alone=0\toutcome=done",
             "2026-12-17 10:00:00\tdatabase=d\toperation=x\tchanged=1\toutcome=done", // no left-alone
             "2026-12-17 10:00:00\tnonsense\tdatabase=d\toperation=x\tchanged=1\tleft-alone=0\toutcome=done",
         })
        log += bad + "\n";
    // The last line is being written, or was cut short.
    log += good.substr(0, good.size() - 1);
    writeFile(runLogName, log);
    const std::vector<LoggedRun> runs = readRunLog(".");
    ASSERT_EQ(runs.size(), 1u);
    EXPECT_EQ(runs[0].undo, "undo/a.sql");
}

TEST(RunLogRead, OnlyTheTailOfALongLogIsRead)
{
    TempWorkingFolder folder;
    for (int i = 0; i < 50; ++i)
        logRun(loggedRun("clean-paths", "undo/clean-paths-" + std::to_string(i) + ".sql", "done"));
    const std::uint64_t size = std::filesystem::file_size(runLogName);
    // Starts in the middle of a line, which is left out.
    const std::vector<LoggedRun> runs = readRunLog(".", size / 2);
    EXPECT_GE(runs.size(), 23u);
    EXPECT_LE(runs.size(), 25u);
    EXPECT_EQ(runs.front().undo, "undo/clean-paths-49.sql");
    EXPECT_TRUE(readRunLog("no such folder").empty());
}

TEST(RunLogRead, AnUndoThatWasAppliedMarksTheRunItTookBack)
{
    TempWorkingFolder folder;
    logRun(loggedRun("clean-paths", "undo/a.sql", "done"), "2026-12-17 10:00:00");
    logRun(loggedRun("vantrel-dpt", "undo/b.sql", "done"), "2026-12-17 10:00:01");
    logRun(loggedRun("related-clients", "undo/c.sql", "done"), "2026-12-17 10:00:02");
    logRun(loggedRun("risk-schedules", "undo/d.sql", "done"), "2026-12-17 10:00:03");
    // Spelt otherwise, as tessarine-run undo logs the path it was given.
    logRun(loggedRun("undo", "./undo/../undo/a.sql", "done"), "2026-12-17 11:00:00");
    logRun(loggedRun("undo", std::filesystem::absolute("undo/b.sql").string(), undoPartlyMatched),
           "2026-12-17 11:00:01");
    // Refused or stopped: nothing was applied.
    logRun(loggedRun("undo", "undo/c.sql", "error: undo/c.sql line 3: refused"), "2026-12-17 11:00:02");

    const std::vector<LoggedRun> runs = readRunLog(".");
    ASSERT_EQ(runs.size(), 7u);
    EXPECT_EQ(runs[6].undoneAt, "2026-12-17 11:00:00");
    EXPECT_EQ(runs[5].undoneAt, "2026-12-17 11:00:01");
    EXPECT_EQ(runs[4].undoneAt, "");
    EXPECT_EQ(runs[3].undoneAt, "");
    for (int undo = 0; undo < 3; ++undo)
        EXPECT_EQ(runs[undo].undoneAt, "") << "an undo is never marked itself";
}

TEST(RunLogRead, WhyARunCannotBeUndone)
{
    TempWorkingFolder folder;
    std::filesystem::create_directory("undo");
    writeFile("undo/a.sql", "-- Tessarine Utilities undo journal\n");
    std::filesystem::create_directory("undo/sub");
    writeFile("undo/sub/a.sql", "x");
    std::filesystem::create_symlink("a.sql", "undo/link.sql");
    writeFile("elsewhere.sql", "x");
    // The journal of a run stopped before its first change: it takes nothing back.
    std::string noChange;
    {
        UndoJournal journal(".", {"agency", "", "clean-paths", false});
        journal.finish();
        noChange = journal.path();
    }

    const auto run = [](std::string operation, std::string undo, auto&& change) {
        LoggedRun logged;
        logged.database = "agency";
        logged.operation = std::move(operation);
        logged.undo = std::move(undo);
        logged.changed = 3;
        logged.outcome = "done";
        change(logged);
        return logged;
    };
    const auto same = [](LoggedRun&) {};
    const struct {
        LoggedRun run;
        std::string reason; // a part of it; "" when the run may be undone
    } cases[] = {
        {run("clean-paths", "undo/a.sql", same), ""},
        {run("clean-paths", "./undo/a.sql", same), ""},
        {run("clean-paths", "undo/a.sql",
             [](LoggedRun& r) {
                 r.outcome = "error: cut off";
                 r.changed = 0;
             }),
         ""},
        {run("undo", "undo/a.sql", same), "An undo keeps no undo journal"},
        {run("clean-paths", "undo/a.sql", [](LoggedRun& r) { r.preview = true; }), "A preview changes nothing"},
        {run("invoice-profiles", "", same), "kept no undo journal"},
        {run("clean-paths", "undo/a.sql", [](LoggedRun& r) { r.undoneAt = "2026-12-17 11:00:00"; }),
         "Undone already, at 2026-12-17 11:00:00"},
        {run("clean-paths", "undo/a.sql", [](LoggedRun& r) { r.database = "other"; }),
         "changed the database \"other\", but utility.ini connects to \"agency\""},
        {run("clean-paths", "elsewhere.sql", same), "outside this folder's undo folder"},
        {run("clean-paths", "undo/../elsewhere.sql", same), "outside this folder's undo folder"},
        {run("clean-paths", "undo/sub/a.sql", same), "outside this folder's undo folder"},
        {run("clean-paths", "/etc/passwd", same), "outside this folder's undo folder"},
        {run("clean-paths", "undo/gone.sql", same), "is gone"},
        {run("clean-paths", "undo/link.sql", same), "is gone, or is no plain file"},
        {run("clean-paths", "undo/a.sql", [](LoggedRun& r) { r.changed = 0; }), "changed no rows"},
        // Stopped or cut off with no change counted: an empty journal leaves nothing to undo; one that is
        // not known to be empty may still hold changes whose answer never came.
        {run("clean-paths", noChange,
             [](LoggedRun& r) {
                 r.outcome = "stopped as asked";
                 r.changed = 0;
             }),
         "changed no rows"},
        {run("clean-paths", noChange,
             [](LoggedRun& r) {
                 r.outcome = "error: cut off";
                 r.changed = 0;
             }),
         "changed no rows"},
        {run("clean-paths", "undo/a.sql",
             [](LoggedRun& r) {
                 r.outcome = "stopped as asked";
                 r.changed = 0;
             }),
         ""},
    };
    for (const auto& c : cases) {
        const std::string reason = whyNotUndoable(c.run, ".", "agency");
        if (c.reason.empty())
            EXPECT_EQ(reason, "") << c.run.undo;
        else
            EXPECT_NE(reason.find(c.reason), std::string::npos) << c.run.undo << ": " << reason;
    }
}
