/*
 * Drives Channel against a real server: a statement is set as text, then opened for a result to
 * walk or executed for a change, and rowsAffected is read afterwards. Q1 and Q2 share one
 * Connection, so a result on one has to survive statements on the other, and closing the
 * connection ends it. Further tests cover reading fields by type, the errors a failed statement
 * carries, and how values pass through quoting and character sets. Tests that vary the SQL mode or
 * character set build their own Connection.
 */
#include "db/Channel.h"
#include "db/Connection.h"
#include "support/TestDatabase.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <gtest/gtest.h>

using namespace tess;
using tess::test::dbErrorOf;
using tess::test::errorOf;
using tess::test::TestDatabase;
using namespace std::string_literals;

namespace {

// Members are destroyed in reverse order, so both channels go before the connection they use, and
// the connection before its database.
class ChannelTest : public ::testing::Test {
protected:
    void SetUp() override { connection.params().loadFromBytes(db.ini(), "UTF-8"); }

    TestDatabase db;
    Connection connection{"UTF-8"};
    Channel Q1{connection, "Q1"};
    Channel Q2{connection, "Q2"};
};

} // namespace

TEST_F(ChannelTest, EmptyResultIsAtEofWithZeroRows)
{
    Q1.setSql("select * from Agency");
    Q1.open();
    EXPECT_TRUE(Q1.eof());
    EXPECT_EQ(Q1.rowsAffected(), 0);
}

TEST_F(ChannelTest, RowCountIsKnownAfterOpenAndTheWalkVisitsEveryRow)
{
    // lpad also cuts to two characters, so 100 to 109 all become '10'; the codes repeat and only
    // the number of rows counts.
    db.exec("insert into Agency (AgyCode, AgencyName) select lpad(seq, 2, '0'), concat('A', seq) from seq_1_to_120");
    Q1.setSql("select * from Agency order by AgencyName");
    Q1.open();
    EXPECT_EQ(Q1.rowsAffected(), 120);
    int visited = 0;
    for (; !Q1.eof(); Q1.next())
        ++visited;
    EXPECT_EQ(visited, 120);
    Q1.next(); // past the end stays at the end
    EXPECT_TRUE(Q1.eof());
}

TEST_F(ChannelTest, UpdateCountsMatchedRowsNotChangedRows)
{
    // P1 already holds 'FP', so the first update changes nothing and still counts 1, and the
    // second counts 2 though only P2 changes. A count of 0 therefore means that no row met the
    // condition.
    db.exec("insert into Policy (AgyCode, PolNum, PolSeq, DptCode) values ('01','P1',1,'FP'), ('01','P2',1,'RC')");
    Q2.setSql("Update Policy set DptCode = 'FP' where AgyCode = '01'   and PolNum = 'P1'   and PolSeq = 1");
    Q2.execSql();
    EXPECT_EQ(Q2.rowsAffected(), 1);
    Q2.setSql("Update Policy set DptCode = 'FP' where AgyCode = '01'");
    Q2.execSql();
    EXPECT_EQ(Q2.rowsAffected(), 2);
    Q2.setSql("Update Policy set DptCode = 'FP' where AgyCode = '99'");
    Q2.execSql();
    EXPECT_EQ(Q2.rowsAffected(), 0);
}

TEST_F(ChannelTest, NullsCaseInsensitiveNamesCharColumnsAndIntegers)
{
    db.exec("create table T (v varchar(10), c char(6), n int, d decimal(6,2), t varchar(10))");
    db.exec("insert into T values (NULL, 'ab  ', NULL, 12.50, ' 7'), ('x  ', NULL, -3, NULL, 'abc')");
    Q1.setSql("select * from T");
    Q1.open();
    EXPECT_EQ(Q1.fieldByName("V").asString(), "");
    EXPECT_TRUE(Q1.fieldByName("v").isNull());
    // The server drops trailing blanks of a char column on reading, while the varchar below keeps
    // them.
    EXPECT_EQ(Q1.fieldByName("C").asString(), "ab");
    EXPECT_EQ(Q1.fieldByName("n").asInteger(), 0);
    // 12.50 rounds to 13; rounding halves to the even number would give 12.
    EXPECT_EQ(Q1.fieldByName("d").asInteger(), 13);
    EXPECT_EQ(Q1.fieldByName("t").asString(), " 7");
    // A text column is converted without trimming, so the leading blank is enough to refuse ' 7'.
    EXPECT_EQ(errorOf([&] { Q1.fieldByName("t").asInteger(); }), "' 7' is not a valid integer value");
    EXPECT_EQ(errorOf([&] { Q1.fieldByName("nope"); }), "Q1: Field 'nope' not found");
    Q1.next();
    EXPECT_EQ(Q1.fieldByName("v").asString(), "x  ");
    EXPECT_EQ(Q1.fieldByName("n").asInteger(), -3);
    EXPECT_EQ(Q1.fieldByName("d").asInteger(), 0);
    EXPECT_EQ(errorOf([&] { Q1.fieldByName("v").asInteger(); }), "'x  ' is not a valid integer value");
    // NULL reads as 0 from the int and decimal columns but is refused from a text column, where it
    // counts as empty text.
    EXPECT_EQ(errorOf([&] { Q1.fieldByName("c").asInteger(); }), "'' is not a valid integer value");
}

