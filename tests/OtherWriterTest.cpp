// Another writer beside the tool (a colleague, an application): it changes a row the tool is about to
// change, to another value or to exactly the value the tool would write, or holds the row locked and
// then commits. Whatever it does, and whichever way the tool sends its changes, the run ends as
// usual, the row gets its line, the undo journal holds exactly this run's changes, and applying it
// takes back this run's changes and nothing of the other writer's.
#include "change/journal/UndoJournal.h"
#include "change/record/RunRecord.h"
#include "change/send/ChangeGroup.h"
#include "db/StopRequest.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/CuttingProxy.h"
#include "support/Fixtures.h"
#include "support/IniLines.h"
#include "support/ProxiedRun.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "support/Wait.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <future>

using namespace tess;
using namespace tess::test;

namespace {

// Twelve rows for each operation to change, in agency 01; the fifth is the one the other writer takes.
void fillTwelveTargets(TestDatabase& db)
{
    db.exec(prefixedAttachments(12));
    db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode) "
            "select '01', concat('P', seq), 1, 'QQ', 'C1', 'RC', 'MPL', 'NEW' from seq_1_to_12");
    for (const auto& [table, number] : {std::pair{"Company", "C1"},
                                        {"Department", "RC"},
                                        {"Department", "FC"},
                                        {"Producer", "MPL"},
                                        {"Trans", "NEW"},
                                        {"ClassTypes", "AB"}})
        db.exec(std::string("insert into ") + table + " (AgyCode, Number) values ('01', '" + number + "')");
}

struct Target {
    const char* operation;
    const char* where;      // the row the other writer takes
    const char* column;     // the column the tool changes
    const char* toolsValue; // what the tool writes there
    const char* otherValue; // something else
    const char* answerLine; // how the line begins that the row's failed change gets, "" for none
};

const Target targets[] = {
    {"clean-paths", "CltNum = 'C5'", "FilePath", "\\\\doc5.pdf", "C:\\\\OBRENA\\\\theirs.doc",
     "NOT UPDATED: 0 rows matched"},
    {"vantrel-dpt", "PolNum = 'P5'", "DptCode", "FC", "XX", "FAILED:"},
    // A set-based change: the other writer's row is simply not among the rows it changes.
    {"policy-profiles", "PolNum = 'P5'", "ClsCode", "ZZZ", "AB", ""},
};

enum class Writer { OtherValue, ToolsValue, HoldsLockThenCommits };

struct Mode {
    const char* name;
    std::string ini;
};
const Mode modes[] = {
    {"one statement each", ""},
    {"one statement each, over four connections", iniLine("Connections", 4)},
    {"grouped", commitEveryIni(5)},
    {"grouped and joined", commitEveryIni(5) + iniLine("JoinedUpdates", "yes")},
};

// How many statements wait on a lock that the asking session's transaction holds. InnoDB refreshes
// these tables only when they have gone unread for 100 ms: ask less often than that.
const auto lockWaitsPoll = std::chrono::milliseconds(200);
const std::string statementsWaitingOnThisSession =
    "select count(*) from information_schema.INNODB_LOCK_WAITS where blocking_trx_id in "
    "(select trx_id from information_schema.INNODB_TRX where trx_mysql_thread_id = connection_id())";

std::string journalStatements(const std::string& path)
{
    return std::to_string(UndoJournal::read(path).statements.size());
}

} // namespace

