// Every writing operation, run as the window and the runner run it: its undo journal, applied with
// nothing but the mariadb client, gives back the whole database as it was, whatever the data holds;
// a preview writes the report of a real run and changes nothing.
#include "run/Undo.h"
#include "change/journal/UndoJournal.h"
#include "ops/Operations.h"
#include "run/Run.h"
#include "support/Fixtures.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

using namespace tess;
using namespace tess::test;

namespace {

// Repeated and collation-equal keys, NULLs, blanks, quotes and backslashes, and values the
// ISO-8859-1 code page cannot hold (Ж), for every operation.
void fillHostileFixture(TestDatabase& db)
{
    db.exec(R"(insert into AttchList values ('01','c1','P1',1,'C:\\OBRENA\\a.doc'),('01','C1','P1',1,'X:\\u.doc'),
        ('01','c1 ','P1',1,'C:\\OBRENA\\b.doc'),('01','c1','P1',1,'C:\\OBRENA\\a.doc'),
        ('01',NULL,'P2',2,'C:\\OBRENA\\n.doc'),('01','C3','P3',3,'C:\\OBRENA\\it\'s\\Ж.doc'),
        ('02','C4','P4',NULL,'C:\\OBRENA'))");
    db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode, CmpCode, DptCode, `Prd Code`, TrnCode) values "
            "('01','P1',1,'Q9','M1','RC','MPL',NULL),('01','P1',1,'Q9','M1','RC','XYZ','T1'),"
            "('01','p1 ',1,'q9','M1','RC','MPL','T1'),('01','P2',2,NULL,'','R\xD0\x96','MPL','T1'),"
            "('01','P3',3,'x''y\\\\','M1','FC','WVN','T1'),('01','P3',3,'x''y\\\\','M1','FC','WVN','T1')");
    db.exec("insert into ClassTypes (AgyCode, Number) values ('01','C1')");
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','K1',NULL),('01','K2',''),"
            "('01','K3','      '),('01',NULL,NULL),('01','k1 ',NULL),('02','K4',NULL)");
    for (const char* table : {"driver2", "Vehicle2", "propa"})
        db.exec(std::string("insert into ") + table +
                " (AgyCode, NamedInsured) values ('01',''),('01','   '),"
                "('01',NULL),('01','x'),('01','')");
}

RunSummary runAsTheRunnerDoes(const OperationInfo& op, TestDatabase& db, const std::string& codeSet,
                              bool preview = false)
{
    TestHost host(db.ini(), codeSet);
    host.fix = true;
    RunSummary summary;
    runOperation(op, host, RunOptions{.preview = preview}, summary);
    return summary;
}

class UndoTest : public ::testing::TestWithParam<const OperationInfo*> {};

} // namespace

TEST_P(UndoTest, JournalAppliedWithTheClientGivesBackTheWholeDatabase)
{
    const OperationInfo& op = *GetParam();
    for (const char* codeSet : {"UTF-8", "ISO-8859-1"}) {
        SCOPED_TRACE(codeSet);
        TestDatabase db;
        fillHostileFixture(db);
        TempWorkingFolder folder;
        const std::string before = changedTablesText(db);

        const RunSummary summary = runAsTheRunnerDoes(op, db, codeSet);

        EXPECT_GT(summary.changed, 0);
        // Counted, and journaled, are the values that changed: not those that matched and held the new
        // value already (six blanks that PAD SPACE calls equal to the empty text). Policy Profiles may
        // change several columns of a row.
        EXPECT_EQ(static_cast<std::int64_t>(UndoJournal::read(summary.undoFile).statements.size()), summary.changed);
        EXPECT_LE(rowsChangedBetween(before, changedTablesText(db)), summary.changed);
        if (std::string_view(op.name) != "policy-profiles") {
            EXPECT_EQ(rowsChangedBetween(before, changedTablesText(db)), summary.changed);
        }
        ASSERT_TRUE(summary.undoFile.starts_with("undo/" + std::string(op.name) + "-")) << summary.undoFile;
        ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(db), before);
        // Applied again by the runner's own means, it changes nothing: a statement matches no row, or a
        // row whose change changed nothing (RelatedClt = Number where both are NULL).
        Session session(codeSet);
        writeFile("utility.ini", db.ini());
        session.connect();
        const UndoResult again = applyUndoJournal(session, summary.undoFile, changedColumns);
        EXPECT_FALSE(again.unmatched.empty());
        EXPECT_EQ(changedTablesText(db), before);
    }
}

