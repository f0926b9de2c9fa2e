// What stands at the names of the files the tool opens, and what the server takes, never hangs or cuts
// a run: a named pipe, a folder or a symbolic link at utility.ini, the run log, the report, the undo
// folder, a journal or an undo's record is refused or named at once; a row whose statement (or undo
// statement) is larger than max_allowed_packet is left alone with a line saying why; an undo goes on
// after what the record of an undo cut off part-way counts. Each through tessarine-run as a script runs
// it: the database afterwards, the exit status and the message.
#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "support/Command.h"
#include "support/Files.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "text/RegularFile.h"
#include "text/TextHelpers.h"

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <sys/stat.h>

using namespace tess;
using namespace tess::test;

namespace {

using RunResult = ProgramRun;

// Bounded, so that a run that hangs on a file fails this test instead of stalling the suite.
RunResult runTool(const std::string& arguments)
{
    return runBounded(TESS_RUN_BINARY " " + arguments, 120);
}

// The journal a run kept, as the runner names it (absolute).
std::string journalOf(const RunResult& run)
{
    const std::size_t at = run.output.find("Undo journal: ");
    if (at == std::string::npos) {
        ADD_FAILURE() << "no undo journal: " << run.output << run.errors;
        return {};
    }
    return run.output.substr(at + 14, run.output.find('\n', at) - at - 14);
}

void makeFifo(const std::string& path)
{
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
}

} // namespace

