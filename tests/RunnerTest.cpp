// Runs the built tessarine-run the way a script would and checks exit status, output, report
// files and the database.
#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "change/record/RunRecord.h"
#include "cli/Arguments.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/Command.h"
#include "support/Fixtures.h"
#include "support/IniLines.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <functional>
#include <iostream>
#include <regex>
#include <spawn.h>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

extern char** environ;

using namespace tess;
using tess::test::changedTablesText;
using tess::test::CommandOutput;
using tess::test::fillSampleFixture;
using tess::test::iniLine;
using tess::test::LoggedPaths;
using tess::test::loggedPaths;
using tess::test::occurrences;
using tess::test::OtherSession;
using tess::test::prefixedAttachments;
using tess::test::ProgramRun;
using tess::test::readFile;
using tess::test::reportLines;
using tess::test::runBounded;
using tess::test::runCommand;
using tess::test::strippedPaths;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::TestHost;
using tess::test::unusedPort;
using tess::test::waitFor;
using tess::test::writeFile;

namespace {

struct RunResult {
    int status;
    std::string output; // standard output and standard error together
};

RunResult runTool(const std::string& arguments, const std::string& program = TESS_RUN_BINARY)
{
    // Bounded, so that a run that hangs fails this test with a message instead of stalling the suite.
    const CommandOutput run =
        runCommand("timeout --kill-after=5 300 " + program + " " + arguments + " 2>&1 </dev/null");
    const int exitStatus = WIFEXITED(run.waitStatus) ? WEXITSTATUS(run.waitStatus) : -1;
    if (exitStatus == 124 || exitStatus == 137)
        ADD_FAILURE() << "tessarine-run " << arguments << " did not finish within 300 s";
    return {exitStatus, run.output};
}

// Starts tessarine-run in the working folder with SIGINT and SIGTERM at their defaults, whatever this
// process inherited, and its standard output and error into `output`; -1 when it cannot start.
pid_t startTool(const std::vector<std::string>& arguments, const std::string& output)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);
    std::vector<std::string> all{TESS_RUN_BINARY};
    all.insert(all.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv;
    for (std::string& a : all)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TESS_RUN_BINARY, &files, &attributes, argv.data(), environ) != 0)
        pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The wait status of the process once it ends; when it is still running after `seconds`, it is
// killed, the test fails and -1 is returned.
int waitBounded(pid_t pid, int seconds)
{
    int status = 0;
    if (waitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(seconds),
                "tessarine-run to end"))
        return status;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &status, 0);
    return -1;
}

// Waits until the running tool's report StripPath.txt logs `rows` updates; true then. When the tool
// ends first, or has not logged them within 300 s, the test fails with its output and false is
// returned, the tool killed and reaped.
bool waitUntilLogged(pid_t tool, std::size_t rows)
{
    bool ended = false;
    const bool logged = waitFor(
        [&] {
            int status = 0;
            ended = ::waitpid(tool, &status, WNOHANG) != 0;
            return ended || (std::filesystem::exists("StripPath.txt") &&
                             occurrences(readFile("StripPath.txt"), "Update AttchList") >= rows);
        },
        std::chrono::seconds(300), "tessarine-run to log " + std::to_string(rows) + " rows");
    if (logged && !ended)
        return true;
    if (!ended) {
        ::kill(tool, SIGKILL);
        ::waitpid(tool, nullptr, 0);
    }
    ADD_FAILURE() << "tessarine-run ended or did not log " << rows << " rows: " << readFile("output.txt");
    return false;
}

// Another session takes row `seq` of prefixedAttachments and holds it: a statement that changes it waits.
void holdRow(OtherSession& holder, int seq)
{
    const std::string n = std::to_string(seq);
    holder.exec("start transaction");
    holder.exec("select * from AttchList where AgyCode = '01' and CltNum = 'C" + n + "' and PolNum = 'P" + n +
                "' and AttchSeq = " + n + " for update");
}

// The id of the session of the test's database whose statement, like `like`, is at work; "<null>" for none.
std::string sessionRunning(TestDatabase& db, const std::string& like)
{
    return db.scalar("select min(id) from information_schema.PROCESSLIST where db = '" + db.name() +
                     "' and command = 'Query' and info like '" + like + "'");
}

// Starts tessarine-run with `arguments`, its output into `output`, and waits until a statement of it
// like `like` is at work on the server (waiting on a row held): its session's id. When the tool ends
// or never gets there, the test fails, the tool is killed and "" comes back.
std::string startToolUntilRunning(pid_t& tool, const std::vector<std::string>& arguments, const std::string& output,
                                  TestDatabase& db, const std::string& like)
{
    tool = startTool(arguments, output);
    if (tool <= 0) {
        ADD_FAILURE() << "tessarine-run did not start";
        return {};
    }
    int ended = 0;
    if (waitFor([&] { return sessionRunning(db, like) != "<null>" || ::waitpid(tool, &ended, WNOHANG) != 0; },
                std::chrono::seconds(120), "a statement like " + like + " to wait on its lock")) {
        if (const std::string session = sessionRunning(db, like); session != "<null>")
            return session;
    }
    ::kill(tool, SIGKILL);
    ::waitpid(tool, &ended, 0);
    ADD_FAILURE() << "tessarine-run never waited on the locked row: " << readFile(output);
    return {};
}

// What the server says of itself, as the run log writes it.
std::string serverText(const TestDatabase& db)
{
    Session session("UTF-8");
    session.connection().params().loadFromBytes(db.ini(), "UTF-8");
    session.connection().open();
    return session.connection().server().text();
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
    // Grouped commits change neither the report nor the database.
    cases.push_back({findOperation("clean-paths"), "--commit-every 2"});
    cases.push_back({findOperation("vantrel-dpt"), "--fix --commit-every=2"});
    cases.push_back({findOperation("clean-paths"), "--commit-every 2 --joined-updates"});
    cases.push_back({findOperation("vantrel-dpt"), "--fix --commit-every 2 --joined-updates"});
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
    for (const char* word : {"--agency", "--fix", "--json", "-C DIR", "130 or 143",
                             "\n  ** INTERRUPTED: the run was stopped before its end **\n"})
        EXPECT_NE(help.output.find(word), std::string::npos) << word;
    for (const char* status : {"\n  2 +usage error\n", "\n  3 +settings or connection ", "\n  4 +the report "})
        EXPECT_TRUE(std::regex_search(help.output, std::regex(status))) << status;
    // It fits a terminal of 80 columns, and what most runs use comes before the tuning of changes.
    std::istringstream lines(help.output);
    for (std::string line; std::getline(lines, line);)
        EXPECT_LE(line.size(), 80u) << line;
    const auto entryAt = [&](const std::string& term) { return help.output.find("\n  " + term + " "); };
    for (const char* common : {"--fix", "--dry-run", "--agency CODE", "-C DIR", "--json"})
        for (const char* tuning : {"--commit-every N", "--joined-updates", "--pipeline N", "--connections N"}) {
            ASSERT_NE(entryAt(common), std::string::npos) << common;
            ASSERT_NE(entryAt(tuning), std::string::npos) << tuning;
            EXPECT_LT(entryAt(common), entryAt(tuning)) << common << " after " << tuning;
        }
    for (const char* bad : {"", "no-such-op", "clean-paths --bogus", "clean-paths --agency", "clean-paths extra",
                            "vantrel-dpt --agency 123", "clean-paths -C", "undo x.sql --json", "--version extra",
                            "clean-paths --version", "undo x.sql --agency 01"}) {
        const RunResult r = runTool(bad);
        EXPECT_EQ(r.status, 2) << bad;
        EXPECT_TRUE(r.output.starts_with("tessarine-run: ")) << bad;
        EXPECT_NE(r.output.find("usage: tessarine-run [-C DIR] OPERATION"), std::string::npos) << bad;
    }
    const RunResult version = runTool("--version");
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output, "tessarine-run (Tessarine Utilities) " TESS_VERSION "\n");
}

