// Values built to break out of a string literal, in every column that enters a statement, under
// server modes that change how literals are read and under multi-byte connection character sets
// whose characters can hold the byte of a backslash. Each operation must change exactly the rows
// it addresses and leave every value as it was but for its own change.
#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace tess::test;
using namespace std::string_literals;

namespace {

// One server and client setup; each test in this file runs once under every entry of the table
// below.
struct Condition {
    const char* name;
    // MySQL copies the global mode into a session when it connects, so sessions already open keep
    // the mode they had.
    const char* sqlMode;   // global mode while the operation connects; "" keeps the default
    const char* charset;   // connection character set; "" keeps the client's default
    // Spelled here as UTF-8; the 0x5C byte appears only after conversion to the connection's set,
    // as when E7 B8 97 becomes BF 5C in gbk.
    const char* multiByte; // characters whose encoding in that set holds 0x5C
};

// GoogleTest finds this through argument-dependent lookup and prints the condition's name in
// failure messages instead of the struct's raw bytes.
void PrintTo(const Condition& c, std::ostream* os)
{
    *os << c.name;
}

const Condition conditions[] = {
    {"Default", "", "", "\xE8\xA1\xA8"},
    {"NoBackslashEscapes", "NO_BACKSLASH_ESCAPES", "", "\xE8\xA1\xA8"},
    {"AnsiQuotes", "ANSI_QUOTES", "", "\xE8\xA1\xA8"},
    {"BothModes", "NO_BACKSLASH_ESCAPES,ANSI_QUOTES", "", "\xE8\xA1\xA8"},
    {"Gbk", "NO_BACKSLASH_ESCAPES", "gbk", "\xE7\xB8\x97\xE8\xA1\xA8"},               // 縗 BF5C, 表 B1ED
    {"Big5", "", "big5", "\xE8\xA8\xB1\xE5\x8A\x9F"},                                 // 許 B35C, 功 A55C
    {"Sjis", "NO_BACKSLASH_ESCAPES", "sjis", "\xE8\xA1\xA8\xE3\x82\xBD\xE8\x83\xBD"}, // 表 955C, ソ 835C, 能 945C
};

// Codes of at most ten characters, each built to end a literal early or confuse an escape.
std::vector<std::string> hostileValues(const Condition& c)
{
    // Index 0 has a special role in the policy test, so keep the lone quote first. The s suffix on
    // the NUL value matters: without it the string would end at "x". The last two put a quote or
    // backslash right after a character that may end in 0x5C, where a byte-wise scan would pair
    // the wrong bytes.
    return {"'",
            "\\",
            "\\'",
            "'OR'1'='1",
            "x\0y"s,
            "a\nb\r",
            "\x1a",
            "--",
            "/*",
            "\"",
            "%_\\%",
            std::string(c.multiByte) + "'",
            std::string(c.multiByte) + "\\"};
}

// Adds modes to the server-wide sql_mode for the lifetime of the object. Other sessions that
// connect to the same server meanwhile get them too.
class GlobalSqlMode {
public:
    // An empty mode leaves the server untouched, in the destructor as well. Otherwise the text is
    // appended after a comma, so the modes already in force stay on and a two-mode string such as
    // "NO_BACKSLASH_ESCAPES,ANSI_QUOTES" simply adds two list entries.
    GlobalSqlMode(TestDatabase& db, const std::string& mode) : m_db(db), m_set(!mode.empty())
    {
        if (m_set)
            m_db.exec("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, '," + mode + "')");
    }
    ~GlobalSqlMode()
    {
        if (!m_set)
            return;
        // A destructor must not throw: a failed reset fails the test instead.
        try {
            m_db.exec("SET GLOBAL sql_mode = DEFAULT");
        } catch (const std::exception& e) {
            ADD_FAILURE() << "the global sql_mode was not reset: " << e.what();
        }
    }
    // A copy's destructor would reset the mode while the original still relies on it.
    GlobalSqlMode(const GlobalSqlMode&) = delete;
    GlobalSqlMode& operator=(const GlobalSqlMode&) = delete;

private:
    // Used again in the destructor, so the database object must outlive this one.
    TestDatabase& m_db;
    bool m_set;
};

class HostileDataTest : public ::testing::TestWithParam<Condition> {
protected:
    // Runs one operation under the current condition. The default agency is 01, which is why the
    // tests plant matching rows in agency 02 and expect them unchanged.
    void run(void (*operation)(OperationHost&), const std::string& agencyField = "01")
    {
        const Condition& c = GetParam();
        // The character set goes only into the ini text given to the operation's host.
        const std::string extra = *c.charset ? "CharacterSet=" + std::string(c.charset) + "\r\n" : "";
        // Must stand before the host and the run so that the operation's connection picks up the
        // mode. Locals are destroyed in reverse order, so the host is gone before the mode is
        // reset.
        GlobalSqlMode mode(db, c.sqlMode);
        TestHost host(db.ini(extra));
        host.fix = true;
        host.agencyField = agencyField;
        runOnItsOwn(host, operation);
    }