TEST(OtherWriterTest, EveryRunTakesBackExactlyItsOwnChanges)
{
    for (const Target& target : targets) {
        for (const Mode& mode : modes) {
            for (const Writer writer : {Writer::OtherValue, Writer::ToolsValue, Writer::HoldsLockThenCommits}) {
                SCOPED_TRACE(std::string(target.operation) + ", " + mode.name + ", writer " +
                             std::to_string(static_cast<int>(writer)));
                const std::string value = writer == Writer::ToolsValue ? target.toolsValue : target.otherValue;
                const std::string change =
                    std::string("update ") +
                    (std::string_view(target.operation) == "clean-paths" ? "AttchList" : "Policy") + " set " +
                    target.column + " = '" + value + "' where " + target.where;
                // What the database holds with the other writer's change and none of the tool's.
                TestDatabase expected;
                fillTwelveTargets(expected);
                expected.exec(change);

                TestDatabase db;
                fillTwelveTargets(db);
                const std::string before = changedTablesText(db);
                TempWorkingFolder folder;
                TestHost host(db.ini(mode.ini));
                host.fix = true;
                OtherSession other(db);
                std::future<void> holder;
                bool done = false;
                const auto act = [&] {
                    if (done)
                        return;
                    done = true;
                    if (writer != Writer::HoldsLockThenCommits) {
                        other.exec(change);
                        return;
                    }
                    std::promise<void> locked;
                    std::future<void> lockTaken = locked.get_future();
                    holder = std::async(std::launch::async, [&, locked = std::move(locked)]() mutable {
                        other.exec("start transaction");
                        other.exec(change);
                        locked.set_value();
                        // Committed only once the tool's statement waits on the row: that wait is the case.
                        waitFor([&] { return other.scalar(statementsWaitingOnThisSession) != "0"; },
                                std::chrono::seconds(60), "the tool's statement to wait on the other session's lock",
                                lockWaitsPoll);
                        other.exec("commit");
                    });
                    lockTaken.wait();
                };
                // After the rows are read, before the first is changed.
                if (std::string_view(target.operation) == "policy-profiles")
                    host.onProgress = [&](TestHost& h) {
                        if (h.statuses.back() == "found 1 ClsCode")
                            act();
                    };
                else
                    host.onRow = [&](const Progress&) { act(); };
                RunSummary summary;
                const std::string error =
                    errorOf([&] { runOperation(*findOperation(target.operation), host, RunOptions{}, summary); });
                if (holder.valid())
                    holder.get();
                EXPECT_EQ(error, "");
                ASSERT_TRUE(done);

                // The row the other writer took gets its own line, and no other row does.
                const std::string report =
                    *findOperation(target.operation)->report ? readFile(findOperation(target.operation)->report) : "";
                const auto lines = reportLines(report);
                const auto answerLines = std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
                    return *target.answerLine && line.starts_with(target.answerLine);
                });
                EXPECT_EQ(answerLines, *target.answerLine ? 1 : 0) << report;

                // Eleven changed, all in the journal; applied, it leaves the other writer's change.
                const std::string after = changedTablesText(db);
                EXPECT_EQ(summary.changed, 11);
                EXPECT_EQ(rowsChangedBetween(before, after), 12); // and the other writer's
                EXPECT_EQ(journalStatements(summary.undoFile), "11");
                ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
                EXPECT_EQ(changedTablesText(db), changedTablesText(expected));
            }
        }
    }
}

// A change the server refuses (a trigger here; a read-only server, a cluster's limit): whichever way
// the changes go out, the journal holds exactly what was saved, and applying it gives back the database.
TEST(OtherWriterTest, RefusedChangeIsNotInTheJournal)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        for (const Mode& mode : modes) {
            SCOPED_TRACE(std::string(perRow.op->name) + ", " + mode.name);
            TestDatabase db;
            fillTwelveTargets(db);
            const std::string before = changedTablesText(db);
            db.exec("create trigger refuse_a before update on AttchList for each row if OLD.CltNum = 'C7' then "
                    "signal sqlstate '45000' set message_text = 'refused'; end if");
            db.exec("create trigger refuse_p before update on Policy for each row if OLD.PolNum = 'P7' then "
                    "signal sqlstate '45000' set message_text = 'refused'; end if");
            TempWorkingFolder folder;
            TestHost host(db.ini(mode.ini));
            host.fix = true;
            RunSummary summary;
            EXPECT_EQ(errorOf([&] { runOperation(*perRow.op, host, RunOptions{}, summary); }), "refused");
            const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
            EXPECT_EQ(summary.changed, saved);
            EXPECT_EQ(journalStatements(summary.undoFile), std::to_string(saved));
            ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
            EXPECT_EQ(changedTablesText(db), before);
        }
    }
}

