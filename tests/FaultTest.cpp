// The connection cut after every possible number of statements, for each operation that writes:
// the operation ends with the client library's lost-connection error, the report keeps only whole
// lines of a complete run, the database holds exactly the acknowledged statements, and a second run
// finishes the work.
#include "change/record/RunRecord.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/Fixtures.h"
#include "support/ProxiedRun.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <iostream>

using namespace tess;
using namespace tess::test;

namespace {

using WritingOperation = const OperationInfo*;

void runDirectly(const OperationInfo& op, TestDatabase& db)
{
    TestHost host(db.ini());
    host.fix = true;
    runOnItsOwn(host, op.run);
}

class ConnectionCutTest : public ::testing::TestWithParam<WritingOperation> {};

} // namespace

TEST_P(ConnectionCutTest, EveryCutLeavesExactlyTheAcknowledgedStatements)
{
    const OperationInfo& op = *GetParam();
    TestDatabase reference;
    fillSampleFixture(reference);
    TempWorkingFolder referenceFolder;
    const ProxiedRun complete = runThroughProxy(op, reference, INT_MAX, RunAs::OnItsOwn);
    ASSERT_EQ(complete.error, "");
    const std::string finalState = changedTablesText(reference);
    const int total = static_cast<int>(complete.forwarded.size());
    ASSERT_GT(total, 3);
    std::cout << op.name << ": connection cut before each of " << total << " statements\n";

    for (int limit = 0; limit < total; ++limit) {
        SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
        TestDatabase faulted;
        fillSampleFixture(faulted);
        TempWorkingFolder folder;
        const ProxiedRun cut = runThroughProxy(op, faulted, limit, RunAs::OnItsOwn);
        EXPECT_TRUE(cut.connectionLost) << cut.error;
        EXPECT_EQ(cut.forwarded.size(), static_cast<std::size_t>(limit));

        // Whole lines only, and the same lines a complete run begins with; a change sent when the
        // connection went is named as unanswered after its lines.
        EXPECT_TRUE(cut.report.empty() || cut.report.ends_with("\r\n")) << cut.report;
        std::string kept = cut.report;
        const std::string unknown = std::string(RunRecord::unansweredRowLine) + "\r\n";
        if (kept.ends_with(unknown))
            kept.resize(kept.size() - unknown.size());
        EXPECT_EQ(complete.report.compare(0, kept.size(), kept), 0) << cut.report;

        // Nothing partial, nothing extra: the same state as replaying what the server acknowledged.
        TestDatabase replayed;
        fillSampleFixture(replayed);
        replay(replayed, cut.forwarded);
        EXPECT_EQ(changedTablesText(faulted), changedTablesText(replayed));

        // The report was released, and the next run completes the work.
        runDirectly(op, faulted);
        EXPECT_EQ(changedTablesText(faulted), finalState);
    }
}

TEST_P(ConnectionCutTest, EveryCutIsTakenBackByTheUndoJournal)
{
    const OperationInfo& op = *GetParam();
    int total = 0;
    {
        TestDatabase reference;
        fillSampleFixture(reference);
        TempWorkingFolder folder;
        const ProxiedRun complete = runThroughProxy(op, reference, INT_MAX);
        ASSERT_EQ(complete.error, "");
        total = static_cast<int>(complete.forwarded.size());
    }
    for (int limit = 0; limit < total; ++limit) {
        SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
        TestDatabase faulted;
        fillSampleFixture(faulted);
        const std::string before = changedTablesText(faulted);
        TempWorkingFolder folder;
        const ProxiedRun cut = runThroughProxy(op, faulted, limit);
        EXPECT_NE(cut.error, "");
        // Cut while connecting, the run made no file and changed nothing.
        if (cut.summary.undoFile.empty()) {
            EXPECT_EQ(changedTablesText(faulted), before);
            continue;
        }
        ASSERT_EQ(faulted.applyWithClient(cut.summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(faulted), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ConnectionCutTest, ::testing::ValuesIn(writingOperations()),
                         [](const ::testing::TestParamInfo<WritingOperation>& param) {
                             std::string name = param.param->name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
