// The undo statement has one home: what UndoStatement writes, it reads back as the same parts, for
// every byte, NULL, the empty text, long values and names that need quoting; a line it did not write
// is no statement. Against the server: a statement made from a row read through a channel finds that
// row once it holds the changed value, and gives it back its old value byte for byte, for each column
// type the tables use.
#include "change/journal/UndoStatement.h"
#include "change/journal/TableColumns.h"
#include "change/journal/UndoJournal.h"
#include "db/Channel.h"
#include "db/Connection.h"
#include "db/SessionMark.h"
#include "support/TestDatabase.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace tess::test;
using Compare = UndoStatement::Compare;

namespace tess {
// A statement in a failure message: its text.
void PrintTo(const UndoStatement& statement, std::ostream* os)
{
    *os << statement.text().substr(0, 300);
}
} // namespace tess

namespace {

std::string everyByte()
{
    std::string bytes;
    for (int b = 0; b < 256; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

} // namespace

TEST(UndoStatementTest, WhatIsWrittenIsReadBackAsTheSameParts)
{
    const std::string all = everyByte();
    const std::string longValue(1 << 20, '\xE9');
    const UndoStatement cases[] = {
        {"AttchList",
         "FilePath",
         "C:\\OBRENA\\a.doc",
         true,
         {{"AgyCode", Compare::Equal, "01"},
          {"AgyCode", Compare::ConvertedText, "01"},
          {"AttchSeq", Compare::Bytes, "7"},
          {"CltNum", Compare::IsNull, ""}}},
        {"t", "c", std::nullopt, false, {{"c", Compare::Bytes, all}}},
        {"t", "c", "", true, {{"c", Compare::ConvertedText, ""}}},
        {"t", "c", all, false, {{"c", Compare::IsNull, ""}}},
        {"Policy", "Prd Code", longValue, true, {{"Prd Code", Compare::ConvertedText, longValue}}},
        {"we`ird", "co``l", "x", false, {{"`", Compare::Bytes, "y"}, {"a b", Compare::IsNull, ""}}},
        {"t", "c", "x", true, {{"c d", Compare::Equal, all}, {"c", Compare::Equal, ""}}},
    };
    for (const UndoStatement& statement : cases) {
        const std::string text = statement.text();
        SCOPED_TRACE(text.substr(0, 200));
        EXPECT_TRUE(text.starts_with("UPDATE `"));
        EXPECT_TRUE(text.ends_with(" LIMIT 1;"));
        const auto parsed = UndoStatement::parse(text);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(*parsed, statement);
    }
}

TEST(UndoStatementTest, LinesItDidNotWriteAreNoStatements)
{
    const std::string good = "UPDATE `t` SET `c` = _utf8mb4 X'41' WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;";
    ASSERT_TRUE(UndoStatement::parse(good));
    const std::vector<std::string> lines = {
        std::string(""),
        good.substr(0, good.size() - 1),                                                  // cut
        good + " ",                                                                       // more after it
        good + "\nDROP TABLE t;",                                                         // a second statement
        "UPDATE `t` SET `c` = _utf8mb4 X'4' WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;",  // odd digits
        "UPDATE `t` SET `c` = _utf8mb4 X'4a' WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;", // lower case
        "UPDATE `t` SET `c` = 'A' WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;",            // a quoted literal
        "UPDATE `t` SET `c` = _utf8mb4 X'41' WHERE 1=1 LIMIT 1;",                         // no condition
        "UPDATE `t` SET `c` = _utf8mb4 X'41' WHERE CAST(`c` AS BINARY) = X'42';",         // no LIMIT 1
        "UPDATE `t` SET `c` = _utf8mb4 X'41' WHERE CAST(`c AS BINARY) = X'42' LIMIT 1;",  // unclosed name
        "UPDATE t SET `c` = _utf8mb4 X'41' WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;",   // bare name
        "DELETE FROM `t` WHERE CAST(`c` AS BINARY) = X'42' LIMIT 1;",
    };
    for (const std::string& line : lines) {
        SCOPED_TRACE(line);
        EXPECT_FALSE(UndoStatement::parse(line));
    }
}

// The check that refuses an edited statement is the format's own: the statement forRow writes holds a
// guard on every column of its table but those the server sets by itself, whatever their letter case;
// without any one of them it names that column. The index lookup is no guard.
TEST(UndoStatementTest, AStatementWithoutAGuardNamesTheColumn)
{
    const UndoStatement written{"AttchList",
                                "FilePath",
                                "C:\\OBRENA\\a.doc",
                                true,
                                {{"AgyCode", Compare::Equal, "01"},
                                 {"AgyCode", Compare::ConvertedText, "01"},
                                 {"CltNum", Compare::IsNull, ""},
                                 {"AttchSeq", Compare::Bytes, "1"},
                                 {"FilePath", Compare::ConvertedText, "\\a.doc"}}};
    const TableColumns table{{"AgyCode", "CltNum", "AttchSeq", "FilePath", "Modified"}, {"Modified"}, {}};
    EXPECT_EQ(written.unguardedColumn(table), std::nullopt);
    EXPECT_EQ(written.unguardedColumn(TableColumns{{"agycode", "CLTNUM", "attchSeq", "filepath"}, {}, {}}),
              std::nullopt);
    EXPECT_EQ(written.unguardedColumn(TableColumns{{"AgyCode", "Modified"}, {}, {}}), "Modified");
    for (std::size_t i = 0; i < written.where.size(); ++i) {
        UndoStatement edited = written;
        edited.where.erase(edited.where.begin() + static_cast<std::ptrdiff_t>(i));
        SCOPED_TRACE(edited.text());
        const auto expected =
            written.where[i].compare == Compare::Equal ? std::nullopt : std::optional(written.where[i].column);
        EXPECT_EQ(edited.unguardedColumn(table), expected);
    }
}

TEST(UndoStatementTest, MadeFromARowItTakesBackTheChangeForEveryColumnType)
{
    TestDatabase db;
    // Text columns in character sets and collations of every kind, whose plain letters and digits the
    // statements also compare in the column's collation to find the row through the index.
    db.exec("create table kinds (id int, c char(4), v varchar(300), t mediumtext, b varbinary(300), d decimal(8,2), "
            "n int, dt date, x varchar(10), l varchar(10) charset latin1, np varchar(10) collate utf8mb4_nopad_bin, "
            "sw varchar(10) charset swe7, u varchar(10) charset ucs2, g varchar(10) charset gbk, "
            "k varchar(10) charset sjis, key (c, l, np, sw, u, g, k)) DEFAULT CHARSET=utf8mb4");
    const std::string all = everyByte();
    // Each row: its id, then the values; x is the column changed.
    db.exec("insert into kinds values (1, 'ab', 'é€😀', repeat('z', 70000), " + TestDatabase::lit(all) +
            ", 12.50, -7, '2026-12-16', 'old', 'Ab-1._ ', 'Ab-1._ ', 'Ab-1._', 'Ab-1._ ', 'Ab-1._', 'Ab-1._'), "
            "(2, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL), "
            "(3, '', '', '', '', 0, 0, NULL, '', '', '', '', '', '', ''), "
            "(4, 'ab  ', 'tail  ', 't', 'b', -0.01, 2147483647, NULL, 'x', 'AB', 'ab  ', 'ab ', 'AB ', 'aB', 'Ab'), "
            "(5, 'AB', 'TAIL', 't', 'b', -0.01, 2147483647, NULL, 'x', 'ab', 'ab', 'ab', 'ab', 'ab', 'ab')");
    Connection connection("UTF-8");
    connection.params().loadFromBytes(db.ini(), "UTF-8");
    Channel read(connection, "Q1");
    Channel write(connection, "Q2");
    const auto snapshot = [&] {
        return db.rowTexts("select id, hex(c), hex(v), md5(t), hex(b), d, n, dt, hex(x), hex(l), hex(np), hex(sw), "
                           "hex(u), hex(g), hex(k) from kinds order by id");
    };
    const auto original = snapshot();
    for (const char* newValue : {"new", ""}) {
        SCOPED_TRACE(newValue);
        read.setSql("select * from kinds order by id");
        read.open();
        std::vector<std::string> undo;
        for (; !read.eof(); read.next()) {
            const UndoStatement statement = UndoStatement::forRow(read, "kinds", "X", std::string_view(newValue));
            EXPECT_EQ(UndoStatement::parse(statement.text()), statement);
            undo.push_back(statement.text());
        }
        db.exec(std::string("update kinds set x = '") + newValue + "'");
        for (const std::string& statement : undo) {
            write.setSql(statement);
            write.execSql();
            EXPECT_EQ(write.rowsAffected(), 1) << statement.substr(0, 300);
        }
        EXPECT_EQ(snapshot(), original);
    }
}

// A journal's Session line and Columns line round-trip through their text, whatever a login, a name or
// a host holds, and a Session line of an older version (no login, no time) still reads, as one without
// them; lines the tool did not write are refused.
TEST(UndoStatementTest, SessionAndColumnLinesRoundTrip)
{
    SessionMark mark;
    mark.id = 42;
    mark.port = 3306;
    mark.serverStarted = 1766000000;
    mark.host = "db-1.example";
    for (const std::optional<std::string>& login :
         {std::optional<std::string>(), std::optional<std::string>("conv"), std::optional<std::string>(""),
          std::optional<std::string>("odd user@x 1")}) {
        SCOPED_TRACE(login.value_or("(none)"));
        mark.login = login;
        mark.noted = login ? 1766000100 : 0;
        const auto read = SessionMark::parse(mark.text());
        ASSERT_TRUE(read) << mark.text();
        EXPECT_EQ(read->id, mark.id);
        EXPECT_EQ(read->port, mark.port);
        EXPECT_EQ(read->serverStarted, mark.serverStarted);
        EXPECT_EQ(read->noted, mark.noted);
        EXPECT_EQ(read->login, mark.login);
        EXPECT_EQ(read->host, mark.host);
    }
    EXPECT_EQ(SessionMark::parse("42 3306 1766000000 db-1.example")->login, std::nullopt);
    for (const char* damaged : {"", "42", "42 3306 1766000000", "0 3306 1766000000 h", "x 3306 1766000000 h"})
        EXPECT_FALSE(SessionMark::parse(damaged)) << damaged;

    const UndoJournal::Contents::Columns columns{"Att`ch List", {"AgyCode", "a, b", "`", "x\\y"}};
    const std::string text = columnsText(columns);
    EXPECT_EQ(text, "`Att``ch List`: `AgyCode`, `a, b`, ````, `x\\y`");
    const auto read = parseColumnsText(text);
    ASSERT_TRUE(read);
    EXPECT_EQ(read->table, columns.table);
    EXPECT_EQ(read->names, columns.names);
    for (const char* damaged : {"", "`T`", "`T`:", "`T`: `a`,`b`", "`T`: `a", "T: `a`", "`T`: `a` `b`"})
        EXPECT_FALSE(parseColumnsText(damaged) && !parseColumnsText(damaged)->names.empty()) << damaged;
}
