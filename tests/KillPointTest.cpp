// The runner killed (SIGKILL) or failed (ENOSPC) at each write, truncation, copy and rename it makes,
// in a pipelined Clean Paths run whose answers call for lines in the middle of the report: rows another
// session changed after the read (their statements match nothing) and a row a trigger refuses.
// Whatever instant the process dies or fails at, every change the database holds has its lines in the
// report, the report ends with a whole line, and the journal takes back exactly the changes made.
#include "support/Command.h"
#include "support/CuttingProxy.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/IniLines.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

using namespace tess::test;

namespace {

constexpr int rows = 40;
constexpr int refusedRow = 30;
constexpr int otherWritersRows[] = {20, 21, 22, 23};
// The other session acts as the runner sends the update of this row: after the read, before the
// updates of its rows.
constexpr int otherWriterActsAt = 12;

struct Outcome {
    int status;
    std::string output;
};

Outcome shell(const std::string& command)
{
    const CommandOutput run = runCommand("timeout --kill-after=5 120 " + command + " 2>&1 </dev/null");
    const int status = run.waitStatus;
    return {WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status), run.output};
}

// The syscalls a fault is put on, and how often a run that meets none makes each.
const char* const syscalls[] = {"write", "ftruncate", "copy_file_range", "rename", "fsync"};

void fill(TestDatabase& db)
{
    db.exec(prefixedAttachments(rows));
    db.exec("create trigger refuse before update on AttchList for each row if OLD.AttchSeq = " +
            std::to_string(refusedRow) + " then signal sqlstate '45000' set message_text = 'refused'; end if");
}

std::string otherWritersChange()
{
    std::string list;
    for (const int row : otherWritersRows)
        list += (list.empty() ? "" : ", ") + std::to_string(row);
    return "update AttchList set FilePath = concat('C:\\\\OBRENA\\\\theirs', AttchSeq) where AttchSeq in (" + list +
           ")";
}

// Runs Clean Paths through a proxy at whose update of row otherWriterActsAt another session changes its
// rows; `strace` holds the runner's fault, if any.
Outcome runCleanPaths(TestDatabase& db, const std::string& strace, int limit, int connections)
{
    OtherSession other(db);
    CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), limit, CuttingProxy::Fault::Call,
                       [&] { other.exec(otherWritersChange()); });
    writeFile("utility.ini",
              db.ini(iniLine("Compress", "no") + pipelineIni(8) + iniLine("Connections", connections), proxy.port()));
    return shell(strace + " " TESS_RUN_BINARY " clean-paths");
}

// How many times a run without a fault calls each syscall, from strace's count: rows of
// "% time, seconds, usecs/call, calls, [errors,] syscall". Read without <regex>, which GCC 12
// warns inside in the sanitizer build.
std::map<std::string, int> syscallCounts(const std::string& summary)
{
    const auto isNumber = [](const std::string& word, const char* digits) {
        return !word.empty() && word.find_first_not_of(digits) == std::string::npos;
    };
    std::map<std::string, int> counts;
    std::istringstream lines(summary);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream row(line);
        std::vector<std::string> words;
        for (std::string word; row >> word;)
            words.push_back(word);
        if (words.size() < 5 || words.size() > 6)
            continue;
        const std::string& name = words.back();
        bool numbers = isNumber(words[0], "0123456789.") && isNumber(words[1], "0123456789.");
        for (std::size_t i = 2; i + 1 < words.size(); ++i)
            numbers = numbers && isNumber(words[i], "0123456789");
        if (numbers && name.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789_") == std::string::npos)
            counts[name] = std::stoi(words[3]);
    }
    return counts;
}

std::string traced()
{
    std::string list;
    for (const char* name : syscalls)
        list += (list.empty() ? "" : ",") + std::string(name);
    return list;
}

// The journal the run left, if any: the finished one, else the unfinished one.
std::string journalOf()
{
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("undo", error))
        if (entry.path().extension() == ".sql")
            return entry.path().string();
    return {};
}