// A preview reads as the run would and writes the run's report byte for byte, under its own name
// beside the real one: the report of an earlier real run stays as it was.
TEST_P(UndoTest, PreviewWritesTheRealReportBesideItAndChangesNothing)
{
    const OperationInfo& op = *GetParam();
    TestDatabase previewed, real;
    fillHostileFixture(previewed);
    fillHostileFixture(real);
    const std::string before = changedTablesText(previewed);
    std::string previewReport, realReport;
    RunSummary preview, done;
    {
        TempWorkingFolder folder;
        const std::string earlierRun = "the report of an earlier real run\r\n";
        if (*op.report)
            writeFile(op.report, earlierRun);
        TestHost host(previewed.ini());
        host.fix = true;
        runOperation(op, host, RunOptions{.preview = true}, preview);
        Channel& q = host.Q1();
        q.setSql("show session status where Variable_name in ('Com_update', 'Com_insert', 'Com_delete', "
                 "'Com_begin', 'Com_commit')");
        q.open();
        for (; !q.eof(); q.next())
            EXPECT_EQ(q.fieldByName("Value").asString(), "0") << q.fieldByName("Variable_name").asString();
        EXPECT_FALSE(std::filesystem::exists("undo"));
        if (*op.report) {
            previewReport = readFile(previewReportName(op.report));
            EXPECT_EQ(readFile(op.report), earlierRun);
            EXPECT_EQ(preview.report, previewReportName(op.report));
        }
    }
    {
        TempWorkingFolder folder;
        done = runAsTheRunnerDoes(op, real, "UTF-8");
        if (*op.report)
            realReport = readFile(op.report);
    }
    EXPECT_EQ(changedTablesText(previewed), before);
    EXPECT_EQ(previewReport, realReport);
    EXPECT_EQ(preview.changed, done.changed);
    EXPECT_EQ(preview.leftAlone, done.leftAlone);
    EXPECT_EQ(preview.undoFile, "");
}

