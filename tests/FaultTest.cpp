// The connection cut after every possible number of statements, for each operation that writes:
// the operation ends with the client library's lost-connection error, the report keeps only whole
// lines of a complete run, the database holds exactly the acknowledged statements, and a second run
// finishes the work.
#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"
#include "support/CuttingProxy.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <climits>
#include <iostream>

using namespace tess;
using namespace tess::test;

namespace {

struct WritingOperation {
    const char* name;
    void (*run)(OperationHost&);
    const char* report; // "" when the operation writes none
};

void PrintTo(const WritingOperation& op, std::ostream* os)
{
    *os << op.name;
}

std::string iniThrough(const TestDatabase& db, unsigned port)
{
    return "DriverID=MySQL\r\nServer=127.0.0.1\r\nPort=" + std::to_string(port) + "\r\nDatabase=" + db.name() +
           "\r\nUser_Name=" + TestDatabase::user() + "\r\nPassword=" + TestDatabase::password() + "\r\nCompress=no\r\n";
}

struct Outcome {
    std::string error;
    bool connectionLost = false;
    std::string report;
    std::vector<std::string> forwarded;
};

Outcome runThroughProxy(const WritingOperation& op, TestDatabase& db, int limit)
{
    CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit);
    Outcome outcome;
    {
        TestHost host(iniThrough(db, proxy.port()));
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

void runDirectly(const WritingOperation& op, TestDatabase& db)
{
    TestHost host(db.ini());
    host.fix = true;
    op.run(host);
}

class ConnectionCutTest : public ::testing::TestWithParam<WritingOperation> {};

} // namespace

TEST_P(ConnectionCutTest, EveryCutLeavesExactlyTheAcknowledgedStatements)
{
    const WritingOperation& op = GetParam();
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

INSTANTIATE_TEST_SUITE_P(Operations, ConnectionCutTest,
                         ::testing::Values(WritingOperation{"PolicyProfiles", runPolicyProfile, "pc_polcodes.txt"},
                                           WritingOperation{"CleanPaths", runCleanPaths, "StripPath.txt"},
                                           WritingOperation{"VantrelDpt", VantrelDpt, "VantrelDptFix.txt"},
                                           WritingOperation{"RiskSchedules", runRiskSchedules, ""},
                                           WritingOperation{"RelatedClients", runRelatedClients, ""}),
                         [](const ::testing::TestParamInfo<WritingOperation>& param) { return param.param.name; });
