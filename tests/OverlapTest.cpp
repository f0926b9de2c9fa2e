// Two runs, two undos, or a run and an undo on the same tables at once, from two folders or from the
// runner and a run in this process (as the window runs it): the second is refused, naming the first,
// and the data is what one of them alone leaves.
#include "ops/Operations.h"
#include "run/Run.h"
#include "run/TableLock.h"
#include "support/Command.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "support/Wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <linux/fs.h>
#include <numeric>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace tess;
using namespace tess::test;

namespace {

constexpr int rows = 300;
// The row another session holds locked, on which a run's or an undo's statement waits.
constexpr const char* heldRow = "AgyCode = '01' and CltNum = 'C150' and PolNum = 'P150' and AttchSeq = 150";

// Starts tessarine-run with `arguments` in the working folder, its standard output and error into
// `output`; -1 when it cannot start.
pid_t startTool(std::vector<std::string> arguments, const std::string& output)
{
    posix_spawn_file_actions_t files;
    posix_spawn_file_actions_init(&files);
    posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&files, 1, 2);
    arguments.insert(arguments.begin(), TESS_RUN_BINARY);
    std::vector<char*> argv;
    for (std::string& a : arguments)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, TESS_RUN_BINARY, &files, nullptr, argv.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&files);
    return pid;
}

// The exit status of the process once it ends; -1, the process killed and the test failed, when it
// has not ended within `seconds`.
int exitStatusOf(pid_t pid, int seconds)
{
    int status = 0;
    if (!waitFor([&] { return ::waitpid(pid, &status, WNOHANG) != 0; }, std::chrono::seconds(seconds),
                 "tessarine-run to end")) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
        return -1;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

struct ToolRun {
    int status;
    std::string output;
};

ToolRun runTool(const std::vector<std::string>& arguments)
{
    const pid_t pid = startTool(arguments, "second.txt");
    const int status = pid > 0 ? exitStatusOf(pid, 300) : -1;
    return {status, readFile("second.txt")};
}

// Whether a change of the tool is on the server: its tables are locked then, and it cannot end before
// the held row is let go.
bool changeOnTheServer(TestDatabase& db)
{
    return db.scalar("select count(*) from information_schema.PROCESSLIST where db = '" + db.name() +
                     "' and command = 'Query' and info like 'update%AttchList%'") != "0";
}

// Waits until a change of the tool started as `pid` is on the server (seen once is enough: it holds the
// tables then, and cannot end before the held row is let go); false, the tool killed and the test failed
// with its output, when it ends first.
bool untilItWaits(TestDatabase& db, pid_t pid, const std::string& output)
{
    bool seen = false;
    int status = 0;
    pid_t ended = 0;
    waitFor([&] { return (seen = changeOnTheServer(db)) || (ended = ::waitpid(pid, &status, WNOHANG)) != 0; },
            std::chrono::seconds(120), "a change of the tool on the server");
    if (seen)
        return true;
    if (ended == 0) {
        ::kill(pid, SIGKILL);
        ::waitpid(pid, &status, 0);
    }
    ADD_FAILURE() << "the tool made no change (wait status " << status << "): " << readFile(output);
    return false;
}

std::string journalIn(const std::string& folder)
{
    std::string journal;
    for (const auto& entry : std::filesystem::directory_iterator(folder + "/undo"))
        journal = "undo/" + entry.path().filename().string();
    return journal;
}

bool refusedNaming(const std::string& output, const std::string& database, const std::string& holder)
{
    return output.find("The table AttchList of the database " + database + " is in use by " + holder + " from ") !=
               std::string::npos &&
           output.find(" since ") != std::string::npos &&
           output.find("waited " + std::to_string(TableLock::patience.count()) +
                       " s for it. Try again once that has ended. Nothing was changed.") != std::string::npos;
}

std::vector<int> allRows()
{
    std::vector<int> all(rows);
    std::iota(all.begin(), all.end(), 1);
    return all;
}

} // namespace