// Two rows the joined UPDATE cannot tell apart (the same keys and guarded values): when another
// writer changes one of them, the joined run changes the other only and says so for the first, as
// one statement each does; when both are there, both change.
TEST(OtherWriterTest, RowsAlikeInEveryGuardedValueAreChangedOneEach)
{
    for (const bool otherWriter : {true, false}) {
        SCOPED_TRACE(otherWriter ? "another writer changes one" : "no other writer");
        TestDatabase db;
        db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, DptCode, `Prd Code`) values "
                "('01','P1',1,'A1','RC','MPL'), ('01','P1',1,'A2','RC','MPL'), ('01','P2',1,'A1','RC','MPL')");
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        TestHost host(db.ini(commitEveryIni(100) + iniLine("JoinedUpdates", "yes")));
        host.fix = true;
        bool changed = false;
        host.onRow = [&](const Progress&) {
            if (otherWriter && !changed)
                db.exec("update Policy set DptCode = 'XX' where ClsCode = 'A1' and PolNum = 'P1'");
            changed = true;
        };
        RunSummary summary;
        EXPECT_EQ(errorOf([&] { runOperation(*findOperation("vantrel-dpt"), host, RunOptions{}, summary); }), "");
        const std::string report = readFile("VantrelDptFix.txt");
        const std::int64_t expectedChanges = otherWriter ? 2 : 3;
        EXPECT_EQ(summary.changed, expectedChanges) << report;
        EXPECT_EQ(rowsChangedBetween(before, changedTablesText(db)), expectedChanges + (otherWriter ? 1 : 0));
        const auto lines = reportLines(report);
        EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                                [](const std::string& line) { return line.starts_with("FAILED:"); }),
                  otherWriter ? 1 : 0)
            << report;
        EXPECT_EQ(journalStatements(summary.undoFile), std::to_string(expectedChanges));
    }
}

// Rows alike in every column (converted data repeats whole rows) get statements of the same text; each
// changes one row, also when they go out over several connections at once: the second waits on the row
// the first changes, then finds the other one. Counts, journal and database agree.
TEST(OtherWriterTest, IdenticalRowsChangeOnceEachOverSeveralConnections)
{
    TestDatabase db;
    db.exec("insert into AttchList select '01', 'C1', 'P1', 1, 'C:\\\\OBRENA\\\\same.doc' from seq_1_to_40");
    db.exec(prefixedAttachments(40));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    TestHost host(db.ini(iniLine("Connections", 4) + pipelineIni(4)));
    RunSummary summary;
    EXPECT_EQ(errorOf([&] { runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary); }), "");
    EXPECT_EQ(summary.changed, 80);
    EXPECT_EQ(summary.leftAlone, 0);
    EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath like 'C:%'"), "0");
    EXPECT_EQ(journalStatements(summary.undoFile), "80");
    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(changedTablesText(db), before);
}