// What the command line asks for that the run cannot do, or an agency that is not there, is said on
// standard error; the run itself goes as it would without the warning.
TEST(RunnerTest, WarnsOfWhatDoesNotApplyAndRunsAsAsked)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string ignored = "; it is ignored\n";
    struct Case {
        const char* arguments;
        std::string warnings; // standard error, word for word
        const char* report;   // written as without the warning, "" for none
    };
    const Case cases[] = {
        {"vantrel-dpt --agency 99",
         "tessarine-run: agency \"99\" not found in the table Agency of " + db.name() +
             "; the run goes on for that code\n",
         "VantrelDptFix.txt"},
        {"check --agency 99",
         "tessarine-run: agency \"99\" not found in the table Agency of " + db.name() +
             "; the run goes on for that code\n",
         ""},
        {"vantrel-dpt --agency 01", "", "VantrelDptFix.txt"},
        {"related-clients --agency 1", "", ""}, // padded to " 1", which is there
        {"clean-paths --fix", "tessarine-run: --fix does nothing for clean-paths: it changes data without it" + ignored,
         "StripPath.txt"},
        {"invoice-profiles --agency 02 --fix",
         "tessarine-run: --agency does nothing for invoice-profiles: it works on every agency" + ignored +
             "tessarine-run: --fix does nothing for invoice-profiles: it only reads" + ignored,
         "MissingInvCodes.Text"},
        {"policy-profiles --commit-every 5 --joined-updates",
         "tessarine-run: --commit-every does nothing for policy-profiles: without --fix it changes no data" + ignored +
             "tessarine-run: --joined-updates does nothing for policy-profiles: without --fix it changes no data" +
             ignored,
         "pc_polcodes.txt"},
        {"risk-schedules --dry-run --pipeline 4",
         "tessarine-run: --pipeline does nothing for risk-schedules: a preview changes no data" + ignored, ""},
        {"clean-paths --commit-every 10 --pipeline 4 --connections 2",
         "tessarine-run: --pipeline does nothing with --commit-every above 1: it applies to changes committed one "
         "by one; it is ignored\n"
         "tessarine-run: --connections does nothing with --commit-every above 1: it applies to changes committed "
         "one by one; it is ignored\n",
         "StripPath.txt"},
        {"clean-paths --pipeline 4 --connections 2", "", "StripPath.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const CommandOutput run = runCommand("timeout --kill-after=5 300 " + std::string(TESS_RUN_BINARY) + " " +
                                             c.arguments + " 2>&1 >/dev/null </dev/null");
        ASSERT_TRUE(WIFEXITED(run.waitStatus));
        EXPECT_EQ(WEXITSTATUS(run.waitStatus), 0) << run.output;
        EXPECT_EQ(run.output, c.warnings);
        if (*c.report) {
            EXPECT_TRUE(std::filesystem::exists(c.report)) << c.report;
        }
        EXPECT_NE(readFile("tessarine.log").find("\toutcome=done"), std::string::npos);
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
        {{"-C", "/tmp", "clean-paths", "--json"}, Action::Run, "clean-paths", "01", false, ""},
        {{"--version", "--bogus"}, Action::UsageError, "", "01", false, "--version takes no other argument"},
        {{"--version"}, Action::Version, "", "01", false, ""},
        {{"related-clients", "--agency=\xC3\x84X"}, Action::Run, "related-clients", "\xC3\x84X", false, ""},
        {{"clean-paths", "--help", "--bogus"}, Action::Help, "clean-paths", "01", false, ""},
        {{}, Action::UsageError, "", "01", false, "no operation given"},
        {{"no-such-op"},
         Action::UsageError,
         "",
         "01",
         false,
         "unknown operation \"no-such-op\". The operations: policy-profiles, invoice-profiles, clean-paths, "
         "vantrel-dpt, risk-schedules, related-clients"},
        {{"clean-path"},
         Action::UsageError,
         "",
         "01",
         false,
         "unknown operation \"clean-path\": did you mean clean-paths? The operations: policy-profiles, "
         "invoice-profiles, clean-paths, vantrel-dpt, risk-schedules, related-clients"},
        {{"Vantrel-DTP", "--fix"},
         Action::UsageError,
         "",
         "01",
         false,
         "unknown operation \"Vantrel-DTP\": did you mean vantrel-dpt? The operations: policy-profiles, "
         "invoice-profiles, clean-paths, vantrel-dpt, risk-schedules, related-clients"},
        {{"clean-paths", "--joined-updates"},
         Action::UsageError,
         "",
         "01",
         false,
         "--joined-updates needs --commit-every N with N above 1"},
        {{"clean-paths", "--joined-updates", "--commit-every", "1"},
         Action::UsageError,
         "",
         "01",
         false,
         "--joined-updates needs --commit-every N with N above 1"},
        {{"clean-paths", "--joined-updates", "--commit-every=2"}, Action::Run, "clean-paths", "01", false, ""},
        {{"clean-paths", "extra"}, Action::UsageError, "", "01", false, "unexpected argument \"extra\""},
        {{"clean-paths", "--agency"}, Action::UsageError, "", "01", false, "--agency needs a code"},
        {{"clean-paths", "--commit-every", "0"},
         Action::UsageError,
         "",
         "01",
         false,
         "--commit-every must be a whole number from 1 to 1000000, not \"0\""},
        {{"clean-paths", "--commit-every"}, Action::UsageError, "", "01", false, "--commit-every needs a number"},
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
        if (c.action == Action::UsageError || c.action == Action::Version)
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
    EXPECT_EQ(r.status, 3);
    EXPECT_EQ(r.output, "Failed.\ntessarine-run: Cannot open file \"" + (folder.path() / "utility.ini").string() +
                            "\". No such file or directory.\n");
    EXPECT_FALSE(std::filesystem::exists("MissingInvCodes.Text"));
}

// Standard output ends with the summary also when the run or the check fails before it connects:
// settings missing, or a server that cannot be reached. A run says what it did (nothing); the check's
// table names every operation as not run; --json gives the object with the error as its outcome.
TEST(RunnerTest, EveryFailureBeforeTheRunEndsWithItsSummary)
{
    TestDatabase db;
    const struct {
        const char* what;
        std::function<void()> make;
        std::string error;
    } failures[] = {
        {"no utility.ini", [] {}, "tessarine-run: Cannot open file \""},
        {"a server that cannot be reached",
         [&db] { writeFile("utility.ini", db.ini("", static_cast<unsigned>(unusedPort()))); }, "tessarine-run: "},
    };
    // The check's table when nothing ran: columns as wide as the captions and the words.
    std::size_t width = std::string("Operation").size();
    for (const OperationInfo& op : operations())
        width = std::max(width, std::string(op.caption).size());
    std::string table =
        "Operation" + std::string(width - 9, ' ') + "  Found    Would change  Left alone  Preview report\n";
    for (const OperationInfo& op : operations())
        table += op.caption + std::string(width - std::string(op.caption).size(), ' ') + "  not run\n";
    const struct {
        std::string arguments;
        std::string output; // standard output, whole
    } commands[] = {
        {"clean-paths", "Failed: 0 rows changed, 0 left alone\n"},
        {"invoice-profiles --dry-run", "Failed.\n"},
        {"check", table},
    };
    for (const auto& failure : failures) {
        for (const auto& command : commands) {
            SCOPED_TRACE(std::string(failure.what) + ": " + command.arguments);
            TempWorkingFolder folder;
            failure.make();
            const ProgramRun text = runBounded(TESS_RUN_BINARY " " + command.arguments, 120);
            EXPECT_EQ(text.status, 3) << text.output << text.errors;
            EXPECT_EQ(text.output, command.output) << text.errors;
            EXPECT_TRUE(text.errors.starts_with(failure.error)) << text.errors;
            EXPECT_EQ(occurrences(text.errors, "\n"), 1u) << text.errors;

            const ProgramRun json = runBounded(TESS_RUN_BINARY " " + command.arguments + " --json", 120);
            EXPECT_EQ(json.status, 3) << json.errors;
            EXPECT_TRUE(json.output.starts_with("{\"operation\":\"" +
                                                command.arguments.substr(0, command.arguments.find(' ')) + "\","))
                << json.output;
            EXPECT_NE(json.output.find(",\"outcome\":\"error: "), std::string::npos) << json.output;
            EXPECT_EQ(occurrences(json.output, "\n"), 1u) << json.output;
            if (command.arguments == "check") {
                EXPECT_EQ(occurrences(json.output, "\"outcome\":\"not run\""), operations().size()) << json.output;
            }
        }
    }
}

