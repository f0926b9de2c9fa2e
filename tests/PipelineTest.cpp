// One statement per row, each committed on its own, sent without waiting for the answers to the ones
// before (the default, Pipeline in utility.ini): the same statements in the same order and the same
// report as one at a time; a statement the server refuses leaves what was sent behind it saved,
// reported and journaled, and nothing more is sent; a connection cut before any statement leaves a
// report whose answered lines the database shows and whose unanswered ones it names, and a journal
// that takes back every change.
#include "change/journal/UndoJournal.h"
#include "change/record/RunRecord.h"
#include "change/send/PipelinedRows.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/IniLines.h"
#include "support/ProxiedRun.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <string>

using namespace tess;
using namespace tess::test;

namespace {

// Forty rows for each per-row operation, more than a pipeline of eight holds.
void fillForty(TestDatabase& db)
{
    db.exec(prefixedAttachments(40));
    db.exec("insert into Policy (AgyCode, PolNum, PolSeq, DptCode, `Prd Code`) select '01', concat('P', seq), 1, "
            "'RC', elt(1 + seq % 3, 'MPL', 'WVN', 'HBS') from seq_1_to_40");
}

} // namespace

TEST(PipelineTest, SameStatementsReportAndDatabaseAsOneAtATime)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        SCOPED_TRACE(perRow.op->name);
        TestDatabase strict;
        fillForty(strict);
        TempWorkingFolder strictFolder;
        const ProxiedRun each =
            runThroughProxy(*perRow.op, strict, INT_MAX, RunAs::Run, pipelineIni(1) + oneConnectionIni());
        ASSERT_EQ(each.error, "");
        for (const int depth : {2, 8, 64}) {
            SCOPED_TRACE("Pipeline=" + std::to_string(depth));
            TestDatabase db;
            fillForty(db);
            TempWorkingFolder folder;
            const ProxiedRun pipelined =
                runThroughProxy(*perRow.op, db, INT_MAX, RunAs::Run, pipelineIni(depth) + oneConnectionIni());
            ASSERT_EQ(pipelined.error, "");
            EXPECT_EQ(pipelined.forwarded, each.forwarded);
            EXPECT_EQ(pipelined.report, each.report);
            EXPECT_EQ(changedTablesText(db), changedTablesText(strict));
            EXPECT_EQ(pipelined.summary.changed, each.summary.changed);
        }
    }
}

// A trigger refuses row 150 of 600: the statements sent behind it ran, each on its own, and were
// saved; their lines and answers are in the report, the refused row's line is followed by the line
// that names it, the journal holds every saved change, and nothing was sent after what was in flight
// (a pipeline's depth on each connection).
TEST(PipelineTest, RefusedStatementLeavesWhatWasSentBehindItSavedAndSendsNothingMore)
{
    TestDatabase db;
    db.exec(prefixedAttachments(600));
    const std::string before = changedTablesText(db);
    db.exec("create trigger refuse before update on AttchList for each row if NEW.AttchSeq = 150 then "
            "signal sqlstate '45000' set message_text = 'refused by a trigger'; end if");
    TempWorkingFolder folder;
    const ProxiedRun refused = runThroughProxy(*findOperation("clean-paths"), db, INT_MAX, RunAs::Run);
    EXPECT_EQ(refused.error, "refused by a trigger");

    std::int64_t lastSent = 0;
    for (const std::string& statement : refused.forwarded)
        if (statement.starts_with("Update AttchList"))
            ++lastSent;
    EXPECT_GT(lastSent, 150);
    EXPECT_LE(lastSent, 150 + defaultPipeline * defaultConnections);

    // Saved: every row sent but the refused one.
    const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
    EXPECT_EQ(saved, lastSent - 1);
    EXPECT_EQ(refused.summary.changed, saved);
    EXPECT_EQ(db.scalar("select FilePath from AttchList where AttchSeq = 150"), "C:\\OBRENA\\doc150.pdf");

    const auto lines = reportLines(refused.report);
    const auto refusedRow = std::find_if(lines.begin(), lines.end(), [](const std::string& line) {
        return line.starts_with("Update AttchList set FilePath = '\\\\doc150.pdf'");
    });
    ASSERT_NE(refusedRow, lines.end());
    ASSERT_NE(refusedRow + 1, lines.end());
    EXPECT_EQ(*(refusedRow + 1), RunRecord::refusedLine("refused by a trigger"));
    EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                            [](const std::string& line) { return line.starts_with("Update AttchList"); }),
              lastSent);

    EXPECT_EQ(static_cast<std::int64_t>(UndoJournal::read(refused.summary.undoFile).statements.size()), saved);
    ASSERT_EQ(db.applyWithClient(refused.summary.undoFile), 0);
    EXPECT_EQ(changedTablesText(db), before);
}