// Each file the tool opens by name, with a named pipe, a folder or a symbolic link in its place. None
// keeps the tool waiting. utility.ini may be a link (only read; settings kept elsewhere); a run log that
// cannot be written is named in a warning after the run's summary, and the run's changes stand; a report,
// the undo folder, a journal, an undo's record and the run log an undo reads are refused before anything
// changes (status 3 for the settings, 4 for the other files).
TEST(FilesTheToolOpens, NoneHangsAndEachIsRefusedOrNamed)
{
    enum class Database { Unchanged, Changed, AsAfterTheRun };
    struct Case {
        const char* what;
        bool runFirst; // Clean Paths runs first and keeps a journal; the case is its undo
        // Puts the thing in place and gives the runner's arguments; `journal` is the first run's.
        std::function<std::string(const std::string& journal)> make;
        int status;
        std::vector<std::string> messages; // parts of standard output and error together
        Database database;
    };
    const Case cases[] = {
        {"utility.ini a named pipe",
         false,
         [](const std::string&) {
             std::filesystem::rename("utility.ini", "settings.ini");
             makeFifo("utility.ini");
             return std::string("clean-paths");
         },
         3,
         {"tessarine-run: Cannot open file \"{folder}/utility.ini\". It is a named pipe (FIFO), not a regular "
          "file.\n"},
         Database::Unchanged},
        {"utility.ini a folder",
         false,
         [](const std::string&) {
             std::filesystem::remove("utility.ini");
             std::filesystem::create_directory("utility.ini");
             return std::string("clean-paths");
         },
         3,
         {"tessarine-run: Cannot open file \"{folder}/utility.ini\". Is a directory.\n"},
         Database::Unchanged},
        {"utility.ini a link to settings kept elsewhere",
         false,
         [](const std::string&) {
             std::filesystem::rename("utility.ini", "settings.ini");
             std::filesystem::create_symlink("settings.ini", "utility.ini");
             return std::string("clean-paths");
         },
         0,
         {"Done: 3 rows changed, 0 left alone\n"},
         Database::Changed},
        {"the run log a named pipe",
         false,
         [](const std::string&) {
             makeFifo("tessarine.log");
             return std::string("clean-paths");
         },
         0,
         {"Done: 3 rows changed, 0 left alone\n",
          "tessarine-run: the run log was not written: tessarine.log: it is a named pipe (FIFO), not a regular "
          "file\n"},
         Database::Changed},
        {"the run log a folder",
         false,
         [](const std::string&) {
             std::filesystem::create_directory("tessarine.log");
             return std::string("clean-paths");
         },
         0,
         {"Done: 3 rows changed, 0 left alone\n",
          "tessarine-run: the run log was not written: tessarine.log: it is a folder, not a regular file\n"},
         Database::Changed},
        {"the run log a link",
         false,
         [](const std::string&) {
             std::filesystem::create_symlink("elsewhere.txt", "tessarine.log");
             return std::string("clean-paths");
         },
         0,
         {"Done: 3 rows changed, 0 left alone\n",
          "tessarine-run: the run log was not written: tessarine.log: it is a symbolic link, which the tool does "
          "not follow here\n"},
         Database::Changed},
        {"the report a named pipe",
         false,
         [](const std::string&) {
             makeFifo("StripPath.txt");
             return std::string("clean-paths");
         },
         4,
         {"tessarine-run: Cannot write the report StripPath.txt: it is a named pipe (FIFO), not a regular file.\n"},
         Database::Unchanged},
        {"the report a folder",
         false,
         [](const std::string&) {
             std::filesystem::create_directory("StripPath.txt");
             return std::string("clean-paths");
         },
         4,
         {"tessarine-run: File access denied.\n"},
         Database::Unchanged},
        {"the report a link",
         false,
         [](const std::string&) {
             std::filesystem::create_symlink("elsewhere.txt", "StripPath.txt");
             return std::string("clean-paths");
         },
         4,
         {"tessarine-run: Cannot write the report StripPath.txt: it is a symbolic link, which the tool does not "
          "follow here.\n"},
         Database::Unchanged},
        {"the undo folder a named pipe",
         false,
         [](const std::string&) {
             makeFifo("undo");
             return std::string("clean-paths");
         },
         4,
         {"tessarine-run: Cannot create the undo journal undo/clean-paths-", ": Not a directory.\n"},
         Database::Unchanged},
        {"the journal a named pipe",
         true,
         [](const std::string&) {
             makeFifo("j.sql");
             return std::string("undo j.sql");
         },
         4,
         {"tessarine-run: Cannot open the undo journal j.sql: it is a named pipe (FIFO), not a regular file. "
          "Nothing was applied.\n"},
         Database::AsAfterTheRun},
        {"the journal a folder",
         true,
         [](const std::string&) {
             std::filesystem::create_directory("j.sql");
             return std::string("undo j.sql");
         },
         4,
         {"tessarine-run: Cannot open the undo journal j.sql: it is a folder, not a regular file. Nothing was "
          "applied.\n"},
         Database::AsAfterTheRun},
        {"the journal a link to the run's",
         true,
         [](const std::string& journal) {
             std::filesystem::create_symlink(journal, "j.sql");
             return std::string("undo j.sql");
         },
         4,
         {"tessarine-run: Cannot open the undo journal j.sql: it is a symbolic link, which the tool does not "
          "follow here. Nothing was applied.\n"},
         Database::AsAfterTheRun},
        {"the run log an undo reads a named pipe",
         true,
         [](const std::string& journal) {
             std::filesystem::remove("tessarine.log");
             makeFifo("tessarine.log");
             return "undo " + journal;
         },
         4,
         {"tessarine-run: The run log cannot be written (tessarine.log: it is a named pipe (FIFO), not a regular "
          "file), so the undo of ",
          "tessarine-run: the run log was not written: tessarine.log: it is a named pipe (FIFO), not a regular "
          "file\n"},
         Database::AsAfterTheRun},
        {"the undo's record a named pipe",
         true,
         [](const std::string& journal) {
             makeFifo(journal + ".done");
             return "undo " + journal;
         },
         4,
         {".sql.done, the record of how far an undo of the journal came: it is a named pipe (FIFO), not a "
          "regular file. Nothing was applied.\n"},
         Database::AsAfterTheRun},
        {"the undo's record a link",
         true,
         [](const std::string& journal) {
             writeFile("record.txt", "Tessarine Utilities undo progress: 3 of 3 statements committed\n");
             std::filesystem::create_symlink(std::filesystem::absolute("record.txt"), journal + ".done");
             return "undo " + journal;
         },
         4,
         {".sql.done, the record of how far an undo of the journal came: it is a symbolic link, which the tool "
          "does not follow here. Nothing was applied.\n"},
         Database::AsAfterTheRun},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        db.exec(prefixedAttachments(3));
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        writeFile("elsewhere.txt", "a file a link leads to\n");
        const std::string before = changedTablesText(db);
        std::string journal;
        if (c.runFirst) {
            const RunResult run = runTool("clean-paths");
            ASSERT_EQ(run.status, 0) << run.output << run.errors;
            journal = journalOf(run);
        }
        const std::string afterRun = changedTablesText(db);
        const std::string arguments = c.make(journal);
        const RunResult run = runTool(arguments);
        EXPECT_EQ(run.status, c.status) << run.output << run.errors;
        for (std::string message : c.messages) {
            if (const std::size_t at = message.find("{folder}"); at != std::string::npos)
                message.replace(at, 8, folder.path().string());
            EXPECT_NE((run.output + run.errors).find(message), std::string::npos)
                << "no \"" << message << "\" in: " << run.output << run.errors;
        }
        switch (c.database) {
        case Database::Unchanged: EXPECT_EQ(changedTablesText(db), before); break;
        case Database::Changed: EXPECT_NE(changedTablesText(db), before); break;
        case Database::AsAfterTheRun: EXPECT_EQ(changedTablesText(db), afterRun); break;
        }
        EXPECT_EQ(readFile("elsewhere.txt"), "a file a link leads to\n");
    }
}