INSTANTIATE_TEST_SUITE_P(Operations, UndoTest, ::testing::ValuesIn(writingOperations()),
                         [](const ::testing::TestParamInfo<const OperationInfo*>& param) {
                             std::string name = param.param->name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// A journal damaged or edited in any of these ways is refused before anything is applied, and a
// statement the server refuses takes back the ones applied before it: the database stays as the run
// left it, and the error names the line.
TEST(UndoJournalFile, RefusesDamagedJournalsAndAppliesAllOrNothing)
{
    TestDatabase db;
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','K1',NULL), ('01','K2',''), "
            "('01','K3','      ')");
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    RunSummary summary;
    {
        TestHost host(db.ini());
        runOperation(*findOperation("related-clients"), host, RunOptions{}, summary);
    }
    const std::string journal = readFile(summary.undoFile);
    const std::string afterRun = changedTablesText(db);
    const auto lines = [&] {
        std::vector<std::string> all;
        for (std::size_t start = 0; start < journal.size();) {
            const std::size_t end = journal.find('\n', start);
            all.push_back(journal.substr(start, end - start));
            start = end + 1;
        }
        return all;
    }();
    ASSERT_EQ(lines.size(), 18u) << journal; // the header, its columns, its count and three statements
    const auto joined = [](const std::vector<std::string>& parts) {
        std::string text;
        for (const std::string& part : parts)
            text += part + "\n";
        return text;
    };
    std::vector<std::string> header(lines.begin(), lines.end() - 3);
    const std::vector<std::string> statements(lines.end() - 3, lines.end());
    // The last statement's row, with every guard, given a value too long for its column.
    const std::string tooLong = "UPDATE `Customer` SET `RelatedClt` = _utf8mb4 X'" + std::string(600, '4') + "'" +
                                statements[2].substr(statements[2].find(" WHERE "));
    const std::string otherTable =
        "UPDATE `Agency` SET `AgencyName` = _utf8mb4 X'58' WHERE CAST(CONVERT(`AgyCode` USING utf8mb4) AS BINARY) = "
        "X'3031' LIMIT 1;";
    const auto withCount = [&](int count) {
        std::vector<std::string> h = header;
        h.back() = "-- Changes: " + std::to_string(count);
        return joined(h);
    };
    struct Case {
        const char* name;
        std::string content;
        std::string error; // what the error begins with, after the file's name
    };
    const Case cases[] = {
        {"no header", joined(statements), " is not an undo journal of this tool"},
        {"another database",
         std::string(UndoJournal::firstLine) + "\n-- Database: other\n-- Operation: related-clients\n-- Changes: 3\n" +
             joined(statements),
         " takes back changes to the database \"other\""},
        {"a statement edited", withCount(3) + statements[0] + "\nDROP TABLE Customer;\n" + statements[2] + "\n",
         " line 17 is not a statement"},
        {"a quoted literal",
         withCount(1) + "UPDATE `Customer` SET `RelatedClt` = 'x' WHERE `Number` IS NULL LIMIT 1;\n",
         " line 16 is not a statement"},
        {"cut in mid-line", joined(header) + joined(statements).substr(0, 200), " ends in the middle of a line"},
        {"cut at a line end", joined(header) + statements[0] + "\n" + statements[1] + "\n",
         " holds 2 statements, but its header says 3"},
        {"a column the operation never changes", withCount(4) + joined(statements) + otherTable + "\n",
         " line 19 changes a column that related-clients never changes"},
        {"a value the server refuses",
         withCount(4) + statements[0] + "\n" + statements[1] + "\n" + tooLong + "\n" + statements[2] + "\n",
         " line 18: Data too long for column 'RelatedClt'"},
    };
    Session session("UTF-8");
    session.connect();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile("j.sql", c.content);
        const std::string error = test::errorOf([&] { applyUndoJournal(session, "j.sql", changedColumns); });
        EXPECT_TRUE(error.starts_with("j.sql" + c.error)) << error;
        EXPECT_NE(error.find("Nothing was applied"), std::string::npos) << error;
        EXPECT_EQ(changedTablesText(db), afterRun);
    }
    // Undamaged, it applies.
    writeFile("j.sql", journal);
    EXPECT_EQ(applyUndoJournal(session, "j.sql", changedColumns).restored, 3);
    const std::string undone = changedTablesText(db);

    // Cut anywhere in its last line, a finished journal is refused: it is written whole, so it was cut
    // afterwards. An unfinished one is a run killed as it handed that line over, before anything the
    // line tells of was sent: the line is left out (a note cut in its number, "-- Not made: 12" as
    // "-- Not made: 1", would name another statement), and the rest applies.
    const std::vector<std::string> unfinishedHeader(header.begin(), header.end() - 1);
    const std::string unfinished = joined(unfinishedHeader) + UndoJournal::unfinishedGuard + "\n" + joined(statements);
    struct Cut {
        const char* what;
        std::string text;
        std::size_t statementsLeft; // 0: refused
    };
    const Cut cuts[] = {
        {"finished, a statement last", journal, 0},
        {"unfinished, a statement last", unfinished, 2},
        {"unfinished, a note last", unfinished + "-- Saved through: 1\n-- Not made: 3\n", 3},
    };
    for (const Cut& c : cuts) {
        const std::size_t lastLine = c.text.rfind('\n', c.text.size() - 2) + 1;
        for (std::size_t cut = lastLine + 1; cut < c.text.size(); ++cut) {
            SCOPED_TRACE(std::string(c.what) + ", cut after " + std::to_string(cut - lastLine) +
                         " bytes of its last line");
            writeFile("j.sql", c.text.substr(0, cut));
            UndoResult result;
            const std::string error =
                test::errorOf([&] { result = applyUndoJournal(session, "j.sql", changedColumns); });
            if (c.statementsLeft == 0)
                EXPECT_TRUE(error.starts_with("j.sql ends in the middle of a line")) << error;
            else
                EXPECT_EQ(result.statements, c.statementsLeft) << error;
            EXPECT_EQ(changedTablesText(db), undone);
        }
    }
}