TEST_F(ChannelTest, ResultOnQ1KeepsItsRowWhileQ2RunsAndReplacingTextClosesAResult)
{
    db.exec("insert into Agency values ('01','One'), ('02','Two'), ('03','Three')");
    Q1.setSql("select AgyCode from Agency order by AgyCode");
    Q1.open();
    Q1.next();
    Q2.setSql("select * from Agency where AgyCode = '03'");
    Q2.open();
    EXPECT_EQ(Q2.fieldByName("AgencyName").asString(), "Three");
    Q2.setSql("Update Agency set AgencyName = 'Uno' where AgyCode = '01'");
    EXPECT_FALSE(Q2.isOpen());
    Q2.execSql();
    EXPECT_EQ(Q1.fieldByName("AgyCode").asString(), "02");
    Q1.next();
    EXPECT_EQ(Q1.fieldByName("AgyCode").asString(), "03");
    // Closing ends Q1 in the middle of its rows; eof is true on a closed channel, so a walk stops
    // there.
    connection.close();
    EXPECT_FALSE(Q1.isOpen());
    EXPECT_TRUE(Q1.eof());
}

TEST_F(ChannelTest, FailedStatementLeavesNoResultAndCarriesTheServerError)
{
    Q1.setSql("select * from Agency");
    Q1.open();
    Q1.setSql("select * from NoSuchTable");
    const DbError noTable = dbErrorOf([&] { Q1.open(); });
    EXPECT_EQ(noTable.code(), 1146u) << noTable.what(); // ER_NO_SUCH_TABLE
    EXPECT_EQ(noTable.channel(), "Q1");
    EXPECT_FALSE(Q1.isOpen());
    Q2.setSql("Update Policy set Nope = 1");
    const DbError noColumn = dbErrorOf([&] { Q2.execSql(); });
    EXPECT_EQ(noColumn.code(), 1054u) << noColumn.what(); // ER_BAD_FIELD_ERROR
    EXPECT_EQ(noColumn.channel(), "Q2");
}