    TestDatabase db;
    TempWorkingFolder folder;
    // Built from the same condition as the run, so the multi-byte values fit the character set
    // under test.
    const std::vector<std::string> values = hostileValues(GetParam());
};

} // namespace

// Each of the 13 codes goes into both agencies under policy numbers P0 to P12. Only code 0 has a
// class row, so agency 01 must end with 12 rows of ZZZ and one untouched code, while agency 02
// keeps all 13.
TEST_P(HostileDataTest, PolicyCodesAreLookedUpAndReplacedOnlyInTheirAgency)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = TestDatabase::lit(values[i]);
        db.exec("insert into Policy (AgyCode, PolNum, PolSeq, ClsCode) values ('01', 'P" + std::to_string(i) +
                "', 1, " + v + "), ('02', 'P" + std::to_string(i) + "', 1, " + v + ")");
    }
    // One hostile code is valid for agency 01 and must stay.
    db.exec("insert into ClassTypes (AgyCode, Number) values ('01', " + TestDatabase::lit(values[0]) + ")");
    run(runPolicyProfile);
    EXPECT_EQ(db.scalar("select count(*) from Policy where AgyCode = '01' and ClsCode = 'ZZZ'"),
              std::to_string(values.size() - 1));
    // The binary comparison demands identical bytes; a collation could accept a value that differs
    // in case or trailing spaces.
    EXPECT_EQ(db.scalar("select count(*) from Policy where AgyCode = '01' and binary ClsCode = binary " +
                        TestDatabase::lit(values[0])),
              "1");
    for (std::size_t i = 0; i < values.size(); ++i)
        EXPECT_EQ(db.scalar("select count(*) from Policy where AgyCode = '02' and binary ClsCode = binary " +
                            TestDatabase::lit(values[i])),
                  "1")
            << i;
    // Starts at 1 because code 0 is valid and is not replaced. The search uses std::string, so the
    // value with an embedded NUL is compared in full.
    const std::string report = readFile("pc_polcodes.txt");
    for (std::size_t i = 1; i < values.size(); ++i)
        EXPECT_NE(report.find("[" + values[i] + "]"), std::string::npos) << i;
}