// A hard link or a symbolic link at each name the tool writes, leading to a file of the operator's: that
// file keeps what it held. A report (a preview's, a check's) with another name is written anew in its
// place; the run log is not written through either link (the run goes on, with a warning); a journal
// takes a name nobody holds and is finished by a rename; an undo's record is renamed into its place.
// A symbolic link at a report or an undo's record is refused before anything changes.
TEST(FilesTheToolWrites, NoLinkAtTheirNamesIsWrittenThrough)
{
    enum class Link { Hard, Symbolic };
    struct Outcome {
        int status;
        std::string message; // part of standard output and error together
    };
    struct Case {
        const char* what;
        bool runFirst; // Clean Paths runs first and keeps a journal; the case is its undo
        std::function<std::vector<std::string>(const std::string& journal)> names;
        std::string arguments; // "{journal}" stands for the first run's
        std::string held;      // what the linked file holds
        Outcome hard, symbolic;
    };
    const std::string file = "a file of the operator's\n";
    const std::string symlinkRefused = "it is a symbolic link, which the tool does not follow here";
    const std::string logWarning = "tessarine-run: the run log was not written: tessarine.log: ";
    // The journal's names for the next minute: its own, the one it takes when that is held, and the
    // name each is finished under.
    const auto journalNames = [](const std::string&) {
        std::filesystem::create_directory("undo");
        std::vector<std::string> names;
        for (std::time_t t = std::time(nullptr); t < std::time(nullptr) + 60; ++t) {
            const std::string base = "undo/clean-paths-" + LocalTimeText(t, "%Y%m%d-%H%M%S");
            names.insert(names.end(), {base + ".sql", base + ".sql.tmp", base + "-2.sql.tmp"});
        }
        return names;
    };
    const Case cases[] = {
        {"the report",
         false,
         [](const std::string&) { return std::vector<std::string>{"StripPath.txt"}; },
         "clean-paths",
         file,
         {0, "Done: 3 rows changed, 0 left alone\n"},
         {4, "Cannot write the report StripPath.txt: " + symlinkRefused}},
        {"a preview's report",
         false,
         [](const std::string&) { return std::vector<std::string>{"StripPath.preview.txt"}; },
         "clean-paths --dry-run",
         file,
         {0, "Preview: 3 rows would change"},
         {4, "Cannot write the report StripPath.preview.txt: " + symlinkRefused}},
        {"a report of the check",
         false,
         [](const std::string&) { return std::vector<std::string>{"StripPath.preview.txt"}; },
         "check",
         file,
         {0, "StripPath.preview.txt\n"},
         {4, "Cannot write the report StripPath.preview.txt: " + symlinkRefused}},
        {"the run log",
         false,
         [](const std::string&) { return std::vector<std::string>{"tessarine.log"}; },
         "clean-paths",
         file,
         {0, logWarning + hardLinkRefusal},
         {0, logWarning + symlinkRefused}},
        {"the journal", false, journalNames, "clean-paths", file, {0, "Undo journal: "}, {0, "Undo journal: "}},
        {"the undo's record",
         true,
         [](const std::string& journal) { return std::vector<std::string>{journal + ".done"}; },
         "undo {journal}",
         "Tessarine Utilities undo progress: 0 of 3 statements committed\n",
         {0, "Restored 3 rows from "},
         {4, ".sql.done, the record of how far an undo of the journal came: " + symlinkRefused}},
    };
    for (const Case& c : cases) {
        for (const Link link : {Link::Hard, Link::Symbolic}) {
            SCOPED_TRACE(std::string(c.what) + (link == Link::Hard ? ", a hard link" : ", a symbolic link"));
            TestDatabase db;
            db.exec(prefixedAttachments(3));
            TempWorkingFolder folder;
            writeFile("utility.ini", db.ini());
            writeFile("elsewhere.txt", c.held);
            std::string journal;
            if (c.runFirst) {
                const RunResult run = runTool("clean-paths");
                ASSERT_EQ(run.status, 0) << run.output << run.errors;
                journal = journalOf(run);
            }
            for (const std::string& name : c.names(journal)) {
                if (link == Link::Hard)
                    ASSERT_EQ(::link("elsewhere.txt", name.c_str()), 0) << name;
                else
                    std::filesystem::create_symlink(std::filesystem::absolute("elsewhere.txt"), name);
            }
            std::string arguments = c.arguments;
            if (const std::size_t at = arguments.find("{journal}"); at != std::string::npos)
                arguments.replace(at, 9, journal);
            const RunResult run = runTool(arguments);
            const Outcome& expected = link == Link::Hard ? c.hard : c.symbolic;
            EXPECT_EQ(run.status, expected.status) << run.output << run.errors;
            EXPECT_NE((run.output + run.errors).find(expected.message), std::string::npos)
                << "no \"" << expected.message << "\" in: " << run.output << run.errors;
            EXPECT_EQ(readFile("elsewhere.txt"), c.held);
        }
    }
}