// A journal's statements find their rows through the table's index, not by reading the table once
// each: a run over many rows is taken back in about the time it took, not in its square.
TEST(UndoJournalFile, StatementsFindTheirRowsThroughAnIndex)
{
    const int rows = 3000;
    TestDatabase db;
    db.exec(prefixedAttachments(rows));
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    RunSummary summary;
    {
        TestHost host(db.ini());
        runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary);
    }
    ASSERT_EQ(summary.changed, rows);
    Session session("UTF-8");
    session.connect();
    const auto rowsScanned = [&] {
        Channel& q = session.Q2();
        q.setSql("SHOW SESSION STATUS LIKE 'Handler_read_rnd_next'");
        q.open();
        return std::stoll(q.fieldByName("Value").asString());
    };
    const long long before = rowsScanned();
    EXPECT_EQ(applyUndoJournal(session, summary.undoFile, changedColumns).restored, rows);
    // One scan of the table for each statement would read rows * rows.
    EXPECT_LT(rowsScanned() - before, rows);
    EXPECT_EQ(db.rowTexts("select count(*) from AttchList where FilePath like 'C:%'")[0], std::to_string(rows));
}

// A column the server changes by itself when a row changes (ON UPDATE CURRENT_TIMESTAMP, a stored or a
// virtual generated column over the changed one) is left out of the journal's statements: they find
// their rows after the change, and the journal gives back every path.
TEST(UndoJournalFile, ColumnsTheServerChangesByItselfDoNotHideTheRowsFromTheJournal)
{
    TestDatabase db;
    db.exec(prefixedAttachments(20));
    db.exec("alter table AttchList add Modified timestamp not null default current_timestamp on update "
            "current_timestamp, add PathLength int as (length(FilePath)) stored, add PathUpper varchar(300) as "
            "(upper(FilePath)) virtual");
    db.exec("update AttchList set Modified = '2020-01-01 00:00:00'");
    const auto paths = [&] {
        return db.rowTexts("select CltNum, FilePath, PathLength from AttchList order by AttchSeq");
    };
    const auto before = paths();
    TempWorkingFolder folder;
    TestHost host(db.ini());
    RunSummary summary;
    runOperation(*findOperation("clean-paths"), host, RunOptions{}, summary);
    EXPECT_EQ(summary.changed, 20);
    EXPECT_EQ(db.scalar("select count(*) from AttchList where Modified > '2020-01-01 00:00:00'"), "20");
    ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
    EXPECT_EQ(paths(), before);
}

// A database name with characters a line cannot hold round-trips through the journal's header.
TEST(UndoJournalFile, AnyDatabaseNameRoundTripsThroughTheHeader)
{
    TempWorkingFolder folder;
    for (const std::string& name : {std::string("plain"), std::string("tab\there"), std::string("line\nbreak"),
                                    std::string("back\\slash\\x41"), std::string("\x01\x7F\xC3\xA9 end")}) {
        SCOPED_TRACE(name);
        std::string path;
        {
            UndoJournal journal(".", UndoJournal::Header{name, " 1", "clean-paths", true});
            path = journal.path();
            journal.finish();
        }
        const UndoJournal::Contents contents = UndoJournal::read(path);
        EXPECT_EQ(contents.header.database, name);
        EXPECT_EQ(contents.header.agency, " 1");
        EXPECT_TRUE(contents.finished);
        std::filesystem::remove(path);
    }
}