// Three rows share each value and sequence number. Only the first has the OBRENA prefix, and
// stripping it must leave exactly the value. The others differ in agency or policy number, so an
// update that ignored either key would overwrite them.
TEST_P(HostileDataTest, AttachmentKeysAndPathsAddressOnlyTheirRow)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = TestDatabase::lit(values[i]);
        const std::string seq = std::to_string(i);
        db.exec("insert into AttchList values ('01', " + v + ", " + v + ", " + seq + ", " +
                TestDatabase::lit("C:\\OBRENA" + values[i]) + "), ('02', " + v + ", " + v + ", " + seq + ", " +
                TestDatabase::lit("C:\\OBRENX" + values[i]) + "), ('01', " + v + ", 'other', " + seq + ", " +
                TestDatabase::lit("C:\\OBRENX" + values[i]) + ")");
    }
    run(runCleanPaths);
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = TestDatabase::lit(values[i]);
        EXPECT_EQ(db.scalar("select count(*) from AttchList where AgyCode = '01' and binary CltNum = binary " + v +
                            " and binary PolNum = binary " + v + " and binary FilePath = binary " + v),
                  "1")
            << i;
    }
    // Eight backslashes in the source are four in the SQL text, two after the literal is read and
    // one after LIKE handles its own escape. Two untouched rows per value make 26.
    EXPECT_EQ(db.scalar("select count(*) from AttchList where FilePath like 'C:\\\\\\\\OBRENX%'"),
              std::to_string(2 * values.size()));
}

// Of three rows per value, only agency 01 with producer MPL changes from RC to FC. The same number
// in agency 02 and the XYZ row at sequence 2 stay, giving 13 FC and 26 RC.
TEST_P(HostileDataTest, ProducerPoliciesAreAddressedByTheirOwnNumber)
{
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string v = TestDatabase::lit(values[i]);
        db.exec("insert into Policy (AgyCode, PolNum, PolSeq, DptCode, `Prd Code`) values ('01', " + v +
                ", 1, 'RC', 'MPL'), ('02', " + v + ", 1, 'RC', 'MPL'), ('01', " + v + ", 2, 'RC', 'XYZ')");
    }
    run(runVantrelDpt);
    EXPECT_EQ(db.scalar("select count(*) from Policy where AgyCode = '01' and PolSeq = 1 and DptCode = 'FC'"),
              std::to_string(values.size()));
    EXPECT_EQ(db.scalar("select count(*) from Policy where DptCode = 'RC'"), std::to_string(2 * values.size()));
    EXPECT_EQ(readFile("VantrelDptFix.txt").find("FAILED:"), std::string::npos);
}

// Agency 01 starts with NULL and must receive its own number byte for byte; agency 02 starts with
// an empty string and must keep it.
TEST_P(HostileDataTest, RelatedClientsCopyTheNumberExactly)
{
    for (const std::string& value : values)
        db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('01', " + TestDatabase::lit(value) +
                ", NULL), ('02', " + TestDatabase::lit(value) + ", '')");
    run(runRelatedClients);
    EXPECT_EQ(db.scalar("select count(*) from Customer where AgyCode = '01' and binary RelatedClt = binary Number"),
              std::to_string(values.size()));
    EXPECT_EQ(db.scalar("select count(*) from Customer where AgyCode = '02' and RelatedClt = ''"),
              std::to_string(values.size()));
}

// The SQL escapes store agency codes of one quote and one backslash beside a plain 01. All three
// rows start with NULL and the count must stay 3 after the runs, so a literal that broke open and
// reached another agency's row would show.
TEST_P(HostileDataTest, HostileAgencyCodeStaysOneLiteral)
{
    db.exec("insert into Customer (AgyCode, Number, RelatedClt) values ('\\'', 'C1', NULL), ('01', 'C2', NULL), "
            "('\\\\', 'C3', NULL)");
    run(runRelatedClients, "'");
    run(runRelatedClients, "\\");
    EXPECT_EQ(db.scalar("select count(*) from Customer where RelatedClt is null"), "3");
    run(runRelatedClients, "\\'");
    EXPECT_EQ(db.scalar("select count(*) from Customer where RelatedClt is null"), "3");
}

// GoogleTest needs unique parameter names of letters, digits and underscores, which the condition
// names satisfy.
INSTANTIATE_TEST_SUITE_P(Conditions, HostileDataTest, ::testing::ValuesIn(conditions),
                         [](const ::testing::TestParamInfo<Condition>& param) { return param.param.name; });
