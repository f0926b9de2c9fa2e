/*
 * Checks the operation that cuts a fixed prefix from the FilePath values in AttchList and logs its
 * work in StripPath.txt. A test fills the table, runs runCleanPaths through runOnItsOwn, and
 * compares the report and the table with what it expects. For a prefixed row the report holds the
 * old path, the keys, the new path, and then either the update statement or the reason for not
 * updating. The update names the keys and adds a guard on the values read, so other rows with
 * equal keys, and rows changed in the meantime, are left alone.
 */
#include "ops/CleanPaths.h"
#include "support/LegacyLocale.h"
#include "support/OperationTest.h"
#include "support/Statements.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

using namespace tess;
using tess::test::attachmentGuard;
using tess::test::errorOf;
using tess::test::lines;
using tess::test::OperationTest;
using tess::test::readFile;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::TestHost;
using tess::test::writeFile;
using namespace std::string_literals;

// Every test inserts its rows in the order it expects them back: "Select * from AttchList" has no
// ORDER BY, and InnoDB returns the rows of this small table without a primary key in insertion order.

namespace {

class CleanPathsTest : public OperationTest {
protected:
    // values holds one or more complete tuples in the column order of table() and is put into the
    // statement as it stands, so the caller quotes and escapes.
    void insert(const std::string& values) { db.exec("insert into AttchList values " + values); }

    // Every row as "AgyCode|CltNum|PolNum|AttchSeq|FilePath", NULL as <null>, in insertion order.
    std::vector<std::string> table()
    {
        return db.rowTexts("select AgyCode, CltNum, PolNum, AttchSeq, FilePath from AttchList");
    }

    std::string report() { return readFile("StripPath.txt"); }
};

} // namespace

TEST_F(CleanPathsTest, StripsOnlyTheExactCaseSensitivePrefixAndLogsFourLinesPerRow)
{
    // These are raw strings, so the server sees the doubled backslash and stores one. C3 is
    // stripped although its folder has another name, because the prefix has no closing backslash;
    // C2 differs in case, C4 is too short, and C9 and C10 hold the prefix further in.
    insert(R"(('01','C1','P1',1,'C:\\OBRENA\\docs\\a.pdf'),)"
           R"(('01','C2','P2',2,'c:\\obrena\\docs\\b.pdf'),)"
           R"(('01','C3','P3',3,'C:\\OBRENAX\\c.pdf'),)"
           R"(('01','C4','P4',4,'C:\\OBREN'),)"
           R"(('01','C5','P5',5,''),)"
           R"(('01','C6','P6',6,NULL),)"
           R"(('02','C7','P7',7,'C:\\OBRENA'),)"
           R"(('02','C8','P8',-8,'C:\\OBRENA\\it\'s 100%#&.doc'),)"
           R"(('02','C9','P9',9,' C:\\OBRENA\\lead.doc'),)"
           R"(('03','C10','P10',10,'D:\\C:\\OBRENA\\inner.doc'))");

    runOnItsOwn(host, runCleanPaths);

    // Only the four stripped rows appear. The " New " line and the statement escape differently:
    // the first puts a backslash before %, # and & as well, the second leaves those three as they
    // are.
    EXPECT_EQ(
        report(),
        lines({
            R"( was C:\OBRENA\docs\a.pdf)",
            R"(=== 01:C1:P1:1)",
            R"( New \\docs\\a.pdf)",
            R"(Update AttchList set FilePath = '\\docs\\a.pdf' where AgyCode = '01'  and CltNum = 'C1'  and PolNum = 'P1'  and AttchSeq = 1)" +
                attachmentGuard("01", "C1", "P1", R"(C:\OBRENA\docs\a.pdf)"),
            R"( was C:\OBRENAX\c.pdf)",
            R"(=== 01:C3:P3:3)",
            R"( New X\\c.pdf)",
            R"(Update AttchList set FilePath = 'X\\c.pdf' where AgyCode = '01'  and CltNum = 'C3'  and PolNum = 'P3'  and AttchSeq = 3)" +
                attachmentGuard("01", "C3", "P3", R"(C:\OBRENAX\c.pdf)"),
            R"( was C:\OBRENA)",
            R"(=== 02:C7:P7:7)",
            R"( New )",
            R"(Update AttchList set FilePath = '' where AgyCode = '02'  and CltNum = 'C7'  and PolNum = 'P7'  and AttchSeq = 7)" +
                attachmentGuard("02", "C7", "P7", R"(C:\OBRENA)"),
            R"( was C:\OBRENA\it's 100%#&.doc)",
            R"(=== 02:C8:P8:-8)",
            R"( New \\it\'s 100\%\#\&.doc)",
            R"(Update AttchList set FilePath = '\\it\'s 100%#&.doc' where AgyCode = '02'  and CltNum = 'C8'  and PolNum = 'P8'  and AttchSeq = -8)" +
                attachmentGuard("02", "C8", "P8", R"(C:\OBRENA\it's 100%#&.doc)"),
        }));
    // Nine characters are cut, so C3 keeps X\c.pdf and C7, which was exactly the prefix, becomes
    // empty text and not NULL.
    const std::vector<std::string> stripped = {
        R"(01|C1|P1|1|\docs\a.pdf)",
        R"(01|C2|P2|2|c:\obrena\docs\b.pdf)",
        R"(01|C3|P3|3|X\c.pdf)",
        R"(01|C4|P4|4|C:\OBREN)",
        R"(01|C5|P5|5|)",
        R"(01|C6|P6|6|<null>)",
        R"(02|C7|P7|7|)",
        R"(02|C8|P8|-8|\it's 100%#&.doc)",
        R"(02|C9|P9|9| C:\OBRENA\lead.doc)",
        R"(03|C10|P10|10|D:\C:\OBRENA\inner.doc)",
    };
    EXPECT_EQ(table(), stripped);
    EXPECT_EQ(host.statuses, std::vector<std::string>{"Done!"});

    // A second run finds nothing left to strip: the report is created empty.
    runOnItsOwn(host, runCleanPaths);
    EXPECT_EQ(report(), "");
    EXPECT_EQ(table(), stripped);
}

