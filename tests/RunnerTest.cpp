// Runs the built tessarine-run the way a script would and checks exit status, output, report
// files and the database.
#include "cli/Arguments.h"
#include "ops/Operations.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <cstdio>
#include <sys/wait.h>
#include <vector>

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

// One operation of the registry with one set of its options.
struct OperationCase {
    const OperationInfo* op;
    std::string arguments;
};

void PrintTo(const OperationCase& c, std::ostream* os)
{
    *os << c.op->name << " " << c.arguments;
}

// Every operation without options, with --fix where FIX ITEMS applies, and with the agency " 1"
// where it works on one agency.
std::vector<OperationCase> everyOperationCase()
{
    std::vector<OperationCase> cases;
    for (const OperationInfo& op : operations()) {
        cases.push_back({&op, ""});
        if (op.fixApplies)
            cases.push_back({&op, "--fix"});
        if (op.takesAgency)
            cases.push_back({&op, "--agency 1"});
    }
    return cases;
}

class RunnerOperationTest : public ::testing::TestWithParam<OperationCase> {};

} // namespace

TEST(RunnerTest, UsageAndHelp)
{
    const RunResult help = runTool("--help");
    EXPECT_EQ(help.status, 0);
    for (const OperationInfo& op : operations()) {
        EXPECT_NE(help.output.find(op.name), std::string::npos) << op.name;
        EXPECT_NE(help.output.find(op.report), std::string::npos) << op.report;
    }
    for (const char* word : {"--agency", "--fix"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    for (const char* bad : {"", "no-such-op", "clean-paths --bogus", "clean-paths --agency", "clean-paths extra",
                            "vantrel-dpt --agency 123"}) {
        const RunResult r = runTool(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_NE(r.output.find("usage: tessarine-run OPERATION"), std::string::npos) << bad;
    }
}

TEST(RunnerTest, ArgumentsTable)
{
    using Action = RunnerArguments::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        const char* operation; // "" for none
        const char* agency;
        bool fix;
        const char* error;
    };
    const Case cases[] = {
        {{"clean-paths"}, Action::Run, "clean-paths", "01", false, ""},
        {{"--fix", "vantrel-dpt", "--agency", "7"}, Action::Run, "vantrel-dpt", "7", true, ""},
        {{"policy-profiles", "--agency="}, Action::Run, "policy-profiles", "", false, ""},
        {{"related-clients", "--agency=\xC3\x84X"}, Action::Run, "related-clients", "\xC3\x84X", false, ""},
        {{"clean-paths", "--help", "--bogus"}, Action::Help, "clean-paths", "01", false, ""},
        {{}, Action::UsageError, "", "01", false, "no operation given"},
        {{"no-such-op"}, Action::UsageError, "", "01", false, "unknown operation \"no-such-op\""},
        {{"clean-paths", "extra"}, Action::UsageError, "", "01", false, "unexpected argument \"extra\""},
        {{"clean-paths", "--agency"}, Action::UsageError, "", "01", false, "--agency needs a code"},
        {{"vantrel-dpt", "--agency", "123"},
         Action::UsageError,
         "",
         "01",
         false,
         "the agency code \"123\" is longer than two characters"},
    };
    for (const Case& c : cases) {
        std::string shown;
        for (const std::string& a : c.arguments)
            shown += a + " ";
        SCOPED_TRACE(shown);
        const RunnerArguments parsed = parseArguments(c.arguments, "UTF-8");
        EXPECT_EQ(parsed.action, c.action);
        EXPECT_EQ(parsed.error, c.error);
        if (c.action == Action::UsageError)
            continue;
        EXPECT_EQ(parsed.operation ? parsed.operation->name : std::string(), c.operation);
        EXPECT_EQ(parsed.agency, c.agency);
        EXPECT_EQ(parsed.fix, c.fix);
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
    const OperationInfo& op = *GetParam().op;
    const std::string& arguments = GetParam().arguments;
    const bool fix = arguments == "--fix";
    TestDatabase viaTool;
    TestDatabase inProcess;
    fillSampleFixture(viaTool);
    fillSampleFixture(inProcess);
    const std::string before = changedTablesText(viaTool);

    TempWorkingFolder toolFolder;
    writeFile("utility.ini", viaTool.ini());
    const RunResult r = runTool(std::string(op.name) + " " + arguments);
    ASSERT_EQ(r.status, 0) << r.output;
    const std::string toolReport = *op.report ? readFile(op.report) : "";

    TempWorkingFolder hostFolder;
    TestHost host(inProcess.ini());
    host.agencyField = arguments == "--agency 1" ? "1" : "01";
    host.fix = fix;
    op.run(host);
    const std::string hostReport = *op.report ? readFile(op.report) : "";

    EXPECT_EQ(toolReport, hostReport);
    EXPECT_EQ(changedTablesText(viaTool), changedTablesText(inProcess));
    // Every status text reached the output, one line each when it is not a terminal.
    std::string expectedOutput;
    for (const std::string& s : host.statuses)
        expectedOutput += s + "\n";
    EXPECT_EQ(r.output, expectedOutput);
    if (op.writes && (fix || !op.fixApplies)) {
        EXPECT_NE(changedTablesText(viaTool), before) << "the fixture gives this operation something to change";
    }
}

INSTANTIATE_TEST_SUITE_P(Operations, RunnerOperationTest, ::testing::ValuesIn(everyOperationCase()),
                         [](const ::testing::TestParamInfo<OperationCase>& param) {
                             std::string name = param.param.op->name + param.param.arguments;
                             for (char& ch : name)
                                 if (!std::isalnum(static_cast<unsigned char>(ch)))
                                     ch = '_';
                             return name;
                         });
