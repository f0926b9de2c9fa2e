// Every writing operation, run as the window and the runner run it: its undo journal, applied with
// nothing but the mariadb client, gives back the whole database as it was, whatever the data holds;
// a preview writes the report of a real run and changes nothing.
#include "run/Undo.h"
#include "change/UndoJournal.h"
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
    runOperation(op, host, RunOptions{preview, ".", {}, {}}, summary);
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
        EXPECT_NE(changedTablesText(db), before);
        ASSERT_TRUE(summary.undoFile.starts_with("undo/" + std::string(op.name) + "-")) << summary.undoFile;
        ASSERT_EQ(db.applyWithClient(summary.undoFile), 0);
        EXPECT_EQ(changedTablesText(db), before);
        // Applied again by the runner's own means, it changes nothing: a statement matches no row, or a
        // row whose change changed nothing (RelatedClt = Number where both are NULL).
        Session session(codeSet);
        writeFile("utility.ini", db.ini());
        session.connect();
        const UndoResult again = applyUndoJournal(session, summary.undoFile);
        EXPECT_FALSE(again.unmatched.empty());
        EXPECT_EQ(changedTablesText(db), before);
    }
}

TEST_P(UndoTest, PreviewWritesTheRealReportAndChangesNothing)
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
        TestHost host(previewed.ini());
        host.fix = true;
        runOperation(op, host, RunOptions{true, ".", {}, {}}, preview);
        Channel& q = host.Q1();
        q.setSql("show session status where Variable_name in ('Com_update', 'Com_insert', 'Com_delete', "
                 "'Com_begin', 'Com_commit')");
        q.open();
        for (; !q.eof(); q.next())
            EXPECT_EQ(q.fieldByName("Value").asString(), "0") << q.fieldByName("Variable_name").asString();
        EXPECT_FALSE(std::filesystem::exists("undo"));
        if (*op.report)
            previewReport = readFile(op.report);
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
    EXPECT_EQ(preview.undoFile, "");
}

INSTANTIATE_TEST_SUITE_P(Operations, UndoTest, ::testing::ValuesIn(writingOperations()),
                         [](const ::testing::TestParamInfo<const OperationInfo*>& param) {
                             std::string name = param.param->name;
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

TEST(UndoJournalFile, RefusesWhatIsNoJournalOfThisDatabaseAndAppliesNothing)
{
    TestDatabase db;
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01','K1','x')");
    TempWorkingFolder folder;
    writeFile("utility.ini", db.ini());
    Session session("UTF-8");
    session.connect();
    const std::string restore = "UPDATE `Customer` SET `RelatedClt` = _utf8mb4 X'' WHERE "
                                "CAST(CONVERT(`Number` USING utf8mb4) AS BINARY) = X'4B31' LIMIT 1;";
    const std::string header = std::string(UndoJournal::firstLine) + "\n-- Database: " + db.name() + "\n";
    struct Case {
        const char* name;
        std::string content;
        std::string error; // what the error begins with after the file name
    };
    const Case cases[] = {
        {"NoHeader", restore + "\n", " is not an undo journal of this tool"},
        {"OtherDatabase", std::string(UndoJournal::firstLine) + "\n-- Database: other\n" + restore + "\n",
         " takes back changes to the database \"other\""},
        {"EditedStatement", header + restore + "\nDROP TABLE Customer;\n", " line 4 is not a statement"},
        {"TruncatedStatement", header + restore + "\n" + restore.substr(0, 40), " line 4 is not a statement"},
        {"StringLiteral", header + "UPDATE `Customer` SET `RelatedClt` = 'x' WHERE `Number` IS NULL LIMIT 1;\n",
         " line 3 is not a statement"},
    };
    for (const Case& c : cases) {
        writeFile("j.sql", c.content);
        const std::string error = test::errorOf([&] { applyUndoJournal(session, "j.sql"); });
        EXPECT_TRUE(error.starts_with("j.sql" + c.error)) << c.name << ": " << error;
        EXPECT_EQ(db.scalar("select RelatedClt from Customer"), "x") << c.name;
    }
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
    // Every run is in the run log, with its error.
    const std::string log = readFile("tessarine.log");
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5);
    EXPECT_NE(log.find("\toperation=clean-paths\tfix=yes\tpreview=no\tchanged=0\tleft-alone=0\treport=StripPath.txt"
                       "\tundo=\toutcome=error: Cannot create the undo journal undo/clean-paths-"),
              std::string::npos)
        << log;
}