// A stop asked for while any statement of a joined run is on its way: whatever was sent is settled
// and the open group committed, so the report's changes, the counts, the database and the journal
// agree.
TEST(OtherWriterTest, StopAnywhereInAJoinedRunKeepsReportCountsDatabaseAndJournalTogether)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        SCOPED_TRACE(perRow.op->name);
        const auto fill = [](TestDatabase& db) {
            db.exec(prefixedAttachments(30));
            db.exec("insert into Policy (AgyCode, PolNum, PolSeq, DptCode, `Prd Code`) select '01', concat('P', seq), "
                    "1, 'RC', elt(1 + seq % 3, 'MPL', 'WVN', 'HBS') from seq_1_to_30");
        };
        const std::string ini = commitEveryIni(12) + iniLine("JoinedUpdates", "yes");
        std::size_t total = 0;
        {
            TestDatabase reference;
            fill(reference);
            TempWorkingFolder folder;
            const ProxiedRun complete = runThroughProxy(*perRow.op, reference, INT_MAX, RunAs::Run, ini);
            ASSERT_EQ(complete.error, "");
            total = complete.forwarded.size();
        }
        for (std::size_t at = 0; at < total; ++at) {
            SCOPED_TRACE("stop asked for as statement " + std::to_string(at + 1) + " of " + std::to_string(total) +
                         " goes out");
            TestDatabase db;
            fill(db);
            const std::string before = changedTablesText(db);
            TempWorkingFolder folder;
            ProxiedRun run;
            {
                CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), static_cast<int>(at),
                                   CuttingProxy::Fault::Call, [] { requestStop(); });
                TestHost host(db.ini(iniLine("Compress", "no") + ini, proxy.port()));
                host.fix = true;
                run.error = errorOf([&] { runOperation(*perRow.op, host, RunOptions{}, run.summary); });
            }
            clearStopRequest();
            // A stop before the first row is read leaves no report.
            if (std::filesystem::exists(perRow.op->report))
                run.report = readFile(perRow.op->report);
            const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
            EXPECT_EQ(run.summary.changed, saved);
            auto lines = reportLines(run.report);
            if (!lines.empty() && lines.back().starts_with("** INTERRUPTED"))
                lines.pop_back();
            std::int64_t logged = 0;
            for (std::size_t i = 0; i < lines.size(); ++i)
                if (perRow.isChangeLine(lines[i]) &&
                    !(i + 1 < lines.size() && lines[i + 1].starts_with(perRow.answerLine)))
                    ++logged;
            EXPECT_EQ(logged, saved) << run.report;
            // A stop served before the first change (before the run locked the tables it changes) leaves no
            // journal, and nothing changed.
            if (run.summary.undoFile.empty()) {
                EXPECT_EQ(saved, 0);
                continue;
            }
            EXPECT_EQ(journalStatements(run.summary.undoFile), std::to_string(saved));
            ASSERT_EQ(db.applyWithClient(run.summary.undoFile), 0);
            EXPECT_EQ(changedTablesText(db), before);
        }
    }
}

