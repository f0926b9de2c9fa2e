// Report-file faults, the same for every operation that writes a report: a report that cannot be
// created stops the run before it changes anything, and a server error ends the run with whole
// lines in a report that the next run can create anew.
#include "ops/Operations.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <vector>

using namespace tess;
using namespace tess::test;

namespace {

std::vector<const OperationInfo*> reportingOperations()
{
    std::vector<const OperationInfo*> reporting;
    for (const OperationInfo& op : operations())
        if (*op.report)
            reporting.push_back(&op);
    return reporting;
}

// A fault that makes the operation fail after its report was created, and its repair.
struct ServerFault {
    const char* make;
    const char* repair;
};

const std::map<std::string, ServerFault> faultAfterTheReportExists = {
    {"policy-profiles", {"rename table Trans to TransAway", "rename table TransAway to Trans"}},
    {"invoice-profiles", {"rename table Company to CompanyAway", "rename table CompanyAway to Company"}},
    {"clean-paths",
     {"create trigger locked before update on AttchList for each row signal sqlstate '45000' set message_text = "
      "'locked'",
      "drop trigger locked"}},
    {"vantrel-dpt",
     {"create trigger locked before update on Policy for each row signal sqlstate '45000' set message_text = "
      "'locked'",
      "drop trigger locked"}},
};

class ReportFaultTest : public ::testing::TestWithParam<const OperationInfo*> {};

} // namespace

TEST_P(ReportFaultTest, ReportThatCannotBeCreatedStopsTheRunBeforeAnyChange)
{
    const OperationInfo& op = *GetParam();
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile(op.report, "last run\r\n");
    std::filesystem::permissions(op.report, std::filesystem::perms::owner_read);
    TestHost h(db.ini());
    h.agencyField = "1";
    h.fix = true;

    EXPECT_EQ(errorOf([&] { runOnItsOwn(h, op.run); }), "File access denied");

    EXPECT_EQ(readFile(op.report), "last run\r\n");
    EXPECT_EQ(changedTablesText(db), before);
    EXPECT_EQ(h.statuses, std::vector<std::string>{});
    if (op.takesAgency) {
        EXPECT_EQ(h.sAgy(), " 1") << "the current agency code follows the field even so";
    }
}

TEST_P(ReportFaultTest, ServerErrorKeepsWholeLinesAndReleasesTheReport)
{
    const OperationInfo& op = *GetParam();
    ASSERT_TRUE(faultAfterTheReportExists.contains(op.name)) << "give " << op.name << " a fault in this table";
    const ServerFault& fault = faultAfterTheReportExists.at(op.name);
    TestDatabase db, reference;
    fillSampleFixture(db);
    fillSampleFixture(reference);
    TempWorkingFolder referenceFolder;
    {
        TestHost h(reference.ini());
        h.fix = true;
        runOnItsOwn(h, op.run);
    }
    const std::string completeReport = readFile(op.report);

    TempWorkingFolder folder;
    db.exec(fault.make);
    {
        TestHost h(db.ini());
        h.fix = true;
        EXPECT_NE(errorOf([&] { runOnItsOwn(h, op.run); }), "");
    }
    const std::string cut = readFile(op.report);
    EXPECT_TRUE(cut.empty() || cut.ends_with("\r\n")) << cut;
    EXPECT_EQ(completeReport.compare(0, cut.size(), cut), 0) << "the lines of a complete run, up to the error";

    // Released: once the cause is gone, the next run creates the file anew (a file still held
    // would refuse it) and completes the work.
    db.exec(fault.repair);
    TestHost h(db.ini());
    h.fix = true;
    EXPECT_EQ(errorOf([&] { runOnItsOwn(h, op.run); }), "");
    EXPECT_EQ(changedTablesText(db), changedTablesText(reference));
    EXPECT_TRUE(readFile(op.report).ends_with("\r\n"));
}

INSTANTIATE_TEST_SUITE_P(Operations, ReportFaultTest, ::testing::ValuesIn(reportingOperations()),
                         [](const ::testing::TestParamInfo<const OperationInfo*>& param) {
                             std::string name = param.param->name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });
