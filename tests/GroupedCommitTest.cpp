// Per-row changes committed in groups (CommitEvery), their statements sent without waiting for the
// answers to the ones before: the same statements, report and database as one commit per change,
// also when answers that need a line of their own come back in the middle of a pipeline; a
// connection cut before any statement, or a statement the server refuses, leaves whole groups, says in
// the report what became of the open one, and leaves an undo journal of exactly what was saved; a stop
// commits the open group; a CommitEvery that is no whole number from 1 to 1,000,000 stops the run
// before any change.
#include "change/record/RunRecord.h"
#include "change/send/ChangeGroup.h"
#include "change/send/GroupedRows.h"
#include "db/StopRequest.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/Fixtures.h"
#include "support/IniLines.h"
#include "support/ProxiedRun.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using namespace tess;
using namespace tess::test;

namespace {

bool isGroupStatement(const std::string& statement)
{
    return statement == "SET SESSION autocommit = 0" || statement == "COMMIT" ||
           statement == "SET SESSION autocommit = 1";
}

std::vector<std::string> withoutGroupStatements(const std::vector<std::string>& statements)
{
    std::vector<std::string> kept;
    std::copy_if(statements.begin(), statements.end(), std::back_inserter(kept),
                 [](const std::string& statement) { return !isGroupStatement(statement); });
    return kept;
}

// Change lines of the report that no line of an answer follows: rows whose change went out and was
// not answered as matching nothing.
std::int64_t unansweredChanges(const PerRowOperation& perRow, const std::vector<std::string>& lines)
{
    std::int64_t count = 0;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (perRow.isChangeLine(lines[i]) && !(i + 1 < lines.size() && lines[i + 1].starts_with(perRow.answerLine)))
            ++count;
    return count;
}

// Each group's rows changed by one statement each, sent without waiting; or by joined updates.
class GroupedCommitTest : public ::testing::TestWithParam<bool> {
protected:
    bool joined() const { return GetParam(); }
    std::string modeIni() const { return joined() ? iniLine("JoinedUpdates", "yes") : ""; }
};

} // namespace

TEST_P(GroupedCommitTest, SameReportAndDatabaseWhateverTheGroupSize)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        const OperationInfo* op = perRow.op;
        SCOPED_TRACE(op->name);
        TestDatabase one;
        fillSampleFixture(one);
        TempWorkingFolder oneFolder;
        const ProxiedRun each = runThroughProxy(*op, one, INT_MAX, RunAs::Run, commitEveryIni(1) + oneConnectionIni());
        ASSERT_EQ(each.error, "");
        for (const int commitEvery : {2, 1000}) {
            SCOPED_TRACE("CommitEvery=" + std::to_string(commitEvery));
            TestDatabase grouped;
            fillSampleFixture(grouped);
            TempWorkingFolder folder;
            const ProxiedRun outcome =
                runThroughProxy(*op, grouped, INT_MAX, RunAs::Run, commitEveryIni(commitEvery) + modeIni());
            ASSERT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.report, each.report);
            EXPECT_EQ(changedTablesText(grouped), changedTablesText(one));
            EXPECT_EQ(outcome.summary.changed, each.summary.changed);
            EXPECT_EQ(outcome.summary.leftAlone, each.summary.leftAlone);
            // The same statements in the same order, each group with autocommit off until its COMMIT;
            // joined, one UPDATE per group in place of its rows' own.
            std::int64_t changes = 0;
            for (const std::string& statement : each.forwarded)
                changes += statement.starts_with("Update ") ? 1 : 0;
            if (joined()) {
                const auto joinedUpdates =
                    std::count_if(outcome.forwarded.begin(), outcome.forwarded.end(), [](const std::string& statement) {
                        return statement.starts_with("UPDATE tess_changed_rows");
                    });
                // One per group, and one more where the next pass selects its rows within a group.
                const std::int64_t groups = (changes + commitEvery - 1) / commitEvery;
                EXPECT_GE(joinedUpdates, groups);
                EXPECT_LE(joinedUpdates, groups + perRow.passes - 1);
                EXPECT_TRUE(
                    std::none_of(outcome.forwarded.begin(), outcome.forwarded.end(),
                                 [](const std::string& statement) { return statement.starts_with("Update "); }));
            } else {
                EXPECT_EQ(withoutGroupStatements(outcome.forwarded), withoutGroupStatements(each.forwarded));
            }
            const auto commits = std::count(outcome.forwarded.begin(), outcome.forwarded.end(), "COMMIT");
            EXPECT_EQ(commits, (changes + commitEvery - 1) / commitEvery);
        }
    }
}