// The connection cut before every statement of a pipelined run: the changes the report says were
// answered are in the database, those it names as unanswered may be, nothing else is, and the journal
// takes back whatever was made.
TEST(PipelineTest, EveryCutLeavesTheAnsweredChangesAndNamesTheUnanswered)
{
    for (const PerRowOperation& perRow : perRowOperations()) {
        SCOPED_TRACE(perRow.op->name);
        std::size_t total = 0;
        std::string completeReport;
        {
            TestDatabase reference;
            fillForty(reference);
            TempWorkingFolder folder;
            const ProxiedRun complete =
                runThroughProxy(*perRow.op, reference, INT_MAX, RunAs::Run, pipelineIni(8) + oneConnectionIni());
            ASSERT_EQ(complete.error, "");
            total = complete.forwarded.size();
            completeReport = complete.report;
        }
        for (std::size_t limit = 0; limit < total; ++limit) {
            SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
            TestDatabase db;
            fillForty(db);
            const std::string before = changedTablesText(db);
            TempWorkingFolder folder;
            const ProxiedRun cut = runThroughProxy(*perRow.op, db, static_cast<int>(limit), RunAs::Run,
                                                   pipelineIni(8) + oneConnectionIni());
            EXPECT_TRUE(cut.connectionLost) << cut.error;
            const std::int64_t saved = rowsChangedBetween(before, changedTablesText(db));
            std::vector<std::string> lines = reportLines(cut.report);
            std::int64_t unknown = 0;
            if (!lines.empty() && lines.back() == RunRecord::unansweredRowLine) {
                // One change logged last got no answer.
                unknown = 1;
                lines.pop_back();
            } else if (!lines.empty() && lines.back().starts_with("** UNKNOWN: the ")) {
                unknown = std::stoll(lines.back().substr(16));
                EXPECT_EQ(lines.back(), RunRecord::unansweredLine(unknown));
                lines.pop_back();
            }
            EXPECT_LE(cut.summary.changed, saved);
            EXPECT_LE(saved, cut.summary.changed + unknown) << cut.report;
            // Up to the line about the unanswered ones, whole lines of a complete run.
            std::string kept;
            for (const std::string& line : lines)
                kept += line + "\r\n";
            EXPECT_EQ(completeReport.compare(0, kept.size(), kept), 0) << cut.report;
            if (cut.summary.undoFile.empty()) {
                EXPECT_EQ(saved, 0);
                continue;
            }
            ASSERT_EQ(db.applyWithClient(cut.summary.undoFile), 0);
            EXPECT_EQ(changedTablesText(db), before);
        }
    }
}

// A login the server lets open two connections at most: a run asked to spread over eight goes on over
// the two it gets, with the same report, counts, database and journal as over one.
TEST(PipelineTest, ConnectionsTheServerRefusesLeaveTheRunOnThoseItHas)
{
    TestDatabase db;
    fillForty(db);
    const std::string before = changedTablesText(db);
    TestDatabase reference;
    fillForty(reference);
    TempWorkingFolder referenceFolder;
    TestHost oneConnection(reference.ini(oneConnectionIni()));
    RunSummary expected;
    runOperation(*findOperation("clean-paths"), oneConnection, RunOptions{}, expected);
    const std::string expectedReport = readFile(expected.report);

    const std::string user = "lim_" + db.name().substr(db.name().size() > 20 ? db.name().size() - 20 : 0);
    db.exec("create user '" + user + "'@'%' identified by 'limited-pw' with max_user_connections 2");
    db.exec("grant all on `" + db.name() + "`.* to '" + user + "'@'%'");
    TempWorkingFolder folder;
    TestHost limited(
        db.ini(iniLine("User_Name", user) + iniLine("Password", "limited-pw") + iniLine("Connections", 8)));
    RunSummary summary;
    const std::string error =
        errorOf([&] { runOperation(*findOperation("clean-paths"), limited, RunOptions{}, summary); });
    db.exec("drop user '" + user + "'@'%'");
    EXPECT_EQ(error, "");
    EXPECT_EQ(summary.changed, expected.changed);
    EXPECT_EQ(readFile(summary.report), expectedReport);
    EXPECT_EQ(changedTablesText(db), changedTablesText(reference));
    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(changedTablesText(db), before);
}