TEST_F(CleanPathsTest, HostileValuesEnterTheUpdateOnlyAsLiteralsAndRoundTrip)
{
    const std::string agy = "'\\";
    const std::string clt = "a\"b\x1a"s;
    const std::string pol = "p\0q\r\nx' OR '1'='1"s;
    const std::string path = "C:\\OBRENA\\x'y\"z\n\r\0\x1a\\w"s;
    insert("(" + TestDatabase::lit(agy) + "," + TestDatabase::lit(clt) + "," + TestDatabase::lit(pol) + ",1," +
           TestDatabase::lit(path) + ")");
    // The same keys with another sequence, and another agency's row: both must stay.
    insert("(" + TestDatabase::lit(agy) + "," + TestDatabase::lit(clt) + "," + TestDatabase::lit(pol) +
           ",2,'keep'), ('01','C1','P1',1,'keep too')");

    runOnItsOwn(host, runCleanPaths);

    // The first two lines carry the values raw, with their line breaks, so the report is compared
    // as a whole and not split into lines. In the " New " line only backslash and single quote are
    // escaped here, while the statement also escapes the double quote, the line breaks, NUL and
    // 0x1A.
    EXPECT_EQ(report(),
              lines({
                  " was " + path,
                  "=== " + agy + ":" + clt + ":" + pol + ":1",
                  " New \\\\x\\'y\"z\n\r\0\x1a\\\\w"s,
                  "Update AttchList set FilePath = '\\\\x\\'y\\\"z\\n\\r\\0\\Z\\\\w' where AgyCode = '\\'\\\\'"
                  "  and CltNum = 'a\\\"b\\Z'  and PolNum = 'p\\0q\\r\\nx\\' OR \\'1\\'=\\'1'  and AttchSeq = 1" +
                      attachmentGuard(agy, clt, pol, path),
              }));
    const auto rows = db.rows("select FilePath from AttchList");
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0][0], "\\x'y\"z\n\r\0\x1a\\w"s);
    EXPECT_EQ(rows[1][0], "keep");
    EXPECT_EQ(rows[2][0], "keep too");
}