// A check whose preview report cannot be written names the file, in its error and in its table; the
// part says it failed instead of counting rows, the parts before keep what they found, the rest did
// not run.
TEST(RunnerTest, CheckNamesTheReportItCannotWriteAndThePartThatFailed)
{
    TestDatabase db;
    fillSampleFixture(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    writeFile("StripPath.preview.txt", "an older preview\r\n");
    ::chmod("StripPath.preview.txt", 0444);
    const std::string error = "Cannot write the report StripPath.preview.txt: File access denied.";
    const ProgramRun check = runBounded(TESS_RUN_BINARY " check", 120);
    EXPECT_EQ(check.status, 4) << check.output << check.errors;
    EXPECT_EQ(check.errors, "tessarine-run: " + error + "\n");
    std::vector<std::string> rows;
    for (std::size_t at = 0; at < check.output.size();) {
        const std::size_t end = check.output.find('\n', at);
        rows.push_back(check.output.substr(at, end - at));
        at = end == std::string::npos ? check.output.size() : end + 1;
    }
    ASSERT_EQ(rows.size(), 1 + operations().size()) << check.output;
    ASSERT_EQ(std::string(operations()[2].name), "clean-paths");
    EXPECT_NE(rows[1].find(" codes without a lookup row "), std::string::npos) << rows[1];
    EXPECT_NE(rows[2].find(" codes without a lookup row "), std::string::npos) << rows[2];
    EXPECT_NE(rows[3].find("  error: " + error + " "), std::string::npos) << rows[3];
    EXPECT_TRUE(rows[3].ends_with("failed")) << rows[3] << ": a report is named that was not written";
    for (std::size_t row = 4; row < rows.size(); ++row)
        EXPECT_TRUE(rows[row].ends_with("  not run")) << rows[row];
    EXPECT_EQ(readFile("StripPath.preview.txt"), "an older preview\r\n");
    EXPECT_NE(readFile("tessarine.log").find("clean-paths: error: " + error), std::string::npos)
        << readFile("tessarine.log");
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

// On a terminal the status and the progress rewrite one line: rows, total and percentage.
TEST(RunnerTest, TerminalShowsOneRewritingProgressLine)
{
    TestDatabase db;
    db.exec(prefixedAttachments(3000));
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    // script(1) gives the tool a terminal of its own and copies what it shows.
    const RunResult r = runTool("/dev/null", "script -qefc '" + std::string(TESS_RUN_BINARY) + " clean-paths'");
    ASSERT_EQ(r.status, 0) << r.output;
    // The counter's line with the progress of that moment: "[N of 3000 rows, P %" and perhaps the time left.
    const std::string counter = "\r\x1b[K >100  [";
    const std::size_t at = r.output.find(counter);
    ASSERT_NE(at, std::string::npos) << r.output;
    const std::string progress = r.output.substr(at + counter.size(), r.output.find(']', at) - at - counter.size());
    EXPECT_NE(progress.find(" of 3000 rows, "), std::string::npos) << progress;
    EXPECT_NE(progress.find(" %"), std::string::npos) << progress;
    // The progress moves with the status and counts the rows whose change is answered: the counter ">N"
    // is drawn with at most the N - 1 rows read before the row it counts, fewer by the changes sent and
    // not yet answered (at most 64 statements on each of 8 connections), and never an older figure than
    // the line before. The next counter is drawn with N + 99 read, so a redraw just before it may show
    // that many.
    std::vector<long long> counters;
    long long before = 0;
    const std::string line = "\r\x1b[K >";
    for (std::size_t from = at; (from = r.output.find(line, from)) != std::string::npos; ++from) {
        const std::size_t number = from + line.size();
        const std::size_t bracket = r.output.find("  [", number);
        ASSERT_NE(bracket, std::string::npos) << r.output.substr(from, 80);
        const long long shown = std::stoll(r.output.substr(number, bracket - number));
        const long long done = std::stoll(r.output.substr(bracket + 3));
        EXPECT_GE(done, before) << r.output.substr(from, 80);
        before = done;
        const bool drawnByTheStatus = counters.empty() || counters.back() != shown;
        if (drawnByTheStatus) {
            EXPECT_LE(done, shown - 1) << r.output.substr(from, 80);
            EXPECT_GE(done, shown - 1 - 64 * 8) << r.output.substr(from, 80);
            counters.push_back(shown);
        } else {
            EXPECT_LE(done, shown + 99) << r.output.substr(from, 80);
        }
    }
    EXPECT_EQ(counters.size(), 30u);
    EXPECT_NE(r.output.find("\r\x1b[KDone!  [3000 of 3000 rows, 100 %]\r\n"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Done: 3000 rows changed, 0 left alone\r\n"), std::string::npos) << r.output;
}

TEST(RunnerTest, ProgressTexts)
{
    EXPECT_EQ(durationText(std::chrono::seconds(45)), "45 s");
    EXPECT_EQ(durationText(std::chrono::seconds(270)), "4 min 30 s");
    EXPECT_EQ(durationText(std::chrono::seconds(7500)), "2 h 5 min");
    ProgressClock::Clock::time_point now{};
    ProgressClock clock([&now] { return now; });
    EXPECT_TRUE(clock.due({0, 200}));
    now += std::chrono::milliseconds(99);
    EXPECT_FALSE(clock.due({1, 200})) << "shown at most every 100 ms";
    now += std::chrono::milliseconds(1);
    EXPECT_TRUE(clock.due({2, 200}));
    EXPECT_TRUE(clock.due({200, 200})) << "the last point of a pass is always shown";
    EXPECT_TRUE(clock.due({0, 0})) << "a new pass";
    EXPECT_EQ(clock.text({5, 0}), "5 rows");
    // No time left within the first second of a pass: the pace says little yet.
    now += std::chrono::milliseconds(999);
    EXPECT_EQ(clock.text({50, 200}), "50 of 200 rows, 25 %");
    EXPECT_EQ(clock.text({250, 200}), "250 of 200 rows, 100 %");
    // After a second the pace gives the time left, but not once the pass is at its end.
    now += std::chrono::milliseconds(1001);
    EXPECT_EQ(clock.text({50, 200}), "50 of 200 rows, 25 %, about 6 s left");
    EXPECT_EQ(clock.text({200, 200}), "200 of 200 rows, 100 %");
}

// What a script can tell from the status alone, each failure with its message after the prefix.
TEST(RunnerTest, ExitStatusTellsWhatFailed)
{
    TestDatabase db;
    fillSampleFixture(db);
    struct Case {
        const char* name;
        std::function<void()> prepare; // in the working folder, which holds a good utility.ini
        const char* arguments;
        int status;
        const char* message;
    };
    const std::string password = TestDatabase::password();
    const Case cases[] = {
        {"wrong password",
         [&] {
             std::string ini = db.ini();
             ini.replace(ini.find(password), password.size(), "not-the-password");
             writeFile("utility.ini", ini);
         },
         "clean-paths", 3, "Access denied"},
        {"no such folder", [] {}, "-C no-such-folder clean-paths", 3, "cannot work in the folder no-such-folder"},
        {"report cannot be made", [] { std::filesystem::create_directory("StripPath.txt"); }, "clean-paths", 4,
         "File access denied"},
        {"undo folder cannot be made", [] { writeFile("undo", "a file where the folder goes"); }, "risk-schedules", 4,
         "undo"},
        {"CommitEvery that is no number", [&] { writeFile("utility.ini", db.ini(iniLine("CommitEvery", "many"))); },
         "clean-paths", 3, "CommitEvery in utility.ini must be a whole number"},
        {"a journal that is no journal", [] { writeFile("j.sql", "UPDATE x SET y = 1;\n"); }, "undo j.sql", 4,
         "is not an undo journal of this tool"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        c.prepare();
        const RunResult r = runTool(c.arguments);
        EXPECT_EQ(r.status, c.status) << r.output;
        const std::size_t at = r.output.rfind("tessarine-run: ");
        ASSERT_NE(at, std::string::npos) << r.output;
        EXPECT_NE(r.output.find(c.message, at), std::string::npos) << r.output;
        // Every failure has its line in the run log of the folder the run works in.
        if (std::string_view(c.name) != "no such folder") {
            EXPECT_NE(readFile("tessarine.log").find("\toutcome=error: "), std::string::npos) << c.name;
        }
    }
}

// The audits without --fix change nothing and keep no journal, so a file named "undo" where its folder
// would go does not stop them. The agency code is padded by characters, as the window pads it.
TEST(RunnerTest, AuditsWithoutFixKeepNoJournal)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    writeFile("undo", "a file where the folder goes");
    for (const char* op : {"policy-profiles", "vantrel-dpt"}) {
        SCOPED_TRACE(op);
        const RunResult r = runTool(std::string(op) + " --agency \xC3\xA9 --json");
        EXPECT_EQ(r.status, 0) << r.output;
        EXPECT_NE(r.output.find("\"agency\":\" \xC3\xA9\",\"fix\":false,"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(",\"undoFile\":null,\"server\":{"), std::string::npos) << r.output;
        EXPECT_NE(r.output.find(",\"outcome\":\"done\","), std::string::npos) << r.output;
    }
    EXPECT_NE(readFile("VantrelDptFix.txt").find("Select * from Policy where AgyCode = ' \xC3\xA9' and "),
              std::string::npos);
    EXPECT_EQ(occurrences(readFile("tessarine.log"), "\tfix=no\tpreview=no\tchanged=0\t"), 2u);
    EXPECT_EQ(occurrences(readFile("tessarine.log"), "\tundo=\tserver=" + serverText(db) + "\tfound="), 2u);
    EXPECT_EQ(changedTablesText(db), before);
}

// -C runs in another folder; --json gives the summary as one object with absolute paths.
TEST(RunnerTest, OtherFolderAndJsonSummary)
{
    TestDatabase db;
    fillSampleFixture(db);
    TempWorkingFolder here;
    TempWorkingFolder work; // the current folder now; the tool is sent back to `here`
    writeFile(here.path() / "utility.ini", db.ini());
    const RunResult r = runTool("-C " + here.path().string() + " clean-paths --json");
    ASSERT_EQ(r.status, 0) << r.output;
    EXPECT_TRUE(std::filesystem::exists(here.path() / "StripPath.txt"));
    EXPECT_FALSE(std::filesystem::exists(work.path() / "StripPath.txt"));
    std::vector<std::string> journals;
    for (const auto& entry : std::filesystem::directory_iterator(here.path() / "undo"))
        journals.push_back(entry.path().string());
    ASSERT_EQ(journals.size(), 1u);
    const std::string changed =
        std::to_string(occurrences(readFile(here.path() / "StripPath.txt"), "\r\nUpdate AttchList "));
    const std::string expectedStart = "{\"operation\":\"clean-paths\",\"database\":\"" + db.name() +
                                      "\",\"agency\":\"\",\"fix\":false,\"preview\":false,\"rowsRead\":";
    EXPECT_TRUE(r.output.starts_with(expectedStart)) << r.output;
    EXPECT_NE(r.output.find(",\"rowsChanged\":" + changed + ",\"rowsLeftAlone\":0,\"report\":\"" +
                            (here.path() / "StripPath.txt").string() + "\",\"undoFile\":\"" + journals[0] +
                            "\",\"server\":{\"readOnly\":false,"),
              std::string::npos)
        << r.output;
    EXPECT_TRUE(r.output.ends_with("}\n")) << r.output;
    EXPECT_EQ(occurrences(r.output, "\n"), 1u) << r.output;

    // A failure is a summary too: its outcome is the error, no file is named.
    std::filesystem::remove(here.path() / "utility.ini");
    const RunResult failed = runTool("-C " + here.path().string() + " invoice-profiles --json");
    EXPECT_EQ(failed.status, 3) << failed.output;
    EXPECT_NE(failed.output.find("\"report\":null,\"undoFile\":null,\"server\":null,\"outcome\":\"error: "),
              std::string::npos)
        << failed.output;
    // Also when the folder itself cannot be worked in.
    const RunResult nowhere = runTool("-C /nonexistent/folder invoice-profiles --json");
    EXPECT_EQ(nowhere.status, 3) << nowhere.output;
    EXPECT_TRUE(nowhere.output.starts_with("{\"operation\":\"invoice-profiles\",")) << nowhere.output;
    EXPECT_NE(nowhere.output.find("\"outcome\":\"error: cannot work in the folder /nonexistent/folder"),
              std::string::npos)
        << nowhere.output;
}

// Two runs of Clean Paths at once on one database (from two folders): each row is stripped once, by
// one of them; each run's journal holds exactly its own changes, so applying the first run's journal
// gives back its rows only, and the second's the rest.
TEST(RunnerTest, TwoRunsAtOnceEachJournalTheirOwnChanges)
{
    TestDatabase db;
    db.exec(prefixedAttachments(6000));
    const std::string before = changedTablesText(db);
    const auto prefixed = [&] {
        return std::stoll(db.scalar("select count(*) from AttchList where FilePath like 'C:%'"));
    };
    TempWorkingFolder first;
    TempWorkingFolder second;
    writeFile(first.path() / "utility.ini", db.ini());
    writeFile(second.path() / "utility.ini", db.ini());
    const pid_t a = startTool({"-C", first.path().string(), "clean-paths", "--json"}, (first.path() / "out").string());
    const pid_t b =
        startTool({"-C", second.path().string(), "clean-paths", "--json"}, (second.path() / "out").string());
    ASSERT_GT(a, 0);
    ASSERT_GT(b, 0);
    const int statusA = waitBounded(a, 300), statusB = waitBounded(b, 300);
    // The second run waits for the first's hold on the table; on a slow machine the first may hold it
    // longer than that wait, and then the second is refused before its first change, keeping no journal.
    const auto refused = [](int status, const std::filesystem::path& folder) {
        return WIFEXITED(status) && WEXITSTATUS(status) == 1 &&
               readFile(folder / "out").find("is in use by") != std::string::npos;
    };
    const bool refusedA = refused(statusA, first.path()), refusedB = refused(statusB, second.path());
    EXPECT_TRUE(statusA == 0 || refusedA) << readFile(first.path() / "out");
    EXPECT_TRUE(statusB == 0 || refusedB) << readFile(second.path() / "out");
    EXPECT_FALSE(refusedA && refusedB);
    const auto changedBy = [](const std::filesystem::path& folder) {
        const std::string json = readFile(folder / "out");
        const std::size_t at = json.find("\"rowsChanged\":");
        return at == std::string::npos ? -1 : std::stoll(json.substr(at + 14));
    };
    const auto journalOf = [](const std::filesystem::path& folder) {
        return std::filesystem::directory_iterator(folder / "undo")->path().string();
    };
    const long long changedA = refusedA ? 0 : changedBy(first.path());
    const long long changedB = refusedB ? 0 : changedBy(second.path());
    EXPECT_EQ(changedA + changedB, 6000) << changedA << " and " << changedB;
    EXPECT_EQ(prefixed(), 0);
    if (!refusedA) {
        EXPECT_EQ(static_cast<long long>(UndoJournal::read(journalOf(first.path())).statements.size()), changedA);
        ASSERT_EQ(db.applyWithClient(journalOf(first.path())), 0);
        EXPECT_EQ(prefixed(), changedA);
    }
    if (!refusedB) {
        EXPECT_EQ(static_cast<long long>(UndoJournal::read(journalOf(second.path())).statements.size()), changedB);
        ASSERT_EQ(db.applyWithClient(journalOf(second.path())), 0);
    }
    EXPECT_EQ(changedTablesText(db), before);
}

// SIGINT or SIGTERM in the middle of Clean Paths: the statement in flight completes and no other is
// sent, the report keeps the whole lines of a complete run and ends with the line that says it was
// stopped, the standard error says so too, and the status tells the signal. The report's lines of a
// row come before its statement, so the stop may fall between them: then the last logged row is the
// one row whose statement was not sent. Every other logged row is changed, and no other row.
TEST(RunnerTest, SignalStopsTheRunBetweenStatements)
{
    struct Case {
        int signal;
        const char* name;
        int status;
    };
    const Case cases[] = {{SIGINT, "SIGINT", 130}, {SIGTERM, "SIGTERM", 143}};
    const int rows = 60000; // far more than are done before the signal arrives
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TestDatabase db;
        db.exec(prefixedAttachments(rows));
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const pid_t tool = startTool({"clean-paths"}, "output.txt");
        ASSERT_GT(tool, 0);
        // Signalled once its report shows it at work.
        ASSERT_TRUE(waitUntilLogged(tool, 200));
        ASSERT_EQ(::kill(tool, c.signal), 0);
        const int status = waitBounded(tool, 300);
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), c.status);
        const std::string output = readFile("output.txt");
        EXPECT_TRUE(output.ends_with(std::string("tessarine-run: Interrupted by ") + c.name +
                                     ": the run was stopped before its end.\n"))
            << output;

        const std::string report = readFile("StripPath.txt");
        const std::string stoppedLine = "** INTERRUPTED: the run was stopped before its end **\r\n";
        ASSERT_TRUE(report.ends_with(stoppedLine))
            << report.substr(report.size() - std::min<std::size_t>(report.size(), 300));
        const std::string lines = report.substr(0, report.size() - stoppedLine.size());
        EXPECT_EQ(occurrences(report, "INTERRUPTED"), 1u);

        // A statement the stop ended on the server has its line that says so, and is not changed.
        const LoggedPaths paths = loggedPaths(lines);
        const std::vector<int>& logged = paths.logged;
        const std::vector<int> changed = strippedPaths(db);
        ASSERT_LT(logged.size(), static_cast<std::size_t>(rows)) << "the run was not stopped";
        std::vector<int> sent = paths.changed();
        if (changed.size() + 1 == sent.size())
            std::erase(sent, logged.back()); // stopped before the last logged row's statement
        EXPECT_EQ(changed, sent) << changed.size() << " rows changed, " << logged.size() << " logged";

        // Whole lines: those of a complete run over the rows logged and one more, up to a line end.
        TestDatabase reference;
        reference.exec(prefixedAttachments(static_cast<int>(logged.size()) + 1));
        TempWorkingFolder referenceFolder;
        TestHost h(reference.ini());
        runOnItsOwn(h, findOperation("clean-paths")->run);
        const std::string complete = readFile("StripPath.txt");
        EXPECT_TRUE(lines.ends_with("\r\n"));
        std::string runLines; // less the lines that say a change was ended for the stop
        for (const std::string& line : reportLines(lines))
            if (line != RunRecord::stoppedLine)
                runLines += line + "\r\n";
        EXPECT_LT(runLines.size(), complete.size());
        EXPECT_EQ(complete.compare(0, runLines.size(), runLines), 0) << "the lines of a complete run, up to the stop";
    }
}

// Another session holds a row the run is to change, so that its statement waits on the row's lock.
// SIGINT then ends the wait while the lock is still held, over one connection and over eight: the
// statement, and those sent behind it that the server goes on to, are ended on the server, nothing more
// is sent, the status is 130, and the report, the counts, the journal and the database agree. A second
// SIGINT right behind the first stops at once: the run's sessions are ended on the server first, so
// that nothing it sent is applied after it, and its journal takes back whatever was.
TEST(RunnerTest, SignalEndsAWaitOnALockedRow)
{
    struct Case {
        int connections;
        int signals;
    };
    for (const Case c : {Case{1, 1}, Case{8, 1}, Case{1, 2}, Case{8, 2}}) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections, " + std::to_string(c.signals) + " SIGINT");
        const int rows = 300;
        TestDatabase db;
        db.exec(prefixedAttachments(rows));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini(iniLine("Connections", c.connections)));
        OtherSession holder(db);
        holdRow(holder, 150);
        pid_t tool = -1;
        if (startToolUntilRunning(tool, {"clean-paths", "--json"}, "output.txt", db,
                                  "Update AttchList %AttchSeq = 150 and%")
                .empty())
            return;
        ASSERT_EQ(::kill(tool, SIGINT), 0);
        const auto signalled = std::chrono::steady_clock::now();
        if (c.signals == 2) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            ::kill(tool, SIGINT);
        }
        const int status = waitBounded(tool, 40); // the server's own lock wait would end after 50 s
        const auto took =
            std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - signalled);
        std::cout << "the stop took " << took.count() << " ms\n";
        const std::string output = readFile("output.txt");
        const bool atOnce = output.find("stopped at once") != std::string::npos;
        std::cout << (atOnce ? "stopped at once\n" : "stopped as asked\n");
        // What the database shows as the tool has ended, before the lock goes.
        const std::vector<int> strippedAtTheEnd = strippedPaths(db);
        holder.exec("rollback");
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 130) << output;
        // Nothing the run sent is left on the server to run once the lock is gone.
        EXPECT_TRUE(waitFor(
            [&] {
                return db.scalar("select count(*) from information_schema.PROCESSLIST where db = '" + db.name() +
                                 "' and info like 'Update AttchList %'") == "0";
            },
            std::chrono::seconds(30), "the run's statements to leave the server"));
        EXPECT_EQ(strippedPaths(db), strippedAtTheEnd) << "rows changed after the tool ended";
        if (atOnce) {
            EXPECT_NE(output.find("The run's sessions on the server were ended"), std::string::npos) << output;
            std::string journal;
            for (const auto& entry : std::filesystem::directory_iterator("undo"))
                journal = "undo/" + entry.path().filename().string();
            const RunResult undone = runTool("undo " + journal);
            EXPECT_EQ(changedTablesText(db), before) << undone.output;
            continue;
        }
        EXPECT_NE(output.find("\"outcome\":\"stopped as asked\""), std::string::npos) << output;
        const std::string report = readFile("StripPath.txt");
        ASSERT_TRUE(report.ends_with(std::string(RunRecord::interruptedLine) + "\r\n")) << report;
        const LoggedPaths paths = loggedPaths(report);
        EXPECT_NE(std::find(paths.notMade.begin(), paths.notMade.end(), 150), paths.notMade.end()) << report;
        EXPECT_EQ(strippedPaths(db), paths.changed());
        const auto rowsChanged = output.find("\"rowsChanged\":");
        ASSERT_NE(rowsChanged, std::string::npos) << output;
        EXPECT_EQ(std::stoul(output.substr(rowsChanged + 14)), paths.changed().size()) << output;
        const std::size_t journalAt = output.find("\"undoFile\":\"");
        ASSERT_NE(journalAt, std::string::npos) << output;
        const std::string journal = output.substr(journalAt + 12, output.find('"', journalAt + 12) - journalAt - 12);
        EXPECT_EQ(UndoJournal::read(journal).statements.size(), paths.changed().size());
        ASSERT_EQ(db.applyWithClient(journal), 0);
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// The row numbers (AttchSeq) of a Clean Paths journal's statements: those it keeps as saved, and those
// it keeps apart as unanswered. Sorted.
struct JournaledRows {
    std::vector<int> saved;
    std::vector<int> unanswered;
};