// Two Clean Paths runs on one database from two folders, with each connection setting: while the first
// goes (one of its statements waits on a row another session holds), the second waits, then is refused
// naming the first, before it makes a journal or changes a row. A run in this process, as the window
// runs it, is refused alike. The first's changes are all there are, and its journal takes them back.
TEST(OverlapTest, SecondRunOfARepairIsRefusedWhileTheFirstGoes)
{
    for (const std::vector<std::string>& connections : {std::vector<std::string>{}, {"--connections", "1"}}) {
        SCOPED_TRACE(connections.empty() ? "default connections" : "one connection");
        TestDatabase db;
        db.exec(prefixedAttachments(rows));
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        std::filesystem::create_directory("other");
        writeFile("other/utility.ini", db.ini());
        OtherSession holder(db);
        holder.exec("start transaction");
        holder.exec(std::string("select * from AttchList where ") + heldRow + " for update");

        std::vector<std::string> first{"clean-paths"};
        first.insert(first.end(), connections.begin(), connections.end());
        const pid_t tool = startTool(first, "first.txt");
        ASSERT_GT(tool, 0);
        if (!untilItWaits(db, tool, "first.txt"))
            return;

        std::vector<std::string> second{"-C", "other", "clean-paths"};
        second.insert(second.end(), connections.begin(), connections.end());
        const ToolRun refused = runTool(second);
        EXPECT_EQ(refused.status, 1) << refused.output;
        EXPECT_TRUE(refusedNaming(refused.output, db.name(), "a run of clean-paths")) << refused.output;
        EXPECT_FALSE(std::filesystem::exists("other/undo")) << refused.output;
        EXPECT_FALSE(std::filesystem::exists("other/StripPath.txt")) << refused.output;

        TestHost host(db.ini());
        RunSummary summary;
        const std::string error = errorOf([&] { runOperation(*findOperation("clean-paths"), host, {}, summary); });
        EXPECT_TRUE(refusedNaming(error, db.name(), "a run of clean-paths")) << error;
        EXPECT_EQ(summary.undoFile, "");
        EXPECT_EQ(summary.changed, 0);

        holder.exec("rollback");
        EXPECT_EQ(exitStatusOf(tool, 300), 0) << readFile("first.txt");
        EXPECT_EQ(strippedPaths(db), allRows());
        ASSERT_EQ(db.applyWithClient(journalIn(".")), 0);
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// Two undos of one journal at once, the first waiting on a row another session holds: the second is
// refused at once, and a run of the same repair meanwhile is refused naming the undo. The first
// restores every row, once; an undo after it finds the journal undone already.
TEST(OverlapTest, SecondUndoOfAJournalIsRefusedWhileTheFirstGoes)
{
    TestDatabase db;
    db.exec(prefixedAttachments(rows));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    ASSERT_EQ(runTool({"clean-paths"}).status, 0) << readFile("second.txt");
    const std::string journal = journalIn(".");
    const std::string changed = changedTablesText(db);

    OtherSession holder(db);
    holder.exec("start transaction");
    holder.exec(std::string("select * from AttchList where ") + heldRow + " for update");
    const pid_t undo = startTool({"undo", journal}, "first.txt");
    ASSERT_GT(undo, 0);
    if (!untilItWaits(db, undo, "first.txt"))
        return;

    const ToolRun second = runTool({"undo", journal});
    EXPECT_EQ(second.status, 4) << second.output;
    EXPECT_NE(second.output.find(journal + " is being applied by another undo: its run is taken back once. Nothing "
                                           "was applied."),
              std::string::npos)
        << second.output;
    const ToolRun run = runTool({"clean-paths"});
    EXPECT_EQ(run.status, 1) << run.output;
    EXPECT_TRUE(refusedNaming(run.output, db.name(), "an undo of the tool")) << run.output;
    EXPECT_EQ(changedTablesText(db), changed);

    holder.exec("rollback");
    const int status = exitStatusOf(undo, 300);
    EXPECT_EQ(status, 0) << readFile("first.txt");
    EXPECT_NE(readFile("first.txt").find("Restored " + std::to_string(rows) + " rows"), std::string::npos)
        << readFile("first.txt");
    EXPECT_EQ(changedTablesText(db), before);
    const ToolRun again = runTool({"undo", journal});
    EXPECT_EQ(again.status, 4) << again.output;
    EXPECT_NE(again.output.find("Undone already"), std::string::npos) << again.output;
    EXPECT_EQ(changedTablesText(db), before);
}

namespace {

// Sets or clears the immutable flag of a file (which stops root too); false when the file system or
// the process may not.
bool setImmutable(const std::string& path, bool on)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    int flags = 0;
    bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (done) {
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return done;
}

} // namespace

// A run log that cannot be written (the folder read-only to the operator; here a log that root may not
// change either): an undo could not record that it ran, and the next undo would apply the journal
// again. Each undo is refused before it changes anything; once the log can be written, one undo
// applies it and the next is refused as undone already.
TEST(OverlapTest, UndoThatCannotRecordThatItRanChangesNothing)
{
    TestDatabase db;
    db.exec(prefixedAttachments(rows));
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    ASSERT_EQ(runTool({"clean-paths"}).status, 0) << readFile("second.txt");
    const std::string journal = journalIn(".");
    const std::string changed = changedTablesText(db);
    const std::string log = readFile("tessarine.log");
    if (!setImmutable("tessarine.log", true))
        GTEST_SKIP() << "the file system or this process cannot make a file immutable";
    for (int attempt = 0; attempt < 2; ++attempt) {
        const ToolRun undo = runTool({"undo", journal});
        EXPECT_EQ(undo.status, 4) << undo.output;
        EXPECT_NE(undo.output.find("The run log cannot be written (tessarine.log: Operation not permitted), so the "
                                   "undo of " +
                                   journal +
                                   " could not record that it ran, and a later undo would apply it again. "
                                   "Nothing was applied."),
                  std::string::npos)
            << undo.output;
        EXPECT_EQ(changedTablesText(db), changed);
    }
    ASSERT_TRUE(setImmutable("tessarine.log", false));
    EXPECT_EQ(readFile("tessarine.log"), log);
    const ToolRun undo = runTool({"undo", journal});
    EXPECT_EQ(undo.status, 0) << undo.output;
    EXPECT_EQ(changedTablesText(db), before);
    const ToolRun again = runTool({"undo", journal});
    EXPECT_EQ(again.status, 4) << again.output;
    EXPECT_EQ(changedTablesText(db), before);
}

// Every operation that may change data can be named as a table's holder.
TEST(OverlapTest, EveryWritingOperationIsAKnownHolder)
{
    const auto holders = tableLockHolders();
    for (const OperationInfo* op : writingOperations())
        EXPECT_NE(std::find(holders.begin(), holders.end(), std::string_view(op->name)), holders.end()) << op->name;
}