// Rows that match nothing when their statements are answered, among more rows than are ever due at
// once: each answer's line (NOT UPDATED, FAILED) stands right after its own row's line, as it does when
// every statement waits for its answer.
TEST_P(GroupedCommitTest, AnswersThatNeedALineKeepItInPlaceInAPipeline)
{
    const int rows = static_cast<int>(GroupedRows::pipelineDepth) * 2 + 100;
    struct Case {
        const char* operation;
        const char* answerLine; // how the line an answer of 0 rows calls for begins
        std::string fixture;
        // Run at the first progress point shown (row 100): rows changed by another writer after they
        // were read.
        std::string otherWriter;
    };
    const Case cases[] = {
        {"clean-paths", "NOT UPDATED: 0", prefixedAttachments(rows),
         // Addressed by the key, so that it waits for no row lock the open group holds.
         "update AttchList set FilePath = 'C:\\\\OBRENA\\\\theirs.doc' where AgyCode = '01' and CltNum in ('C150', "
         "'C257', 'C258', 'C400', 'C" +
             std::to_string(rows) + "')"},
        // A fractional sequence reads as the whole number before it, which addresses no row.
        {"vantrel-dpt", "FAILED:",
         "alter table Policy modify PolSeq decimal(6,2); insert into Policy (AgyCode, PolNum, PolSeq, DptCode, "
         "`Prd Code`) select '01', concat('P', seq), if(seq % 97 = 1 or seq = " +
             std::to_string(rows) + ", 1.4, 1), 'RC', 'MPL' from seq_1_to_" + std::to_string(rows),
         ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.operation);
        struct Outcome {
            std::string report;
            std::string tables;
            RunSummary summary;
        };
        auto run = [&](int commitEvery) {
            TestDatabase db;
            for (std::size_t start = 0; start < c.fixture.size();) {
                const std::size_t end = std::min(c.fixture.find("; ", start), c.fixture.size());
                db.exec(c.fixture.substr(start, end - start));
                start = end + 2;
            }
            TempWorkingFolder folder;
            TestHost host(db.ini(commitEveryIni(commitEvery) + (commitEvery > 1 ? modeIni() : std::string())));
            host.fix = true;
            bool changed = false;
            host.onProgress = [&](TestHost&) {
                if (!changed && !c.otherWriter.empty())
                    db.exec(c.otherWriter);
                changed = true;
            };
            Outcome outcome;
            EXPECT_EQ(errorOf([&] { runOperation(*findOperation(c.operation), host, RunOptions{}, outcome.summary); }),
                      "");
            outcome.report = readFile(findOperation(c.operation)->report);
            outcome.tables = changedTablesText(db);
            return outcome;
        };
        const Outcome each = run(1);
        const std::string unusual = c.answerLine;
        std::size_t unusualLines = 0;
        for (std::size_t at = each.report.find(unusual); at != std::string::npos;
             at = each.report.find(unusual, at + 1))
            ++unusualLines;
        EXPECT_GE(unusualLines, 5u); // several within one pipeline
        for (const int commitEvery : {7, 1000}) {
            SCOPED_TRACE("CommitEvery=" + std::to_string(commitEvery));
            const Outcome grouped = run(commitEvery);
            EXPECT_EQ(grouped.report, each.report);
            EXPECT_EQ(grouped.tables, each.tables);
            EXPECT_EQ(grouped.summary.changed, each.summary.changed);
            EXPECT_EQ(grouped.summary.leftAlone, each.summary.leftAlone);
        }
    }
}

// A statement the server refuses in the middle of a pipeline: the statements sent behind it ran on
// the server too, in the group's transaction, and went with it. The report ends at the refused row's
// line and says the group was rolled back; the groups before stay saved, and the journal takes them back.
TEST_P(GroupedCommitTest, RefusedStatementInAPipelineTakesItsWholeGroupAndNothingBehindItStays)
{
    TestDatabase db;
    db.exec(prefixedAttachments(600));
    const std::string before = changedTablesText(db);
    std::string complete;
    {
        TestDatabase reference;
        reference.exec(prefixedAttachments(600));
        TempWorkingFolder folder;
        TestHost host(reference.ini(commitEveryIni(100)));
        RunSummary summary;
        ASSERT_EQ(errorOf([&] { runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary); }), "");
        complete = readFile("StripPath.txt");
    }
    db.exec("create trigger refuse before update on AttchList for each row if NEW.AttchSeq = 150 then "
            "signal sqlstate '45000' set message_text = 'refused by a trigger'; end if");

    TempWorkingFolder folder;
    const ProxiedRun refused =
        runThroughProxy(*findOperation("clean-paths"), db, INT_MAX, RunAs::Run, commitEveryIni(100) + modeIni());
    const RunSummary& summary = refused.summary;
    EXPECT_EQ(refused.error, "refused by a trigger");

    // Sent behind the refused one: at least the rest of its group (joined, in the same statement).
    const auto& forwarded = refused.forwarded;
    EXPECT_TRUE(joined() || std::any_of(forwarded.begin(), forwarded.end(), [](const std::string& s) {
                    return s.find("'\\\\doc200.pdf'") != std::string::npos;
                }));
    // Saved: the first group, and nothing else.
    EXPECT_EQ(db.rowTexts("select count(*), max(AttchSeq) from AttchList where FilePath not like 'C:%'"),
              std::vector<std::string>{"100|100"});
    EXPECT_EQ(summary.changed, 100);

    const std::string report = readFile("StripPath.txt");
    // The report ends at the refused row's line, and counts the group's changes logged up to it (101 to
    // 150); joined, the refused UPDATE changed the whole group, whose lines all stay (101 to 200).
    const std::string refusedLineEnd = joined() ? "X'433A5C4F4252454E415C646F633230302E706466' limit 1\r\n"
                                                : "X'433A5C4F4252454E415C646F633135302E706466' limit 1\r\n";
    const std::size_t cut = complete.find(refusedLineEnd);
    ASSERT_NE(cut, std::string::npos);
    EXPECT_EQ(report, complete.substr(0, cut + refusedLineEnd.size()) + RunRecord::rolledBackLine(joined() ? 100 : 50) +
                          "\r\n");

    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(changedTablesText(db), before);
}