// Rows whose statement, or the statement that would take their change back, is larger than the server
// accepts (max_allowed_packet, whatever the test server's is): each is left alone with a line saying
// which and how large, the rows around it change, the run ends with status 0 and its journal takes back
// what it changed. Sent, such a statement would cut the connection ("Server has gone away").
TEST(StatementSizes, ARowTheServerCouldNotTakeIsLeftAloneAndTheRunGoesOn)
{
    struct Case {
        const char* what;
        const char* arguments;
        std::function<void(TestDatabase&, std::int64_t packet)> fill;
        std::string leftAloneLine; // the report's line for the large row, up to its size
    };
    const std::string larger = " is larger than the server accepts (";
    const Case cases[] = {
        {"a path whose undo statement is too large", "clean-paths",
         [](TestDatabase& db, std::int64_t packet) {
             db.exec("ALTER TABLE AttchList MODIFY FilePath LONGTEXT");
             db.exec(prefixedAttachments(3));
             // Stripped and quoted once, and in hex in the guard: 0.9 of the packet. In the undo statement
             // in hex twice: 1.2 of it.
             db.exec("UPDATE AttchList SET FilePath = CONCAT('C:\\\\OBRENA\\\\', REPEAT('x', " +
                     std::to_string(packet * 3 / 10) + ")) WHERE CltNum = 'C2'");
         },
         "NOT UPDATED: the statement that takes it back" + larger},
        {"a path whose statement is too large", "clean-paths",
         [](TestDatabase& db, std::int64_t packet) {
             db.exec("ALTER TABLE AttchList MODIFY FilePath LONGTEXT");
             db.exec(prefixedAttachments(3));
             db.exec("UPDATE AttchList SET FilePath = CONCAT('C:\\\\OBRENA\\\\', REPEAT('x', " +
                     std::to_string(packet * 45 / 100) + ")) WHERE CltNum = 'C2'");
         },
         "NOT UPDATED: the statement" + larger},
        {"a policy whose other column makes the statement too large", "vantrel-dpt --agency 01 --fix",
         [](TestDatabase& db, std::int64_t packet) {
             db.exec("ALTER TABLE Policy ADD COLUMN Notes LONGTEXT");
             db.exec("INSERT INTO Policy (AgyCode, PolNum, PolSeq, DptCode, `Prd Code`, Notes) VALUES "
                     "('01','P1',1,'RC','MPL','short'), ('01','P2',1,'RC','MPL',REPEAT('n', " +
                     std::to_string(packet * 6 / 10) + ")), ('01','P3',1,'RC','MPL','short')");
         },
         "NOT FIXED (the statement" + larger},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TestDatabase db;
        const std::int64_t packet = std::stoll(db.scalar("SELECT @@GLOBAL.max_allowed_packet"));
        c.fill(db, packet);
        const std::string before = changedTablesText(db);
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());

        const RunResult run = runTool(c.arguments);
        EXPECT_EQ(run.status, 0) << run.output << run.errors;
        EXPECT_NE(run.output.find(": 2 rows changed, 1 left alone\n"), std::string::npos) << run.output;
        const std::string report =
            readFile(std::string(c.arguments).starts_with("clean") ? "StripPath.txt" : "VantrelDptFix.txt");
        const std::size_t at = report.find(c.leftAloneLine);
        ASSERT_NE(at, std::string::npos) << report.substr(0, 2000);
        const std::string line = report.substr(at, report.find("\r\n", at) - at);
        EXPECT_NE(line.find(" bytes, max_allowed_packet " + std::to_string(packet) + ")"), std::string::npos)
            << line.substr(0, 300);
        // The large row keeps its value; the two others changed.
        EXPECT_EQ(rowsChangedBetween(before, changedTablesText(db)), 2);
        EXPECT_EQ(std::stoll(db.scalar("SELECT COUNT(*) FROM AttchList WHERE CltNum = 'C2' AND FilePath LIKE "
                                       "'C:%'")) +
                      std::stoll(db.scalar("SELECT COUNT(*) FROM Policy WHERE PolNum = 'P2' AND DptCode = 'RC'")),
                  1);

        const RunResult undo = runTool("undo " + journalOf(run));
        EXPECT_EQ(undo.status, 0) << undo.output << undo.errors;
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// A journal statement larger than the server accepts (a journal from a server that takes more, or
// edited) is refused with its line before anything is applied: sent, it would cut the connection.
TEST(StatementSizes, AJournalStatementTheServerCouldNotTakeIsRefused)
{
    TestDatabase db;
    db.exec("ALTER TABLE AttchList MODIFY FilePath LONGTEXT");
    db.exec(prefixedAttachments(3));
    const std::int64_t packet = std::stoll(db.scalar("SELECT @@GLOBAL.max_allowed_packet"));
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const RunResult run = runTool("clean-paths");
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const std::string afterRun = changedTablesText(db);

    // The last statement gives its row back an old value as large as the packet.
    std::string text = readFile(journalOf(run));
    const std::size_t last = text.rfind("UPDATE ");
    const std::string line = text.substr(last, text.find('\n', last) - last);
    UndoStatement statement = *UndoStatement::parse(line);
    statement.value = std::string(static_cast<std::size_t>(packet), 'x');
    const std::string large = statement.text();
    text.replace(last, line.size(), large);
    writeFile("large.sql", text);
    const std::size_t lineNumber = static_cast<std::size_t>(std::count(text.begin(), text.begin() + last, '\n')) + 1;

    const RunResult undo = runTool("undo large.sql");
    EXPECT_EQ(undo.status, 4) << undo.output << undo.errors;
    EXPECT_EQ(undo.errors, "tessarine-run: large.sql line " + std::to_string(lineNumber) +
                               " is larger than the server accepts (" + std::to_string(large.size()) +
                               " bytes, max_allowed_packet " + std::to_string(packet) + "). Nothing was applied.\n");
    EXPECT_EQ(changedTablesText(db), afterRun);
}

// An undo cut off part-way (its transactions go one by one where a cluster limits them) left a record
// beside the journal of the statements it committed. Run again, the undo says so first, applies only the
// statements after them, each once, and records that all are committed; a record that counts another
// number of statements belongs to another journal and is refused.
TEST(UndoRecordTest, AnUndoGoesOnAfterTheStatementsItsRecordCounts)
{
    TestDatabase db;
    db.exec(prefixedAttachments(30));
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    const std::string before = changedTablesText(db);
    const RunResult run = runTool("clean-paths");
    ASSERT_EQ(run.status, 0) << run.output << run.errors;
    const std::string journal = journalOf(run);
    const std::string afterRun = changedTablesText(db);
    const UndoJournal::Contents contents = UndoJournal::read(journal);
    ASSERT_EQ(contents.statements.size(), 30u);

    writeFile(journal + ".done", "Tessarine Utilities undo progress: 10 of 31 statements committed\n");
    const RunResult other = runTool("undo " + journal);
    EXPECT_EQ(other.status, 4);
    EXPECT_EQ(other.errors, "tessarine-run: " + journal +
                                ".done counts 31 statements, but the journal holds 30: it "
                                "belongs to another journal. Nothing was applied.\n");
    EXPECT_EQ(changedTablesText(db), afterRun);

    // What the cut-off undo committed: its first ten statements, in the order they are applied.
    for (std::size_t i = 0; i < 10; ++i)
        db.exec(contents.statements[i].text);
    writeFile(journal + ".done", "Tessarine Utilities undo progress: 10 of 30 statements committed\n");
    const RunResult undo = runTool("undo " + journal);
    EXPECT_EQ(undo.status, 0) << undo.output << undo.errors;
    EXPECT_EQ(undo.output, journal + ": an undo cut off part-way committed 10 of its 30 statements, as " + journal +
                               ".done says; this one goes on after them.\nRestored 20 rows from " + journal + "\n");
    EXPECT_EQ(undo.errors, "");
    EXPECT_EQ(changedTablesText(db), before);
    EXPECT_EQ(readFile(journal + ".done"), "Tessarine Utilities undo progress: 30 of 30 statements committed\n");
    EXPECT_NE(readFile("tessarine.log").find("\tchanged=20\tleft-alone=0\treport=\tundo=" + journal),
              std::string::npos);
}

// An undo cut off between a transaction's COMMIT and its record: the record counts the transactions
// before it, but that one's rows hold their old values already. Run again, the undo restores the rest,
// counts those rows apart as the cut-off undo's, lists none as left as it is, and ends with status 0;
// a row another writer changed meanwhile is still listed.
TEST(UndoRecordTest, AnUndoCutBeforeItsRecordCountsWhatItHadRestored)
{
    for (const bool otherWriter : {false, true}) {
        SCOPED_TRACE(otherWriter ? "a row of the cut transaction changed since" : "nothing else changed");
        TestDatabase db;
        db.exec(prefixedAttachments(30));
        TempWorkingFolder folder;
        writeFile("utility.ini", db.ini());
        const std::string before = changedTablesText(db);
        const RunResult run = runTool("clean-paths");
        ASSERT_EQ(run.status, 0) << run.output << run.errors;
        const std::string journal = journalOf(run);
        const UndoJournal::Contents contents = UndoJournal::read(journal);
        ASSERT_EQ(contents.statements.size(), 30u);
        // Its first transaction (5 statements) recorded, the second (10) committed and not yet recorded.
        for (std::size_t i = 0; i < 15; ++i)
            db.exec(contents.statements[i].text);
        writeFile(journal + ".done", "Tessarine Utilities undo progress: 5 of 30 statements committed\n");
        std::string rowsLeft;
        if (otherWriter) {
            const std::string seq = UndoStatement::parse(contents.statements[10].text)->guardOn("AttchSeq")->bytes;
            db.exec("update AttchList set FilePath = 'Z:\\\\x.doc' where AttchSeq = " + seq);
            rowsLeft = "AttchList 01 C" + seq + " P" + seq + " " + seq +
                       ": FilePath is \"Z:\\x.doc\", expected \"\\doc" + seq + ".pdf\": left as it is\n";
        }
        const RunResult undo = runTool("undo " + journal);
        EXPECT_EQ(undo.status, otherWriter ? 1 : 0) << undo.output << undo.errors;
        EXPECT_EQ(undo.output, journal + ": an undo cut off part-way committed 5 of its 30 statements, as " + journal +
                                   ".done says; this one goes on after them.\nRestored 15 rows from " + journal + "\n" +
                                   (otherWriter ? "9" : "10") +
                                   " more rows were restored by the undo that was cut off (" + journal +
                                   ".done counts the transactions before theirs): they hold their old values "
                                   "already\n" +
                                   rowsLeft);
        EXPECT_EQ(undo.errors, "");
        if (!otherWriter) {
            EXPECT_EQ(changedTablesText(db), before);
        }
        EXPECT_NE(readFile("tessarine.log")
                      .find("\tchanged=15\tleft-alone=" + std::string(otherWriter ? "1" : "0") +
                            "\treport=\tundo=" + journal),
                  std::string::npos);
    }
}