// A set-based change the server takes back for a conflict with another session (here the test proxy
// answers its UPDATE so): it goes again, as a group does; only when the attempts are spent does the run
// end, saying that running again is safe. The counts and the journal say what was saved.
TEST(OtherWriterTest, SetBasedChangeThatMeetsAConflictGoesAgain)
{
    const OperationInfo& op = *findOperation("risk-schedules");
    std::vector<std::string> complete;
    {
        TestDatabase reference;
        fillSampleFixture(reference);
        TempWorkingFolder folder;
        complete = runThroughProxy(op, reference, INT_MAX, RunAs::Run).forwarded;
    }
    const auto firstUpdate = std::find_if(complete.begin(), complete.end(), [](const std::string& statement) {
        return statement.starts_with("update ");
    });
    ASSERT_NE(firstUpdate, complete.end());
    for (const int times : {1, 1000}) {
        SCOPED_TRACE(std::to_string(times) + " conflicts answered to the first UPDATE");
        TestDatabase db;
        fillSampleFixture(db);
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        RunSummary summary;
        std::string error;
        {
            CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(),
                               static_cast<int>(firstUpdate - complete.begin()), CuttingProxy::Fault::Refuse, {},
                               times);
            TestHost host(db.ini(iniLine("Compress", "no"), proxy.port()));
            error = errorOf([&] { runOperation(op, host, RunOptions{}, summary); });
        }
        const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
        EXPECT_EQ(summary.changed, saved);
        EXPECT_EQ(journalStatements(summary.undoFile), std::to_string(saved));
        if (times == 1) {
            EXPECT_EQ(error, "");
            EXPECT_GT(saved, 0);
        } else {
            EXPECT_NE(error.find("Another session kept changing the rows this run changes"), std::string::npos)
                << error;
            EXPECT_NE(error.find("Running again is safe"), std::string::npos) << error;
            EXPECT_EQ(saved, 0);
        }
        ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// A group the server aborts for a conflict with another session (a deadlock, a cluster's certification
// conflict; here the test proxy answers its COMMIT so): it goes back and goes out again, in smaller groups
// after each conflict, each attempt with its RETRIED line, until it is saved. Only when the attempts are
// spent does the run end, saying that running again is safe. Never "unknown"; the report, the counts and
// the journal say what was saved.
TEST(OtherWriterTest, GroupThatMeetsConflictsIsSentAgainInSmallerGroups)
{
    std::vector<std::string> complete;
    {
        TestDatabase reference;
        reference.exec(prefixedAttachments(12));
        TempWorkingFolder folder;
        complete =
            runThroughProxy(*findOperation("clean-paths"), reference, INT_MAX, RunAs::Run, commitEveryIni(5)).forwarded;
    }
    const auto firstCommit = std::find(complete.begin(), complete.end(), "COMMIT");
    ASSERT_NE(firstCommit, complete.end());
    const auto thirdRow = std::find_if(complete.begin(), complete.end(), [](const std::string& statement) {
        return statement.starts_with("Update AttchList") && statement.find("AttchSeq = 3 and") != std::string::npos;
    });
    ASSERT_NE(thirdRow, complete.end());
    const std::string conflict = "Deadlock found when trying to get lock; try restarting transaction";
    struct Case {
        const char* where;
        std::ptrdiff_t limit;
        int times;
    };
    const Case cases[] = {{"its COMMIT", firstCommit - complete.begin(), 1},
                          {"its COMMIT", firstCommit - complete.begin(), 3},
                          {"a row's statement", thirdRow - complete.begin(), 1},
                          {"a row's statement", thirdRow - complete.begin(), 3},
                          {"its COMMIT", firstCommit - complete.begin(), 1000}};
    for (const Case& c : cases) {
        const int times = c.times;
        SCOPED_TRACE(std::to_string(times) + " conflicts answered to " + c.where);
        TestDatabase db;
        db.exec(prefixedAttachments(12));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        RunSummary summary;
        std::string error;
        {
            CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), static_cast<int>(c.limit),
                               CuttingProxy::Fault::Refuse, {}, times);
            TestHost host(db.ini(iniLine("Compress", "no") + commitEveryIni(5), proxy.port()));
            error = errorOf([&] { runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary); });
        }
        const auto lines = reportLines(readFile("StripPath.txt"));
        EXPECT_EQ(lines[std::find_if(lines.begin(), lines.end(),
                                     [](const std::string& line) { return line.starts_with("** RETRIED"); }) -
                        lines.begin()],
                  RunRecord::retriedLine(5, conflict, 2))
            << readFile("StripPath.txt");
        const auto retries = std::count_if(lines.begin(), lines.end(),
                                           [](const std::string& line) { return line.starts_with("** RETRIED"); });
        const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
        EXPECT_EQ(summary.changed, saved);
        EXPECT_EQ(journalStatements(summary.undoFile), std::to_string(saved));
        if (times < 12) {
            EXPECT_EQ(retries, times);
            EXPECT_EQ(error, "");
            EXPECT_EQ(saved, 12);
        } else {
            EXPECT_EQ(retries, 12);
            EXPECT_TRUE(error.starts_with("Another session kept changing the rows this run changes (" + conflict))
                << error;
            EXPECT_NE(error.find("Running again is safe"), std::string::npos) << error;
            EXPECT_EQ(lines.back(), RunRecord::rolledBackLine(5));
            EXPECT_EQ(saved, 0);
        }
        ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(db), before);
    }
}