TEST_P(GroupedCommitTest, EveryCutLeavesWholeGroupsAndSaysWhatBecameOfTheOpenOne)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        const OperationInfo* op = perRow.op;
        SCOPED_TRACE(op->name);
        std::vector<std::string> sequence; // every statement of a complete run
        std::string completeReport;
        {
            TestDatabase reference;
            fillSampleFixture(reference);
            TempWorkingFolder folder;
            const ProxiedRun complete =
                runThroughProxy(*op, reference, INT_MAX, RunAs::Run, commitEveryIni(2) + modeIni());
            ASSERT_EQ(complete.error, "");
            sequence = complete.forwarded;
            completeReport = complete.report;
        }
        const int total = static_cast<int>(sequence.size());
        for (int limit = 0; limit < total; ++limit) {
            SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
            TestDatabase faulted;
            fillSampleFixture(faulted);
            const std::string before = changedTablesText(faulted);
            TempWorkingFolder folder;
            const ProxiedRun cut = runThroughProxy(*op, faulted, limit, RunAs::Run, commitEveryIni(2) + modeIni());
            ASSERT_NE(cut.error, "");

            // What the server saved: the statements up to the last COMMIT it answered.
            const auto lastCommit = std::find(cut.forwarded.rbegin(), cut.forwarded.rend(), "COMMIT");
            const std::vector<std::string> committed(cut.forwarded.begin(), lastCommit.base());
            const std::vector<std::string> open(lastCommit.base(), cut.forwarded.end());
            TestDatabase replayed;
            fillSampleFixture(replayed);
            for (const std::string& statement : committed)
                if (!isGroupStatement(statement))
                    replayed.exec(statement);
            EXPECT_EQ(changedTablesText(faulted), changedTablesText(replayed));

            // The report says what became of the open group: cut at its COMMIT, unknown; cut
            // inside it, rolled back; between groups, nothing. Its count is that of the changes the
            // report logs without an answer that the database does not show.
            const std::int64_t saved = rowsChangedBetween(before, changedTablesText(faulted));
            EXPECT_EQ(cut.summary.changed, saved);
            // A group is open once a change of it went out (or was about to) after the last COMMIT.
            const auto isChange = [](const std::string& statement) {
                return statement.starts_with("Update ") || statement.starts_with("UPDATE tess") ||
                       statement.starts_with("SAVEPOINT") || statement == "SET SESSION autocommit = 0";
            };
            const bool groupOpen =
                std::any_of(open.begin(), open.end(), isChange) || isChange(sequence[static_cast<std::size_t>(limit)]);
            if (groupOpen) {
                std::vector<std::string> lines = reportLines(cut.report);
                ASSERT_GE(lines.size(), 2u);
                const std::string last = lines.back();
                lines.pop_back();
                const std::int64_t notSaved = unansweredChanges(perRow, lines) - saved;
                const bool atCommit = sequence[static_cast<std::size_t>(limit)] == "COMMIT";
                EXPECT_EQ(last,
                          atCommit ? RunRecord::commitUnknownLine(notSaved) : RunRecord::rolledBackLine(notSaved));
                // Up to that line, the report is the complete run's.
                const std::size_t kept = cut.report.size() - last.size() - 2;
                EXPECT_EQ(cut.report.substr(0, kept), completeReport.substr(0, kept));
            } else {
                EXPECT_EQ(cut.report.find("** ROLLED BACK"), std::string::npos) << cut.report;
            }

            // The journal covers what was saved, and takes it back.
            // Cut while connecting, the run made no file and changed nothing.
            if (cut.summary.undoFile.empty()) {
                EXPECT_EQ(changedTablesText(faulted), before);
                continue;
            }
            ASSERT_EQ(faulted.applyWithClient(cut.summary.undoFile), 0);
            EXPECT_EQ(changedTablesText(faulted), before);
        }
    }
}

