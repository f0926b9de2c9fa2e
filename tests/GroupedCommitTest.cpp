// Per-row changes committed in groups (CommitEvery): the same report and database as one commit per
// change; a connection cut before any statement leaves whole groups, says in the report what became
// of the open one, and leaves an undo journal of exactly what was saved; a stop commits the open
// group; a CommitEvery that is no whole number from 1 to 1,000,000 stops the run before any change.
#include "ops/Changes.h"
#include "ops/Operations.h"
#include "ops/Run.h"
#include "ops/StopRequest.h"
#include "support/CuttingProxy.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>

using namespace tess;
using namespace tess::test;

namespace {

struct Outcome {
    std::string error;
    std::string report;
    RunSummary summary;
    std::vector<std::string> forwarded;
};

// A run with the given CommitEvery, through a proxy that cuts the connection before statement limit+1.
Outcome runGrouped(const OperationInfo& op, TestDatabase& db, int commitEvery, int limit)
{
    CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit);
    Outcome outcome;
    {
        TestHost host(db.ini("Compress=no\r\nCommitEvery=" + std::to_string(commitEvery) + "\r\n", proxy.port()));
        host.fix = true;
        outcome.error = errorOf([&] { runOperation(op, host, RunOptions{}, outcome.summary); });
    }
    if (std::filesystem::exists(op.report)) // not when the first select was cut
        outcome.report = readFile(op.report);
    outcome.forwarded = proxy.forwarded();
    return outcome;
}

const OperationInfo* const perRowOperations[] = {findOperation("clean-paths"), findOperation("vantrel-dpt")};

} // namespace

TEST(GroupedCommitTest, SameReportAndDatabaseWhateverTheGroupSize)
{
    for (const OperationInfo* op : perRowOperations) {
        SCOPED_TRACE(op->name);
        TestDatabase one;
        fillSampleFixture(one);
        TempWorkingFolder oneFolder;
        const Outcome each = runGrouped(*op, one, 1, INT_MAX);
        ASSERT_EQ(each.error, "");
        for (const int commitEvery : {2, 1000}) {
            SCOPED_TRACE("CommitEvery=" + std::to_string(commitEvery));
            TestDatabase grouped;
            fillSampleFixture(grouped);
            TempWorkingFolder folder;
            const Outcome outcome = runGrouped(*op, grouped, commitEvery, INT_MAX);
            ASSERT_EQ(outcome.error, "");
            EXPECT_EQ(outcome.report, each.report);
            EXPECT_EQ(changedTablesText(grouped), changedTablesText(one));
            EXPECT_EQ(outcome.summary.changed, each.summary.changed);
            EXPECT_EQ(outcome.summary.leftAlone, each.summary.leftAlone);
            // The same statements, each group between its own START TRANSACTION and COMMIT.
            std::vector<std::string> updates;
            for (const std::string& statement : outcome.forwarded)
                if (statement != "START TRANSACTION" && statement != "COMMIT")
                    updates.push_back(statement);
            EXPECT_EQ(updates, each.forwarded);
            std::int64_t changes = 0;
            for (const std::string& statement : updates)
                changes += statement.starts_with("Update ") ? 1 : 0;
            const auto commits = std::count(outcome.forwarded.begin(), outcome.forwarded.end(), "COMMIT");
            EXPECT_EQ(commits, (changes + commitEvery - 1) / commitEvery);
        }
    }
}

TEST(GroupedCommitTest, EveryCutLeavesWholeGroupsAndSaysWhatBecameOfTheOpenOne)
{
    for (const OperationInfo* op : perRowOperations) {
        SCOPED_TRACE(op->name);
        std::vector<std::string> sequence; // every statement of a complete run
        {
            TestDatabase reference;
            fillSampleFixture(reference);
            TempWorkingFolder folder;
            const Outcome complete = runGrouped(*op, reference, 2, INT_MAX);
            ASSERT_EQ(complete.error, "");
            sequence = complete.forwarded;
        }
        const int total = static_cast<int>(sequence.size());
        for (int limit = 0; limit < total; ++limit) {
            SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
            TestDatabase faulted;
            fillSampleFixture(faulted);
            const std::string before = changedTablesText(faulted);
            TempWorkingFolder folder;
            const Outcome cut = runGrouped(*op, faulted, 2, limit);
            ASSERT_NE(cut.error, "");

            // What the server saved: the statements up to the last COMMIT it answered.
            const auto lastCommit = std::find(cut.forwarded.rbegin(), cut.forwarded.rend(), "COMMIT");
            const std::vector<std::string> saved(cut.forwarded.begin(), lastCommit.base());
            const std::vector<std::string> open(lastCommit.base(), cut.forwarded.end());
            TestDatabase replayed;
            fillSampleFixture(replayed);
            for (const std::string& statement : saved)
                if (statement != "START TRANSACTION" && statement != "COMMIT")
                    replayed.exec(statement);
            EXPECT_EQ(changedTablesText(faulted), changedTablesText(replayed));

            // The report says what became of the open group: cut at its COMMIT, unknown; cut
            // inside it, rolled back; between groups, nothing.
            std::int64_t openChanges = 0;
            for (const std::string& statement : open)
                openChanges += statement.starts_with("Update ") ? 1 : 0;
            const bool groupOpen = std::find(open.begin(), open.end(), "START TRANSACTION") != open.end();
            if (groupOpen) {
                const std::string expected = sequence[static_cast<std::size_t>(limit)] == "COMMIT"
                                                 ? Changes::commitUnknownLine(openChanges)
                                                 : Changes::rolledBackLine(openChanges);
                EXPECT_TRUE(cut.report.ends_with(expected + "\r\n")) << cut.report;
            } else {
                EXPECT_EQ(cut.report.find("** ROLLED BACK"), std::string::npos) << cut.report;
            }

            // The journal covers what was saved, and takes it back.
            ASSERT_FALSE(cut.summary.undoFile.empty());
            ASSERT_EQ(faulted.applyWithClient(cut.summary.undoFile), 0);
            EXPECT_EQ(changedTablesText(faulted), before);
        }
    }
}

// A stop asked for in the middle of a group: the group is committed (what was done stays, as it
// does without groups), the report ends with the line that says the run was stopped, and the
// journal takes back exactly what was saved.
TEST(GroupedCommitTest, StopCommitsTheOpenGroup)
{
    TestDatabase db;
    db.exec(prefixedAttachments(250));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    TestHost host(db.ini("CommitEvery=1000\r\n"));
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

TEST(GroupedCommitTest, CommitEveryThatIsNoCountStopsTheRunBeforeAnyChange)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    for (const char* value : {"0", "-1", "x", "1.5", "1000001", "99999999999999999999"}) {
        SCOPED_TRACE(value);
        TempWorkingFolder folder;
        TestHost host(db.ini("CommitEvery=" + std::string(value) + "\r\n"));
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
