// Runs the built tessarine-run the way a script would and checks exit status, output, report
// files and the database.
#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

using namespace tess;
using tess::test::changedTablesText;
using tess::test::fillSampleFixture;
using tess::test::readFile;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::TestHost;
using tess::test::writeFile;

namespace {

struct RunResult {
    int status;
    std::string output; // standard output and standard error together
};

RunResult runTool(const std::string& arguments)
{
    // Bounded, so that a run that hangs fails this test with a message instead of stalling the suite.
    const std::string command =
        "timeout --kill-after=5 300 " + std::string(TESS_RUN_BINARY) + " " + arguments + " 2>&1 </dev/null";
    FILE* pipe = ::popen(command.c_str(), "r");
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    const int status = ::pclose(pipe);
    const int exitStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (exitStatus == 124 || exitStatus == 137)
        ADD_FAILURE() << "tessarine-run " << arguments << " did not finish within 300 s";
    return {exitStatus, output};
}

struct OperationCase {
    const char* name;
    void (*run)(OperationHost&);
    const char* report; // "" when the operation writes none
    const char* arguments;
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.name << " " << c.arguments;
}

class RunnerOperationTest : public ::testing::TestWithParam<OperationCase> {};

} // namespace

TEST(RunnerTest, UsageAndHelp)
{
    const RunResult help = runTool("--help");
    EXPECT_EQ(help.status, 0);
    for (const char* word : {"policy-profiles", "pc_polcodes.txt", "invoice-profiles", "MissingInvCodes.Text",
                             "clean-paths", "StripPath.txt", "vantrel-dpt", "VantrelDptFix.txt", "risk-schedules",
                             "related-clients", "--agency", "--fix"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    for (const char* bad : {"", "no-such-op", "clean-paths --bogus", "clean-paths --agency", "clean-paths extra",
                            "vantrel-dpt --agency 123"}) {
        const RunResult r = runTool(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("usage: tessarine-run OPERATION"), std::string::npos) << bad;
    }
}

TEST(RunnerTest, MissingParameterFileIsAnErrorWithTheWindowsText)
{
    TempWorkingFolder folder;
    const RunResult r = runTool("invoice-profiles");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.output,
              "Cannot open file \"" + (folder.path() / "utility.ini").string() + "\". No such file or directory.\n");
    EXPECT_FALSE(std::filesystem::exists("MissingInvCodes.Text"));
}

TEST(RunnerTest, ServerErrorEndsWithStatusOne)
{
    TestDatabase db;
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    db.exec("drop table AttchList");
    const RunResult r = runTool("clean-paths");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.output.find("attchlist' doesn't exist."), std::string::npos) << r.output;
}

TEST_P(RunnerOperationTest, SameReportAndDatabaseAsTheOperationRunInProcess)
{
    const OperationCase& c = GetParam();
    TestDatabase viaTool;
    TestDatabase inProcess;
    fillSampleFixture(viaTool);
    fillSampleFixture(inProcess);
    const std::string before = changedTablesText(viaTool);

    TempWorkingFolder toolFolder;
    writeFile("utility.ini", viaTool.ini());
    const RunResult r = runTool(std::string(c.name) + " " + c.arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string toolReport = *c.report ? readFile(c.report) : "";

    TempWorkingFolder hostFolder;
    TestHost host(inProcess.ini());
    host.agencyField = std::string(c.arguments).find("--agency 1") != std::string::npos ? "1" : "01";
    host.fix = std::string(c.arguments).find("--fix") != std::string::npos;
    c.run(host);
    const std::string hostReport = *c.report ? readFile(c.report) : "";

    EXPECT_EQ(toolReport, hostReport);
    EXPECT_EQ(changedTablesText(viaTool), changedTablesText(inProcess));
    // Every status text reached the output, one line each when it is not a terminal.
    std::string expectedOutput;
    for (const std::string& s : host.statuses)
        expectedOutput += s + "\n";
    EXPECT_EQ(r.output, expectedOutput);
    if (std::string(c.arguments).find("--fix") != std::string::npos || std::string(c.name) == "clean-paths" ||
        std::string(c.name) == "risk-schedules" || std::string(c.name) == "related-clients") {
        EXPECT_NE(changedTablesText(viaTool), before) << "the fixture gives this operation something to change";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Operations, RunnerOperationTest,
    ::testing::Values(OperationCase{"policy-profiles", runPolicyProfile, "pc_polcodes.txt", "--fix"},
                      OperationCase{"policy-profiles", runPolicyProfile, "pc_polcodes.txt", "--agency 1"},
                      OperationCase{"invoice-profiles", runInvoiceScan, "MissingInvCodes.Text", ""},
                      OperationCase{"clean-paths", runCleanPaths, "StripPath.txt", ""},
                      OperationCase{"vantrel-dpt", VantrelDpt, "VantrelDptFix.txt", "--fix"},
                      OperationCase{"vantrel-dpt", VantrelDpt, "VantrelDptFix.txt", ""},
                      OperationCase{"risk-schedules", runRiskSchedules, "", ""},
                      OperationCase{"related-clients", runRelatedClients, "", "--agency 1"}),
    [](const ::testing::TestParamInfo<OperationCase>& param) {
        std::string name = std::string(param.param.name) + (std::string(param.param.arguments).empty() ? "" : "_args");
        for (char& ch : name)
            if (ch == '-')
                ch = '_';
        return name + "_" + std::to_string(param.index);
    });