TEST_F(CleanPathsTest, RowWithANullKeyIsLoggedButNotUpdatedSoThatNoOtherRowIsReached)
{
    insert(
        R"((NULL,'C1','P1',1,'C:\\OBRENA\\n1'),)"
        R"(('01',NULL,'P2',2,'C:\\OBRENA\\n2'),)"
        R"(('01','C3',NULL,3,'C:\\OBRENA\\n3'),)"
        R"(('01','C4','P4',NULL,'C:\\OBRENA\\n4'),)"
        // The rows that an update addressed with '' or 0 in place of the NULL would change.
        R"(('','C1','P1',1,'decoy1'),('01','','P2',2,'decoy2'),('01','C3','',3,'decoy3'),('01','C4','P4',0,'decoy4'))");
    const auto before = table();
    // n is the file name after the prefix and keys the joined key line. A NULL text reads as empty
    // and a NULL sequence as 0, hence ":C1:P1:1" and "01:C4:P4:0", the very keys of the decoy
    // rows.
    auto notUpdated = [](const std::string& n, const std::string& keys) {
        return lines({" was C:\\OBRENA\\" + n, "=== " + keys, " New \\\\" + n,
                      "NOT UPDATED: a key column (AgyCode, CltNum, PolNum or AttchSeq) is NULL"});
    };
    const std::string expected = notUpdated("n1", ":C1:P1:1") + notUpdated("n2", "01::P2:2") +
                                 notUpdated("n3", "01:C3::3") + notUpdated("n4", "01:C4:P4:0");

    runOnItsOwn(host, runCleanPaths);
    EXPECT_EQ(report(), expected);
    EXPECT_EQ(table(), before);

    // Still prefixed, so a second run logs them again and still changes nothing.
    runOnItsOwn(host, runCleanPaths);
    EXPECT_EQ(report(), expected);
    EXPECT_EQ(table(), before);
}

TEST_F(CleanPathsTest, ValuesOutsideTheCodePageAreLoggedButNotWrittenBack)
{
    TestHost latin1(db.ini(), "ISO-8859-1");
    // é and ü are in the code page, the euro sign is not: it reads as "EUR".
    insert("('01','C1','P1',1,'C:\\\\OBRENA\\\\Caf\xC3\xA9\\\\\xC3\xBC.doc'),"
           "('01','C2','P2',2,'C:\\\\OBRENA\\\\5\xE2\x82\xAC.doc'),"
           "('01','\xE2\x82\xAC\x33','P3',3,'C:\\\\OBRENA\\\\plain.doc')");
    const auto before = table();

    runOnItsOwn(latin1, runCleanPaths);

    // The third path is plain, but its key €3 would be sent as 'EUR3' and name some other row, so
    // one inexact key is enough to hold the update back.
    const std::string notUpdated = "NOT UPDATED: the path or a key holds characters outside the code page";
    // The report is in the code page, so é is the single byte E9, while attachmentGuard takes the
    // UTF-8 values as the database holds them.
    EXPECT_EQ(report(),
              lines({
                  " was C:\\OBRENA\\Caf\xE9\\\xFC.doc",
                  "=== 01:C1:P1:1",
                  " New \\\\Caf\xE9\\\\\xFC.doc",
                  "Update AttchList set FilePath = '\\\\Caf\xE9\\\\\xFC.doc' where AgyCode = '01'  and CltNum = "
                  "'C1'  and PolNum = 'P1'  and AttchSeq = 1" +
                      attachmentGuard("01", "C1", "P1", "C:\\OBRENA\\Caf\xC3\xA9\\\xC3\xBC.doc"),
                  " was C:\\OBRENA\\5EUR.doc",
                  "=== 01:C2:P2:2",
                  " New \\\\5EUR.doc",
                  notUpdated,
                  " was C:\\OBRENA\\plain.doc",
                  "=== 01:EUR3:P3:3",
                  " New \\\\plain.doc",
                  notUpdated,
              }));
    auto after = before;
    after[0] = "01|C1|P1|1|\\Caf\xC3\xA9\\\xC3\xBC.doc";
    EXPECT_EQ(table(), after);
}