// The journal's file is made anew at finish, never through a link placed at its temporary name.
TEST(UndoJournalFile, FinishingWritesNoFileThroughALink)
{
    TempWorkingFolder folder;
    writeFile("elsewhere", "untouched\n");
    UndoJournal journal(".", UndoJournal::Header{"db", "01", "clean-paths", false});
    std::filesystem::create_symlink(std::filesystem::absolute("elsewhere"), journal.path() + ".tmp");
    journal.finish();
    EXPECT_EQ(readFile("elsewhere"), "untouched\n");
    EXPECT_TRUE(UndoJournal::read(journal.path()).finished);
}

// An audit with FIX ITEMS clear, a preview and an operation that never writes change nothing, so they
// keep no journal: a file named "undo" where its folder would go does not stop them, and the run log
// names no journal.
TEST(UndoJournalFile, RunThatCannotChangeDataKeepsNoJournal)
{
    TestDatabase db;
    fillHostileFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("undo", "not a folder");
    struct Case {
        const char* operation;
        bool fix;
        bool preview;
    };
    const Case cases[] = {{"policy-profiles", false, false}, {"vantrel-dpt", false, false},
                          {"invoice-profiles", true, false}, {"policy-profiles", true, true},
                          {"clean-paths", false, true},      {"related-clients", false, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.operation) + (c.fix ? " fix" : "") + (c.preview ? " preview" : ""));
        const OperationInfo& op = *findOperation(c.operation);
        std::filesystem::remove("tessarine.log");
        RunSummary summary;
        EXPECT_EQ(test::errorOf([&] {
                      TestHost host(db.ini());
                      host.fix = c.fix;
                      runOperation(op, host, RunOptions{.preview = c.preview}, summary);
                  }),
                  "");
        EXPECT_EQ(summary.undoFile, "");
        EXPECT_TRUE(!*op.report || std::filesystem::exists(c.preview ? previewReportName(op.report) : op.report));
        const std::string log = readFile("tessarine.log");
        EXPECT_NE(log.find("\tundo=\tserver=writable, "), std::string::npos) << log;
        EXPECT_TRUE(log.ends_with("\toutcome=done\n")) << log;
        EXPECT_EQ(changedTablesText(db), before);
    }
    EXPECT_EQ(readFile("undo"), "not a folder");
}

TEST(UndoJournalFile, FolderThatCannotHoldTheJournalStopsTheRunBeforeAnyChange)
{
    // A file named "undo" where the folder should be: no journal can be made (a read-only folder
    // does not stop root, who runs these tests).
    TestDatabase db;
    fillHostileFixture(db);
    const std::string before = changedTablesText(db);
    TempWorkingFolder folder;
    writeFile("undo", "not a folder");
    for (const OperationInfo* op : writingOperations()) {
        RunSummary summary;
        const std::string error = test::errorOf([&] {
            TestHost host(db.ini());
            host.fix = true;
            runOperation(*op, host, RunOptions{}, summary);
        });
        EXPECT_TRUE(error.starts_with("Cannot create the undo journal undo/" + std::string(op->name) + "-")) << error;
        EXPECT_TRUE(error.ends_with(": Not a directory")) << error;
        EXPECT_EQ(changedTablesText(db), before) << op->name;
        EXPECT_FALSE(*op->report && std::filesystem::exists(op->report)) << op->name;
    }
    // Every run is in the run log, with its error and no report: it made none.
    const std::string log = readFile("tessarine.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
    EXPECT_NE(log.find("\toperation=clean-paths\tpreview=no\tchanged=0\tleft-alone=0\treport="
                       "\tundo=\tserver=writable, binary log "),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("\toutcome=error: Cannot create the undo journal undo/clean-paths-"), std::string::npos) << log;
}