void checkAgreement(TestDatabase& db, const std::string& fault)
{
    SCOPED_TRACE(fault);
    const std::string report = std::filesystem::exists("StripPath.txt") ? readFile("StripPath.txt") : "";
    EXPECT_TRUE(report.empty() || report.ends_with("\r\n")) << report;
    const auto lines = reportLines(report);
    const auto hasLine = [&](const std::string& start) {
        return std::any_of(lines.begin(), lines.end(),
                           [&](const std::string& line) { return line.starts_with(start); });
    };
    // Every row the database shows stripped has its lines.
    std::int64_t stripped = 0;
    for (const auto& row : db.rows("select AttchSeq, FilePath from AttchList order by AttchSeq")) {
        const std::string seq = *row[0];
        if (row[1]->starts_with("C:\\OBRENA"))
            continue;
        ++stripped;
        EXPECT_TRUE(hasLine(" was C:\\OBRENA\\doc" + seq + ".pdf")) << "row " << seq << "\n" << report;
        EXPECT_TRUE(hasLine("=== 01:C" + seq + ":P" + seq + ":" + seq)) << "row " << seq << "\n" << report;
        EXPECT_TRUE(hasLine("Update AttchList set FilePath = '\\\\doc" + seq + ".pdf' where")) << "row " << seq;
    }
    // The journal takes back exactly those: afterwards only the other session's change is left.
    const std::string journal = journalOf();
    if (journal.empty()) {
        EXPECT_EQ(stripped, 0);
        return;
    }
    writeFile("utility.ini", db.ini());
    const Outcome undo = shell(TESS_RUN_BINARY " undo " + journal);
    EXPECT_TRUE(undo.status == 0 || undo.status == 1) << undo.output;
    for (const auto& row : db.rows("select AttchSeq, FilePath from AttchList order by AttchSeq")) {
        const std::string seq = *row[0];
        EXPECT_TRUE(*row[1] == "C:\\OBRENA\\doc" + seq + ".pdf" || *row[1] == "C:\\OBRENA\\theirs" + seq)
            << "row " << seq << " holds " << *row[1] << " after the undo\n"
            << undo.output;
    }
}

} // namespace

// One connection, and eight (the default) over which the statements spread: their answers come in any order.
class KillPointTest : public ::testing::TestWithParam<int> {};

TEST_P(KillPointTest, ReportJournalAndDatabaseAgreeWhereverTheRunnerDies)
{
    const int connections = GetParam();
    // Where the other session acts, and how often a run that meets no fault makes each call.
    int limit = 0;
    std::map<std::string, int> counts;
    {
        TestDatabase db;
        fill(db);
        TempWorkingFolder folder;
        {
            CuttingProxy proxy(TestDatabase::host(), TestDatabase::port(), INT_MAX);
            writeFile("utility.ini",
                      db.ini(iniLine("Compress", "no") + pipelineIni(8) + oneConnectionIni(), proxy.port()));
            shell(TESS_RUN_BINARY " clean-paths");
            const auto forwarded = proxy.forwarded();
            const auto at = std::find_if(forwarded.begin(), forwarded.end(), [](const std::string& statement) {
                return statement.find("AttchSeq = " + std::to_string(otherWriterActsAt) + " and") != std::string::npos;
            });
            ASSERT_NE(at, forwarded.end());
            limit = static_cast<int>(at - forwarded.begin());
        }
    }
    {
        TestDatabase db;
        fill(db);
        TempWorkingFolder folder;
        const Outcome counted =
            runCleanPaths(db, "strace -f -qq -c -o strace.txt -e trace=" + traced(), limit, connections);
        ASSERT_EQ(counted.status, 1) << counted.output; // the refused row
        counts = syscallCounts(readFile("strace.txt"));
        ASSERT_GT(counts["write"], rows) << readFile("strace.txt");
        EXPECT_GT(counts["rename"], 1) << readFile("strace.txt"); // lines put in place, the journal finished
        // The run as it ends without a fault: the answers' lines are in place.
        const std::string report = readFile("StripPath.txt");
        EXPECT_NE(report.find("NOT UPDATED: 0 rows matched"), std::string::npos) << report;
        EXPECT_NE(report.find("** NOT SAVED: the server refused the change above (refused)"), std::string::npos);
        checkAgreement(db, "no fault");
    }
    for (const char* syscall : syscalls) {
        for (int n = 1; n <= counts[syscall]; ++n) {
            for (const char* fault : {"signal=SIGKILL", "error=ENOSPC"}) {
                const std::string inject = std::string(syscall) + ":" + fault + ":when=" + std::to_string(n);
                TestDatabase db;
                fill(db);
                TempWorkingFolder folder;
                const Outcome run = runCleanPaths(
                    db, "strace -f -qq -o /dev/null -e trace=" + traced() + " -e inject=" + inject, limit, connections);
                EXPECT_NE(run.status, 0) << inject << "\n" << run.output;
                checkAgreement(db, inject);
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Connections, KillPointTest, ::testing::Values(1, 8),
                         [](const ::testing::TestParamInfo<int>& param) {
                             return std::to_string(param.param) + (param.param == 1 ? "Connection" : "Connections");
                         });