TEST_F(CleanPathsTest, ProgressTextAtEveryHundredthRowBeforeThatRowIsLookedAt)
{
    struct Case {
        int rows;
        std::vector<std::string> events;
    };
    // 99 rows stay below the first progress point; 250 rows pass two, at 100 and 200, and the last
    // 50 report nothing more before the end.
    const Case cases[] = {
        {99, {"status:Done!"}},
        {100, {"status: >100", "progress", "status:Done!"}},
        {250, {"status: >100", "progress", "status: >200", "progress", "status:Done!"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        db.exec("delete from AttchList");
        db.exec("insert into AttchList select '01', 'C', 'P', seq, concat('C:\\\\OBRENA\\\\f', seq) from seq_1_to_" +
                std::to_string(c.rows));
        TestHost run(db.ini());
        // At the progress point of row n, row n - 1 has been stripped and row n not yet.
        std::vector<std::string> seen;
        run.onProgress = [&](TestHost& h) {
            // The status is " >100"; dropping its first two characters leaves the row number 100.
            const std::string n = h.statuses.back().substr(2);
            seen.push_back(db.scalar("select FilePath from AttchList where AttchSeq = " + n + " - 1") + " " +
                           db.scalar("select FilePath from AttchList where AttchSeq = " + n));
        };

        runOnItsOwn(run, runCleanPaths);

        EXPECT_EQ(run.events, c.events);
        // For i = 0, n is 100: row 99 reads \f99 and row 100 still has its prefix. The number of
        // entries is settled by the comparison of events above.
        for (std::size_t i = 0; i < seen.size(); ++i) {
            const int n = 100 * static_cast<int>(i + 1);
            EXPECT_EQ(seen[i], "\\f" + std::to_string(n - 1) + " C:\\OBRENA\\f" + std::to_string(n));
        }
        EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath like 'C:%'"), "0");
        EXPECT_EQ(db.scalar("select count(*) from AttchList"), std::to_string(c.rows));
    }
}

TEST_F(CleanPathsTest, FailingSelectLeavesTheLastReportAlone)
{
    // The old content has to survive: the report is created only after the select succeeded.
    writeFile("StripPath.txt", "last run\r\n");
    db.exec("drop table AttchList");
    const std::string message = errorOf([&] { runOnItsOwn(host, runCleanPaths); });
    EXPECT_NE(message.find("attchlist' doesn't exist"), std::string::npos) << message;
    EXPECT_EQ(report(), "last run\r\n");
    EXPECT_TRUE(host.statuses.empty());
}

TEST_F(CleanPathsTest, FailingUpdateEndsTheRunKeepsEarlierRowsAndReleasesTheReport)
{
    insert(R"(('01','C1','P1',1,'C:\\OBRENA\\1.doc'),('01','BAD','P2',2,'C:\\OBRENA\\2.doc'),)"
           R"(('01','C3','P3',3,'C:\\OBRENA\\3.doc'))");
    // The trigger stops the update of one row by its CltNum, so the run fails between two good
    // rows.
    db.exec("create trigger attch_locked before update on AttchList for each row "
            "if OLD.CltNum = 'BAD' then signal sqlstate '45000' set message_text = 'attachment locked'; end if");

    EXPECT_EQ(errorOf([&] { runOnItsOwn(host, runCleanPaths); }), "attachment locked");

    EXPECT_EQ(table(), (std::vector<std::string>{R"(01|C1|P1|1|\1.doc)", R"(01|BAD|P2|2|C:\OBRENA\2.doc)",
                                                 R"(01|C3|P3|3|C:\OBRENA\3.doc)"}));
    // The statement is written to the report before it runs, so the last line names the update
    // that failed. Row 3 was not reached.
    const std::string firstTwo = lines({
        R"( was C:\OBRENA\1.doc)",
        "=== 01:C1:P1:1",
        R"( New \\1.doc)",
        R"(Update AttchList set FilePath = '\\1.doc' where AgyCode = '01'  and CltNum = 'C1'  and PolNum = 'P1'  and AttchSeq = 1)" +
            attachmentGuard("01", "C1", "P1", R"(C:\OBRENA\1.doc)"),
        R"( was C:\OBRENA\2.doc)",
        "=== 01:BAD:P2:2",
        R"( New \\2.doc)",
        R"(Update AttchList set FilePath = '\\2.doc' where AgyCode = '01'  and CltNum = 'BAD'  and PolNum = 'P2'  and AttchSeq = 2)" +
            attachmentGuard("01", "BAD", "P2", R"(C:\OBRENA\2.doc)"),
    });
    EXPECT_EQ(report(), firstTwo);
    EXPECT_TRUE(host.statuses.empty());

    // The file was released: once the cause is gone the next run creates it anew.
    db.exec("drop trigger attch_locked");
    runOnItsOwn(host, runCleanPaths);
    // Row 1 lost its prefix in the failed run and is not logged again, so the new report starts at
    // the second row; the expected text is cut from firstTwo at that point.
    EXPECT_EQ(
        report(),
        firstTwo.substr(firstTwo.find(" was C:\\OBRENA\\2.doc")) +
            lines({
                R"( was C:\OBRENA\3.doc)",
                "=== 01:C3:P3:3",
                R"( New \\3.doc)",
                R"(Update AttchList set FilePath = '\\3.doc' where AgyCode = '01'  and CltNum = 'C3'  and PolNum = 'P3'  and AttchSeq = 3)" +
                    attachmentGuard("01", "C3", "P3", R"(C:\OBRENA\3.doc)"),
            }));
    EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath like 'C:%'"), "0");
}

TEST_F(CleanPathsTest, RowThatCannotBeReadEndsTheRunWithEveryEarlierRowInTheReport)
{
    // Converted data may hold a sequence that is no number.
    db.exec("alter table AttchList modify AttchSeq varchar(5)");
    insert(R"(('01',NULL,'P1','1','C:\\OBRENA\\1.doc'),('01','C2','P2','x','C:\\OBRENA\\2.doc'))");

    EXPECT_EQ(errorOf([&] { runOnItsOwn(host, runCleanPaths); }), "'x' is not a valid integer value");

    // Row 2 leaves no trace, not even its " was " line, although its path has the prefix: the
    // sequence is read before anything about the row is written. Row 1 is in the file even though
    // the run ended with an error.
    EXPECT_EQ(report(), lines({R"( was C:\OBRENA\1.doc)", "=== 01::P1:1", R"( New \\1.doc)",
                               "NOT UPDATED: a key column (AgyCode, CltNum, PolNum or AttchSeq) is NULL"}));
}

TEST_F(CleanPathsTest, MultiByteCodePageKeepsEachUpdateToItsRow)
{
    // Under GBK, 乗 is 81 5C: escaping its trail byte as a backslash would end the literal and let
    // the rest of the stored path become a condition that matches every row.
    tess::test::LegacyLocale locale("zh_CN.GBK");
    ASSERT_EQ(locale.error(), "");
    insert(R"(('01','C1','P1',1,'C:\\OBRENA\\乗\' where 1=1 #'),('01','C2','P2',2,'D:\\victim.doc'))");
    TestHost gbk(db.ini(), "GBK");

    runOnItsOwn(gbk, runCleanPaths);

    // The stored path keeps its quote and the words after it as plain text. An early end of the
    // literal would have changed victim.doc too.
    EXPECT_EQ(table(), (std::vector<std::string>{R"(01|C1|P1|1|\乗' where 1=1 #)", R"(01|C2|P2|2|D:\victim.doc)"}));
}

TEST_F(CleanPathsTest, RepeatedAndCollationEqualKeysChangeOnlyTheRowRead)
{
    // No unique key: "C1" and "c1 " equal "c1" under utf8mb4_general_ci with PAD SPACE, and a row
    // may be repeated whole. Each update must change the one row it read and nothing else.
    insert(R"(('01','c1','P1',1,'C:\\OBRENA\\a.doc'),('01','C1','P1',1,'X:\\unrelated.doc'),)"
           R"(('01','c1 ','P1',1,'C:\\OBRENA\\b.doc'),('01','c1','P1',1,'C:\\OBRENA\\a.doc'))");

    runOnItsOwn(host, runCleanPaths);

    EXPECT_EQ(table(), (std::vector<std::string>{R"(01|c1|P1|1|\a.doc)", R"(01|C1|P1|1|X:\unrelated.doc)",
                                                 R"(01|c1 |P1|1|\b.doc)", R"(01|c1|P1|1|\a.doc)"}));
    // this-> is needed because the local variable hides the method of the same name.
    const std::string report = this->report();
    const std::string first = report.substr(report.find("Update AttchList"));
    EXPECT_EQ(
        first.substr(0, first.find("\r\n")),
        R"(Update AttchList set FilePath = '\\a.doc' where AgyCode = '01'  and CltNum = 'c1'  and PolNum = 'P1'  and AttchSeq = 1)" +
            attachmentGuard("01", "c1", "P1", R"(C:\OBRENA\a.doc)"));
    // If the first update had changed both copies of a.doc, the later one would have matched 0
    // rows and left such a line.
    EXPECT_EQ(report.find("NOT UPDATED"), std::string::npos);
    // The guard narrows the rows the key index finds; it must not make the server scan the table.
    for (int i = 0; i < 200; ++i)
        insert("('02', 'K" + std::to_string(i) + "', 'P', 1, 'y')");
    // Fresh statistics let the server choose its plan for the table as it is now, with 204 rows.
    db.exec("analyze table AttchList");
    const auto plan = db.rows("explain " + first.substr(0, first.find("\r\n")));
    ASSERT_EQ(plan.size(), 1u);
    // Counted from 0, column 5 of explain is key, the index the server chose.
    EXPECT_EQ(plan[0][5].value_or("<null>"), "attachment");
}

TEST_F(CleanPathsTest, RowChangedSinceItWasReadIsLeftAloneWithItsOwnLine)
{
    // Another writer (a second run of the tool, say) changes row 100 while this run is at its progress
    // point just before it: the update must not overwrite that change.
    for (int i = 1; i < 100; ++i)
        insert("('01', 'C" + std::to_string(i) + "', 'P', " + std::to_string(i) + ", 'D:\\\\plain.doc')");
    // The 99 rows before it have no prefix, so they are not logged and only bring the count to the
    // progress point at row 100.
    insert(R"(('01','C100','P',100,'C:\\OBRENA\\old.doc'))");
    // The callback runs after the select has delivered old.doc and before the update of that row,
    // so the guard no longer fits what is stored.
    host.onProgress = [this](TestHost&) {
        db.exec(R"(update AttchList set FilePath = 'C:\\OBRENA\\theirs.doc' where CltNum = 'C100')");
    };

    runOnItsOwn(host, runCleanPaths);

    EXPECT_EQ(db.scalar("select FilePath from AttchList where CltNum = 'C100'"), R"(C:\OBRENA\theirs.doc)");
    // The report shows the path that was read, not the newer one. The update did run, and its
    // count of matched rows, 0, adds the fifth line.
    EXPECT_EQ(
        report(),
        lines({
            R"( was C:\OBRENA\old.doc)",
            "=== 01:C100:P:100",
            R"( New \\old.doc)",
            R"(Update AttchList set FilePath = '\\old.doc' where AgyCode = '01'  and CltNum = 'C100'  and PolNum = 'P'  and AttchSeq = 100)" +
                attachmentGuard("01", "C100", "P", R"(C:\OBRENA\old.doc)"),
            "NOT UPDATED: 0 rows matched: the row no longer holds the values read",
        }));
}