TEST_F(ChannelTest, QuotedValuesRoundTripAlsoUnderNoBackslashEscapes)
{
    // The s suffix keeps the text whole past its embedded NUL; a plain literal would end there.
    const std::string hostile = "a'b\\c\0d\ne\rf\"g\x1ah\\'' OR '1'='1 -- /* \xE2\x80\x99 caf\xC3\xA9"s;
    db.exec("insert into Agency values ('01', 'x'), ('02', 'y')");
    for (const char* mode : {"", "NO_BACKSLASH_ESCAPES", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES"}) {
        // A global mode applies to sessions opened later, hence the new connection in each round.
        // The mode decides whether a backslash escapes a quote or is an ordinary character.
        db.exec("SET GLOBAL sql_mode = '" + std::string(mode) + "'");
        Connection c("UTF-8");
        c.params().loadFromBytes(db.ini(), "UTF-8");
        Channel q(c, "Q1");
        q.setSql("Update Agency set AgencyName = " + QuoteString(hostile) + " where AgyCode = '01'");
        const std::string error = errorOf([&] { q.execSql(); });
        // The mode is put back before the assertion, which would leave the test at once on
        // failure.
        db.exec("SET GLOBAL sql_mode = DEFAULT");
        ASSERT_EQ(error, "") << mode;
        EXPECT_EQ(q.rowsAffected(), 1);
        q.setSql("select AgencyName from Agency where AgencyName = " + QuoteString(hostile));
        q.open();
        ASSERT_EQ(q.rowsAffected(), 1) << mode;
        EXPECT_EQ(q.fieldByName("AgencyName").asString(), hostile) << mode;
        EXPECT_EQ(db.scalar("select AgencyName from Agency where AgyCode = '02'"), "y");
    }
}

TEST_F(ChannelTest, ConnectionCharacterSetsConvertBothWays)
{
    db.exec("insert into Agency values ('01', 'Caf\xC3\xA9 \xE2\x82\xAC')");
    struct Case {
        const char* charset;
        const char* codeSet;
        std::string expected;
        bool exact; // whether the code page holds it and a statement in the connection's set can carry it
    };
    const Case cases[] = {
        {"latin1", "UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", true}, // latin1 is Windows-1252: it holds the euro sign
        {"utf8mb4", "ISO-8859-1", "Caf\xE9 EUR", false},
        // Results arrive whole even where the connection's set lacks a character; the value is then
        // known to be one a statement cannot carry.
        {"latin2", "UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", false},
        {"utf8mb3", "UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", true},
        {"binary", "UTF-8", "Caf\xC3\xA9 \xE2\x82\xAC", true},
    };
    for (const Case& c : cases) {
        Connection conn(c.codeSet);
        conn.params().loadFromBytes(db.ini("CharacterSet=" + std::string(c.charset) + "\n"), "UTF-8");
        Channel q(conn, "Q1");
        q.setSql("select AgencyName from Agency where AgyCode = '01'");
        q.open();
        // exact tells whether the value can be written back unchanged: in ISO-8859-1 the euro sign
        // turns into "EUR", and writing that would alter the data.
        const Converted value = q.fieldByName("AgencyName").read();
        EXPECT_EQ(value.text, c.expected) << c.charset;
        EXPECT_EQ(value.exact, c.exact) << c.charset;
    }
    // utf8mb3 holds nothing beyond U+FFFF.
    db.exec("update Agency set AgencyName = 'a\xF0\x9F\x98\x80' where AgyCode = '01'");
    Connection conn("UTF-8");
    conn.params().loadFromBytes(db.ini("CharacterSet=utf8mb3\n"), "UTF-8");
    Channel q(conn, "Q1");
    q.setSql("select AgencyName from Agency where AgyCode = '01'");
    q.open();
    // The four-byte character arrives whole, yet the utf8mb3 connection cannot send it in a
    // statement, so exact is false.
    EXPECT_EQ(q.fieldByName("AgencyName").read().text, "a\xF0\x9F\x98\x80");
    EXPECT_FALSE(q.fieldByName("AgencyName").read().exact);
}

// A result larger than what the channel holds in memory (it goes on to a temporary file): the row count
// is known after open, the walk visits every row in the server's order with NULL apart from the empty
// text, and statements on Q2 run in the middle of it.
TEST_F(ChannelTest, ResultLargerThanMemoryIsWalkedWholeWhileQ2RunsStatements)
{
    // Every seventh value is NULL. Row 8 is eight times 'i', and row 200 is an empty text because
    // 200 % 200 is 0, which must not read as NULL.
    Q1.setSql("select seq, if(seq % 7 = 0, NULL, repeat(char(97 + seq % 26), seq % 200)) as v from seq_1_to_150000");
    Q1.open();
    ASSERT_EQ(Q1.rowsAffected(), 150000);
    std::int64_t seq = 0;
    for (; !Q1.eof(); Q1.next()) {
        ++seq;
        ASSERT_EQ(Q1.fieldByName("seq").asInteger(), seq);
        const Field v = Q1.fieldByName("v");
        if (seq % 7 == 0) {
            ASSERT_TRUE(v.isNull()) << seq;
        } else {
            ASSERT_FALSE(v.isNull()) << seq;
            ASSERT_EQ(v.asString(), std::string(static_cast<std::size_t>(seq % 200), static_cast<char>('a' + seq % 26)))
                << seq;
        }
        // Q2 opens a result of its own at rows 50000, 100000 and 150000; Q1 must go on with the
        // next number after the first two.
        if (seq % 50000 == 0) {
            Q2.setSql("select " + std::to_string(seq));
            Q2.open();
            ASSERT_EQ(Q2.field(0).asInteger(), seq);
        }
    }
    EXPECT_EQ(seq, 150000);
}