JournaledRows journaledRows(const std::string& path)
{
    JournaledRows rows;
    std::size_t unanswered = 0;
    std::size_t seen = 0;
    std::istringstream text(readFile(path));
    for (std::string line; std::getline(text, line);) {
        if (line.starts_with("-- Unanswered: "))
            unanswered = std::stoul(line.substr(15));
        const std::optional<UndoStatement> statement = UndoStatement::parse(line);
        if (!statement)
            continue;
        const auto seq = std::find_if(statement->where.begin(), statement->where.end(),
                                      [](const UndoStatement::Condition& c) { return c.column == "AttchSeq"; });
        if (seq == statement->where.end()) {
            ADD_FAILURE() << "no AttchSeq in " << line;
            continue;
        }
        (seen++ < unanswered ? rows.unanswered : rows.saved).push_back(std::stoi(seq->bytes));
    }
    std::sort(rows.saved.begin(), rows.saved.end());
    std::sort(rows.unanswered.begin(), rows.unanswered.end());
    return rows;
}

// One of the run's connections ended on the server (KILL CONNECTION) while its statement waits on a
// row another session holds, over one connection and over eight, and with the report's name taken by
// another file before (the lines that name the unanswered changes then cannot go in): the changes the
// report names as unknown are exactly those the journal keeps apart as unanswered, the summary counts
// exactly the journal's saved ones, the database holds those and no other but unknown ones, and the
// journal takes everything back.
TEST(RunnerTest, AConnectionEndedMidRunLeavesReportJournalSummaryAndDatabaseAgreeing)
{
    struct Case {
        int connections;
        bool reportReplaced;
    };
    for (const Case c : {Case{1, false}, Case{8, false}, Case{1, true}, Case{8, true}}) {
        SCOPED_TRACE(std::to_string(c.connections) + " connections" + (c.reportReplaced ? ", report replaced" : ""));
        const int rows = 600;
        TestDatabase db;
        db.exec(prefixedAttachments(rows));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini(iniLine("Connections", c.connections)));
        OtherSession holder(db);
        holdRow(holder, 300);
        pid_t tool = -1;
        const std::string waitingSession = startToolUntilRunning(tool, {"clean-paths", "--json"}, "output.txt", db,
                                                                 "Update AttchList %AttchSeq = 300 and%");
        if (waitingSession.empty())
            return;
        if (c.reportReplaced) {
            writeFile("other.txt", "another file\r\n");
            std::filesystem::rename("other.txt", "StripPath.txt");
        }
        holder.exec("kill connection " + waitingSession);
        const int status = waitBounded(tool, 120);
        holder.exec("rollback");
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        const std::string output = readFile("output.txt");
        EXPECT_NE(WEXITSTATUS(status), 0) << output;

        const std::size_t journalAt = output.find("\"undoFile\":\"");
        ASSERT_NE(journalAt, std::string::npos) << output;
        const std::string journal = output.substr(journalAt + 12, output.find('"', journalAt + 12) - journalAt - 12);
        const JournaledRows journaled = journaledRows(journal);
        EXPECT_FALSE(journaled.unanswered.empty());
        const auto rowsChanged = output.find("\"rowsChanged\":");
        ASSERT_NE(rowsChanged, std::string::npos) << output;
        EXPECT_EQ(std::stoul(output.substr(rowsChanged + 14)), journaled.saved.size()) << output;
        if (!c.reportReplaced) {
            EXPECT_EQ(WEXITSTATUS(status), 3) << output;
            const LoggedPaths paths = loggedPaths(readFile("StripPath.txt"));
            std::vector<int> unknown = paths.unknown;
            std::sort(unknown.begin(), unknown.end());
            EXPECT_EQ(journaled.unanswered, unknown);
            EXPECT_EQ(journaled.saved, paths.changed());
        }
        // Every change the journal keeps as saved is in the database; any other stripped row is an
        // unanswered one.
        const std::vector<int> stripped = strippedPaths(db);
        std::vector<int> savedOrUnknown = journaled.saved;
        savedOrUnknown.insert(savedOrUnknown.end(), journaled.unanswered.begin(), journaled.unanswered.end());
        std::sort(savedOrUnknown.begin(), savedOrUnknown.end());
        EXPECT_TRUE(std::includes(stripped.begin(), stripped.end(), journaled.saved.begin(), journaled.saved.end()));
        EXPECT_TRUE(std::includes(savedOrUnknown.begin(), savedOrUnknown.end(), stripped.begin(), stripped.end()));
        ASSERT_EQ(db.applyWithClient(journal), 0);
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// The runner killed while one of its statements waits on a row another session holds: the server keeps
// that statement waiting, and would run it once the lock goes. An undo asked for while the run still
// goes is refused; after the kill, the undo ends the run's sessions first, so that the waiting statement
// never runs, and the database is given back whole.
TEST(RunnerTest, UndoOfARunKilledMidWaitEndsWhatTheServerStillHadOfIt)
{
    const int rows = 300;
    TestDatabase db;
    db.exec(prefixedAttachments(rows));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    OtherSession holder(db);
    holdRow(holder, 150);
    pid_t tool = -1;
    if (startToolUntilRunning(tool, {"clean-paths"}, "output.txt", db, "Update AttchList %AttchSeq = 150 and%").empty())
        return;
    std::string journal;
    for (const auto& entry : std::filesystem::directory_iterator("undo"))
        journal = "undo/" + entry.path().filename().string();
    ASSERT_FALSE(journal.empty());

    const RunResult whileItGoes = runTool("undo " + journal);
    EXPECT_EQ(whileItGoes.status, 4) << whileItGoes.output;
    EXPECT_NE(whileItGoes.output.find("is the journal of a run that is still going"), std::string::npos)
        << whileItGoes.output;

    ASSERT_EQ(::kill(tool, SIGKILL), 0);
    ::waitpid(tool, nullptr, 0);
    ASSERT_NE(sessionRunning(db, "Update AttchList %AttchSeq = 150 and%"), "<null>")
        << "the server let go of the statement by itself";
    // The undo's own statement for the locked row waits on the holder too: it goes on once the holder
    // lets go, which it does once the run's statements are gone from the server.
    const pid_t undo = startTool({"undo", journal}, "undo.txt");
    ASSERT_GT(undo, 0);
    const bool runGone = waitFor(
        [&] {
            return db.scalar("select count(*) from information_schema.PROCESSLIST where db = '" + db.name() +
                             "' and info like 'Update AttchList%'") == "0";
        },
        std::chrono::seconds(40), "the run's statements to leave the server");
    holder.exec("rollback");
    const int status = waitBounded(undo, 120);
    const std::string output = readFile("undo.txt");
    EXPECT_TRUE(runGone) << output;
    ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
    EXPECT_TRUE(WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 1) << output;
    EXPECT_NE(output.find("of its sessions were still on the server: they were ended before the undo"),
              std::string::npos)
        << output;
    // Nothing of the run came after the undo: every path is as it was.
    EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath not like 'C:%'"), "0") << output;
    EXPECT_TRUE(changedTablesText(db) == before);
}

// SIGINT (Ctrl-C) or SIGTERM while an undo waits on a row another session holds: the undo ends at once
// with the status a shell gives the signal, says on standard output that nothing was taken back (its
// transaction was rolled back) and on standard error why, and logs the undo as stopped, as a stopped run
// is: the database stays as the run left it, and the journal can be applied again.
TEST(RunnerTest, SignalStopsAnUndoAndSaysWhatStands)
{
    for (const int signal : {SIGINT, SIGTERM}) {
        SCOPED_TRACE(signal == SIGINT ? "SIGINT" : "SIGTERM");
        TestDatabase db;
        db.exec(prefixedAttachments(300));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const RunResult run = runTool("clean-paths");
        ASSERT_EQ(run.status, 0) << run.output;
        const std::size_t journalAt = run.output.find("Undo journal: ");
        ASSERT_NE(journalAt, std::string::npos) << run.output;
        const std::string journal =
            run.output.substr(journalAt + 14, run.output.find('\n', journalAt) - journalAt - 14);
        const std::string afterRun = changedTablesText(db);
        OtherSession holder(db);
        holdRow(holder, 150);
        // Its statement for row 150 waits on the holder's lock; "150" is X'313530' in the address.
        pid_t undo = -1;
        if (startToolUntilRunning(undo, {"undo", journal}, "undo.txt", db, "UPDATE `AttchList`%X''313530''%").empty())
            return;
        ASSERT_EQ(::kill(undo, signal), 0);
        const int status = waitBounded(undo, 40);
        holder.exec("rollback");
        ASSERT_TRUE(WIFEXITED(status)) << "wait status " << status;
        EXPECT_EQ(WEXITSTATUS(status), 128 + signal);
        EXPECT_EQ(readFile("undo.txt"),
                  "Stopped as asked: nothing was taken back (the undo's transaction was rolled back); " + journal +
                      " can be applied again\ntessarine-run: Interrupted by " +
                      (signal == SIGINT ? "SIGINT" : "SIGTERM") + ": the run was stopped before its end.\n");
        EXPECT_EQ(changedTablesText(db), afterRun);
        const std::string log = readFile("tessarine.log");
        EXPECT_EQ(occurrences(log, "\toperation=undo\t"), 1u) << log;
        EXPECT_NE(log.find("\tundo=" + journal + "\t"), std::string::npos) << log;
        EXPECT_NE(log.find("\toutcome=stopped as asked\n"), std::string::npos) << log;

        const RunResult again = runTool("undo " + journal);
        EXPECT_EQ(again.status, 0) << again.output;
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// The objects of a JSON array's text, each whole (braces inside strings do not count).
std::vector<std::string> jsonObjects(const std::string& array)
{
    std::vector<std::string> objects;
    int depth = 0;
    bool inString = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < array.size(); ++i) {
        const char c = array[i];
        if (inString) {
            if (c == '\\')
                ++i;
            else if (c == '"')
                inString = false;
        } else if (c == '"') {
            inString = true;
        } else if (c == '{' && depth++ == 0) {
            start = i;
        } else if (c == '}' && --depth == 0) {
            objects.push_back(array.substr(start, i - start + 1));
        }
    }
    return objects;
}

// tessarine-run check previews every operation: each element of its JSON equals the operation's own
// --dry-run (--fix where FIX ITEMS decides) --json, but for the seconds it took; its table names each
// operation with what it found; the database and every real report stay as they were; the run log holds
// one line for the check.
TEST(RunnerTest, CheckEqualsEveryPreviewAndChangesNothing)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    for (const OperationInfo& op : operations())
        if (*op.report)
            writeFile(op.report, std::string("a real run's report\r\n"));
    // Without <regex>: GCC 12 warns inside it in the sanitizer build.
    const auto withoutSeconds = [](std::string json) {
        const std::string key = ",\"seconds\":";
        for (std::size_t at = json.find(key); at != std::string::npos; at = json.find(key, at)) {
            const std::size_t end = json.find_first_not_of("0123456789.", at + key.size());
            json.erase(at, (end == std::string::npos ? json.size() : end) - at);
        }
        return json;
    };

    const RunResult check = runTool("check --json");
    ASSERT_EQ(check.status, 0) << check.output;
    const std::size_t array = check.output.find("\"operations\":[");
    ASSERT_NE(array, std::string::npos) << check.output;
    EXPECT_TRUE(check.output.starts_with("{\"operation\":\"check\",")) << check.output;
    const std::vector<std::string> parts = jsonObjects(check.output.substr(array + 13));
    ASSERT_EQ(parts.size(), operations().size()) << check.output;
    const std::string log = readFile("tessarine.log");
    EXPECT_EQ(occurrences(log, "\n"), 1u) << log;
    EXPECT_NE(log.find("\toperation=check\tpreview=yes\t"), std::string::npos) << log;
    for (std::size_t i = 0; i < parts.size(); ++i) {
        const OperationInfo& op = operations()[i];
        SCOPED_TRACE(op.name);
        EXPECT_NE(log.find(std::string(op.name) + ": "), std::string::npos) << log;
        const RunResult alone = runTool(std::string(op.name) + " --dry-run --json" + (op.fixApplies ? " --fix" : ""));
        ASSERT_EQ(alone.status, 0) << alone.output;
        std::string single = alone.output;
        while (!single.empty() && single.back() == '\n')
            single.pop_back();
        EXPECT_EQ(withoutSeconds(parts[i]), withoutSeconds(single));
        EXPECT_NE(parts[i].find("\"found\":"), std::string::npos);
    }
    EXPECT_EQ(changedTablesText(db), before);
    for (const OperationInfo& op : operations()) {
        if (*op.report) {
            EXPECT_EQ(readFile(op.report), "a real run's report\r\n") << op.report;
        }
    }

    const RunResult table = runTool("check");
    ASSERT_EQ(table.status, 0) << table.output;
    EXPECT_TRUE(table.output.starts_with("Operation ")) << table.output;
    for (const OperationInfo& op : operations())
        EXPECT_NE(table.output.find(std::string("\n") + op.caption + "  "), std::string::npos) << table.output;
    EXPECT_NE(table.output.find(" paths with the legacy prefix "), std::string::npos) << table.output;
    EXPECT_EQ(changedTablesText(db), before);
}

TEST_P(RunnerOperationTest, SameReportAndDatabaseAsTheOperationRunInProcess)
{
    const OperationInfo& op = *GetParam().op;
    const std::string& arguments = GetParam().arguments;
    const bool fix = arguments.starts_with("--fix");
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
    RunSummary summary;
    runOperation(op, host, RunOptions{}, summary);
    const std::string hostReport = *op.report ? readFile(op.report) : "";

    EXPECT_EQ(toolReport, hostReport);
    EXPECT_EQ(changedTablesText(viaTool), changedTablesText(inProcess));
    // Off a terminal no status text reaches the output, only the summary: the rows changed (what an
    // audit found), the report and the undo journal, by their absolute paths. A run that cannot change
    // data keeps none.
    const bool mayChange = op.writes && (fix || !op.fixApplies);
    std::string expectedOutput;
    if (mayChange)
        expectedOutput += "Done: " + std::to_string(summary.changed) + " rows changed, " +
                          std::to_string(summary.leftAlone) + " left alone\n";
    else
        expectedOutput += "Done: " + summary.found.value().text + "\n";
    if (*op.report)
        expectedOutput += "Report: " + (toolFolder.path() / op.report).string() + "\n";
    if (mayChange)
        expectedOutput += "Undo journal: " + (toolFolder.path() / "undo" / op.name).string() + "-";
    EXPECT_EQ(r.output.substr(0, expectedOutput.size()), expectedOutput);
    EXPECT_TRUE(mayChange ? r.output.ends_with(".sql\n") : r.output == expectedOutput) << r.output;
    EXPECT_EQ(std::filesystem::exists(toolFolder.path() / "undo"), mayChange);
    if (mayChange) {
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

// A preview, the run itself and its undo, all from the command line.
TEST(RunnerTest, PreviewRunAndUndoFromTheCommandLine)
{
    TestDatabase db;
    fillSampleFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());

    const RunResult preview = runTool("clean-paths --dry-run");
    ASSERT_EQ(preview.status, 0) << preview.output;
    const std::string previewReport = readFile("StripPath.preview.txt");
    EXPECT_FALSE(std::filesystem::exists("StripPath.txt"));
    EXPECT_EQ(changedTablesText(db), before);
    EXPECT_FALSE(std::filesystem::exists("undo"));
    const std::size_t at = preview.output.find("Preview: ");
    ASSERT_NE(at, std::string::npos) << preview.output;
    const std::string wouldChange = preview.output.substr(at + 9, preview.output.find(' ', at + 9) - at - 9);
    EXPECT_EQ(preview.output.substr(at), "Preview: " + wouldChange + " rows would change, 0 left alone\nReport: " +
                                             (folder.path() / "StripPath.preview.txt").string() + "\n");

    // An audit's preview says what its report holds, as the audit does; a run log line says it too.
    const RunResult audit = runTool("invoice-profiles --dry-run");
    EXPECT_EQ(audit.status, 0) << audit.output;
    const std::string scans = readFile("MissingInvCodes.preview.Text");
    std::int64_t pairs = 0, scansWithPairs = 0;
    for (const std::string& line : reportLines(scans))
        if (const auto trailer = line.find(" found missing"); trailer != std::string::npos) {
            const std::int64_t n = std::stoll(line.substr(line.rfind(' ', trailer - 1) + 1));
            pairs += n;
            scansWithPairs += n > 0;
        }
    EXPECT_EQ(audit.output, "Preview: " + std::to_string(pairs) + " codes without a lookup row in " +
                                std::to_string(scansWithPairs) +
                                " scans\nReport: " + (folder.path() / "MissingInvCodes.preview.Text").string() + "\n");
    EXPECT_NE(readFile("tessarine.log").find("\tfound=" + std::to_string(pairs) + " codes without a lookup row"),
              std::string::npos);

    const RunResult run = runTool("clean-paths");
    ASSERT_EQ(run.status, 0) << run.output;
    EXPECT_EQ(readFile("StripPath.txt"), previewReport);
    EXPECT_NE(run.output.find("Done: " + wouldChange + " rows changed, 0 left alone\n"), std::string::npos)
        << run.output;
    const std::size_t journalAt = run.output.find("Undo journal: ");
    ASSERT_NE(journalAt, std::string::npos) << run.output;
    const std::string journal = run.output.substr(journalAt + 14, run.output.find('\n', journalAt) - journalAt - 14);
    EXPECT_NE(changedTablesText(db), before);

    const RunResult undo = runTool("undo " + journal);
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(undo.output, "Restored " + wouldChange + " rows from " + journal + "\n");
    EXPECT_EQ(changedTablesText(db), before);
    // A second time the run log says it was undone already: refused, as the window refuses it.
    const RunResult again = runTool("undo " + journal);
    EXPECT_EQ(again.status, 4);
    EXPECT_NE(again.output.find("tessarine-run: " + journal + ": Undone already, at "), std::string::npos)
        << again.output;
    EXPECT_EQ(changedTablesText(db), before);

    const std::string log = readFile("tessarine.log");
    EXPECT_EQ(occurrences(log, "\toperation=clean-paths\t"), 2u) << log;
    // Both undos are runs too: the first restored every row, the second was refused.
    const std::string server = "\tserver=" + serverText(db);
    EXPECT_EQ(occurrences(log, "\toperation=undo\tpreview=no\tchanged=" + wouldChange +
                                   "\tleft-alone=0\treport=\tundo=" + journal + server + "\toutcome=done\n"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "\toperation=undo\tpreview=no\tchanged=0\tleft-alone=0\treport=\tundo=" + journal +
                                   "\tserver=\toutcome=error: " + journal + ": Undone already, at "),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, "\tpreview=yes\tchanged=" + wouldChange + "\t"), 1u) << log;
    const std::string journalInLog = "undo/" + std::filesystem::path(journal).filename().string();
    EXPECT_EQ(occurrences(log, "\tundo=" + journalInLog + server + "\tfound=" + wouldChange +
                                   " paths with the legacy prefix\toutcome=done\n"),
              1u)
        << log;
    EXPECT_EQ(occurrences(log, TestDatabase::password()), 0u);
}

// Killed with SIGKILL in the middle of Clean Paths, the tool leaves its journal unfinished: the
// mariadb client refuses it, and tessarine-run undo applies it from its last statement to its first
// and gives back every row the run changed.
TEST(RunnerTest, KilledRunIsTakenBackByItsUnfinishedJournal)
{
    TestDatabase db;
    db.exec(prefixedAttachments(60000));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const pid_t tool = startTool({"clean-paths"}, "output.txt");
    ASSERT_GT(tool, 0);
    ASSERT_TRUE(waitUntilLogged(tool, 200));
    ASSERT_EQ(::kill(tool, SIGKILL), 0);
    waitBounded(tool, 60);
    ASSERT_NE(changedTablesText(db), before);

    std::vector<std::string> journals;
    for (const auto& entry : std::filesystem::directory_iterator("undo"))
        journals.push_back("undo/" + entry.path().filename().string());
    ASSERT_EQ(journals.size(), 1u);
    EXPECT_NE(db.applyWithClient(journals[0]), 0) << "the mariadb client must refuse an unfinished journal";

    // The changes in flight when the run was killed (sent without waiting, up to the pipeline's depth on
    // each connection) may never have been made: the undo says how many, and of them how many were
    // never made (their rows hold what they held before the run). Those are no conflict: no row is
    // left as it is, and the status is 0.
    const RunResult undo = runTool("undo " + journals[0]);
    EXPECT_TRUE(undo.output.starts_with(journals[0] + " is the journal of a run that was cut off")) << undo.output;
    const auto countBefore = [&](const std::string& words) -> std::size_t {
        const std::size_t said = undo.output.find(words);
        return said == std::string::npos ? 0 : std::stoul(undo.output.substr(undo.output.rfind('\n', said) + 1));
    };
    const std::size_t inFlight = countBefore(" of its statements take back changes whose answer never came");
    const std::size_t neverMade = countBefore(" of those changes were never made");
    EXPECT_EQ(occurrences(undo.output, ": left as it is\n"), 0u) << undo.output;
    EXPECT_LE(neverMade, inFlight) << undo.output;
    EXPECT_LE(inFlight, static_cast<std::size_t>(defaultPipeline * defaultConnections) + 1) << undo.output;
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(changedTablesText(db), before);
}
