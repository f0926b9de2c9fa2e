// The connection cut after every possible number of statements, for each operation that writes:
// the operation ends with the client library's lost-connection error, the report keeps only whole
// lines of a complete run, the database holds exactly the acknowledged statements, and a second run
// finishes the work.
#include "ops/Operations.h"
#include "ops/Run.h"
#include "support/CuttingProxy.h"
#include "support/Fixtures.h"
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

struct Outcome {
    std::string error;
    bool connectionLost = false;
    std::string report;
    std::vector<std::string> forwarded;
};

Outcome runThroughProxy(const OperationInfo& op, TestDatabase& db, int limit)
{
    CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit);
    Outcome outcome;
    {
        // The proxy reads the uncompressed protocol.
        TestHost host(db.ini("Compress=no\r\n", proxy.port()));
        host.fix = true;
        try {
            op.run(host);
        } catch (const DbError& e) {
            outcome.error = e.what();
            outcome.connectionLost = e.connectionLost();
        } catch (const std::exception& e) {
            outcome.error = e.what();
        }
    }
    if (*op.report && std::filesystem::exists(op.report))
        outcome.report = readFile(op.report);
    outcome.forwarded = proxy.forwarded();
    return outcome;
}

void runDirectly(const OperationInfo& op, TestDatabase& db)
{
    TestHost host(db.ini());
    host.fix = true;
    op.run(host);
}

class ConnectionCutTest : public ::testing::TestWithParam<WritingOperation> {};

} // namespace

TEST_P(ConnectionCutTest, EveryCutLeavesExactlyTheAcknowledgedStatements)
{
    const OperationInfo& op = *GetParam();
    TestDatabase reference;
    fillSampleFixture(reference);
    TempWorkingFolder referenceFolder;
    const Outcome complete = runThroughProxy(op, reference, INT_MAX);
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
        const Outcome cut = runThroughProxy(op, faulted, limit);
        EXPECT_TRUE(cut.connectionLost) << cut.error;
        EXPECT_EQ(cut.forwarded.size(), static_cast<std::size_t>(limit));

        // Whole lines only, and the same lines a complete run begins with.
        EXPECT_EQ(complete.report.compare(0, cut.report.size(), cut.report), 0) << cut.report;
        EXPECT_TRUE(cut.report.empty() || cut.report.ends_with("\r\n")) << cut.report;

        // Nothing partial, nothing extra: the same state as replaying what the server acknowledged.
        TestDatabase replayed;
        fillSampleFixture(replayed);
        for (const std::string& statement : cut.forwarded)
            replayed.exec(statement);
        EXPECT_EQ(changedTablesText(faulted), changedTablesText(replayed));

        // The report was released, and the next run completes the work.
        runDirectly(op, faulted);
        EXPECT_EQ(changedTablesText(faulted), finalState);
    }
}

TEST_P(ConnectionCutTest, EveryCutIsTakenBackByTheUndoJournal)
{
    const OperationInfo& op = *GetParam();
    const auto runJournaled = [&](TestDatabase& db, int limit, RunSummary& summary) {
        CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit);
        TestHost host(db.ini("Compress=no\r\n", proxy.port()));
        host.fix = true;
        const std::string error = errorOf([&] { runOperation(op, host, RunOptions{}, summary); });
        return std::pair(error, static_cast<int>(proxy.forwarded().size()));
    };
    int total = 0;
    {
        TestDatabase reference;
        fillSampleFixture(reference);
        TempWorkingFolder folder;
        RunSummary summary;
        const auto [error, forwarded] = runJournaled(reference, INT_MAX, summary);
        ASSERT_EQ(error, "");
        total = forwarded;
    }
    for (int limit = 0; limit < total; ++limit) {
        SCOPED_TRACE("cut before statement " + std::to_string(limit + 1) + " of " + std::to_string(total));
        TestDatabase faulted;
        fillSampleFixture(faulted);
        const std::string before = changedTablesText(faulted);
        TempWorkingFolder folder;
        RunSummary summary;
        const auto [error, forwarded] = runJournaled(faulted, limit, summary);
        EXPECT_NE(error, "");
        ASSERT_FALSE(summary.undoFile.empty());
        ASSERT_EQ(faulted.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(faulted), before);
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, ConnectionCutTest, ::testing::ValuesIn(writingOperations()),
                         [](const ::testing::TestParamInfo<WritingOperation>& param) {
                             std::string name = param.param->name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