// A stop asked for in the middle of a group: the group is committed (what was done stays, as it
// does without groups), the report ends with the line that says the run was stopped, and the
// journal takes back exactly what was saved.
TEST_P(GroupedCommitTest, StopCommitsTheOpenGroup)
{
    TestDatabase db;
    db.exec(prefixedAttachments(250));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    TestHost host(db.ini(commitEveryIni(1000) + modeIni()));
    host.onProgress = [](TestHost&) { requestStop(); }; // the first progress point, at row 100
    RunSummary summary;
    const std::string error =
        errorOf([&] { runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary); });
    clearStopRequest();
    EXPECT_NE(error.find("the run was stopped before its end"), std::string::npos) << error;
    const std::string report = readFile("StripPath.txt");
    EXPECT_TRUE(report.ends_with("\r\n** INTERRUPTED: the run was stopped before its end **\r\n")) << report;
    EXPECT_EQ(report.find("ROLLED BACK"), std::string::npos);
    const int saved = std::stoi(db.rowTexts("select count(*) from AttchList where FilePath not like 'C:%'")[0]);
    EXPECT_EQ(saved, summary.changed);
    EXPECT_GE(saved, 99);
    EXPECT_LT(saved, 250);
    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(changedTablesText(db), before);
}

// The joined UPDATE starts from the temporary table and finds each row of the table by all its keys
// in the key index, as each row's own statement does: never a scan of the table, or of the agency,
// per row. Also in tables just loaded, without statistics, where the optimizer would pick the
// producer index for Policy and read every policy of the agency for each row.
TEST(GroupedCommitSettingTest, JoinedUpdateFindsEachRowByTheKeyIndex)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        const OperationInfo* op = perRow.op;
        SCOPED_TRACE(op->name);
        TestDatabase db;
        db.exec(prefixedAttachments(3000));
        db.exec("insert into Policy (AgyCode, PolNum, PolSeq, DptCode, `Prd Code`) select '01', concat('P', seq), 1, "
                "'RC', elt(1 + seq % 3, 'MPL', 'WVN', 'HBS') from seq_1_to_3000");
        TempWorkingFolder folder;
        const ProxiedRun outcome =
            runThroughProxy(*op, db, INT_MAX, RunAs::Run, commitEveryIni(1000) + iniLine("JoinedUpdates", "yes"));
        ASSERT_EQ(outcome.error, "");
        // The same temporary table, filled with the first batch, on the test's own session.
        std::string update;
        for (const std::string& statement : outcome.forwarded) {
            if (statement.starts_with("UPDATE tess_changed_rows")) {
                update = statement;
                break;
            }
            if (statement.starts_with("CREATE OR REPLACE TEMPORARY TABLE") || statement.starts_with("INSERT INTO tess"))
                db.exec(statement);
        }
        ASSERT_NE(update, "");
        const auto plan = db.rows("explain " + update);
        ASSERT_EQ(plan.size(), 2u);
        EXPECT_EQ(plan[0][2].value_or(""), "t");
        EXPECT_EQ(plan[1][2].value_or(""), "a");
        EXPECT_EQ(plan[1][5].value_or("<null>"), perRow.keyIndex);
        const std::string ref = plan[1][7].value_or("<null>");
        EXPECT_EQ(std::count(ref.begin(), ref.end(), ',') + 1, perRow.keysInIndex) << ref;
    }
}

TEST(GroupedCommitSettingTest, CommitEveryThatIsNoCountStopsTheRunBeforeAnyChange)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    for (const char* value : {"0", "-1", "x", "1.5", "1000001", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        TempWorkingFolder folder;
        TestHost host(db.ini(iniLine("CommitEvery", value)));
        RunSummary summary;
        const std::string error =
            errorOf([&] { runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary); });
        EXPECT_EQ(error, "CommitEvery in utility.ini must be a whole number from 1 to 1000000, not \"" +
                             std::string(value) + "\"");
        EXPECT_FALSE(std::filesystem::exists("StripPath.txt"));
        EXPECT_FALSE(std::filesystem::exists("undo"));
        EXPECT_EQ(changedTablesText(db), before);
    }
}

std::string modeName(const ::testing::TestParamInfo<bool>& mode)
{
    return mode.param ? "JoinedUpdates" : "OneStatementEach";
}

INSTANTIATE_TEST_SUITE_P(Modes, GroupedCommitTest, ::testing::Bool(), modeName);
