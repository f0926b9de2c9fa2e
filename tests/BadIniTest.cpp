// A corpus of damaged and unusual "utility.ini" files: each gives a clear error or the documented
// default, and none crashes or hangs.
#include "db/Channel.h"
#include "db/Connection.h"
#include "support/TestDatabase.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace tess::test;
using namespace std::string_literals;

namespace {

// A case expects one of three outcomes. With a `code`, the connection is refused under that number
// and the text of the refusal is not compared. With an `error` and no code, the failure's message
// must contain that text. With neither, the connection must open and answer a query.
struct IniCase {
    const char* name;
    // A function rather than a finished string, because the content names the database of the
    // running test, which does not exist yet when the table is built.
    std::string (*content)(const TestDatabase& db);
    // Part of the tool's own error text; "" when the connection must open or the client refuses it.
    const char* error;
    // The client's or server's error number when it refuses the connection.
    unsigned code = 0;
    // With an open connection: the database it must have selected.
    const char* database = nullptr;
};

std::string server()
{
    return "Server=" + TestDatabase::host() + "\r\nPort=" + std::to_string(TestDatabase::port()) + "\r\n";
}
std::string login()
{
    return "User_Name=" + TestDatabase::user() + "\r\nPassword=" + TestDatabase::password() + "\r\n";
}
// A complete file that connects, which the cases damage or extend. The driver line must stay first
// and 16 characters long with its CR LF, since DriverInLowerCase cuts it off with substr(16) to
// put its own spelling there.
std::string good(const TestDatabase& db)
{
    return "DriverID=MySQL\r\n" + server() + login() + "Database=" + db.name() + "\r\n";
}

// Puts the byte order mark first, then widens each character with a zero byte: "D" becomes 44 00
// in little-endian order and 00 44 in big-endian. This is right for ASCII only; the bytes of a
// longer UTF-8 sequence would each turn into a character of their own.
std::string utf16(const std::string& ascii, bool littleEndian)
{
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char c : ascii) {
        out += littleEndian ? c : '\0';
        out += littleEndian ? '\0' : c;
    }
    return out;
}

// The client's and the server's error numbers.
constexpr unsigned accessDenied = 1045;    // ER_ACCESS_DENIED_ERROR
constexpr unsigned unknownDatabase = 1049; // ER_BAD_DB_ERROR
// The server's refusal of utf32, which MySQL does not allow as a client character set.
constexpr unsigned notForClients = 1231;   // ER_WRONG_VALUE_FOR_VAR
// Raised by the client library itself, here for certificate files that do not exist.
constexpr unsigned sslFailed = 2026;       // CR_SSL_CONNECTION_ERROR

// Of two lines with the same name the first counts, so a row overrides a setting by putting its
// line before good(): "Port=0" hides the valid port further down, and "Database=no_such_database"
// leads to the server's error 1049. A line added after good() would change nothing. Contents with
// a NUL inside need the suffix s, or the literal would end at that byte.
const IniCase cases[] = {
    {"Empty", [](const TestDatabase&) { return ""s; }, "needs the line DriverID=MySQL"},
    {"BinaryJunk", [](const TestDatabase&) { return "\x89PNG\r\n\x1a\n\0\0\0\rIHDR\xff\xfe=\x01\x02"s; },
     "needs the line DriverID=MySQL"},
    {"Utf8BomOnly", [](const TestDatabase&) { return "\xEF\xBB\xBF"s; }, "needs the line DriverID=MySQL"},
    {"Utf8BomWithContent", [](const TestDatabase& db) { return "\xEF\xBB\xBF" + good(db); }, ""},
    {"Utf16LeBomOnly", [](const TestDatabase&) { return "\xFF\xFE"s; }, "needs the line DriverID=MySQL"},
    {"Utf16LeWithContent", [](const TestDatabase& db) { return utf16(good(db), true); }, ""},
    {"Utf16BeWithContent", [](const TestDatabase& db) { return utf16(good(db), false); }, ""},
    {"Utf16OddLength", [](const TestDatabase& db) { return utf16(good(db), true) + "\x41"; }, ""},
    {"NulBeforeDatabase",
     [](const TestDatabase& db) { return "DriverID=MySQL\r\n" + server() + login() + "\0Database="s + db.name(); },
     "needs the line Database=NAME"},
    {"OnlyCrLineEnds",
     [](const TestDatabase& db) {
         // Leaves a lone CR between the settings, which must end a line as CR LF does.
         std::string text = good(db);
         std::erase(text, '\n');
         return text;
     },
     ""},
    {"BlankBeforeEquals",
     [](const TestDatabase& db) {
         // The name is taken with its blank, so "Database " is not "Database" and the setting
         // counts as absent. UnknownNamesAreIgnored relies on the same rule: its "Port =1" must
         // not replace the real port.
         return "DriverID=MySQL\r\n" + server() + login() + "Database =" + db.name() + "\r\n";
     },
     "needs the line Database=NAME"},
    {"BlanksAroundValues",
     [](const TestDatabase& db) {
         // Blanks and tabs around a value are dropped, unlike those before the equals sign. The
         // login lines stay unpadded.
         return "DriverID=  MySQL \t\r\nServer=  " + TestDatabase::host() + "  \r\nPort=\t" +
                std::to_string(TestDatabase::port()) + " \r\n" + login() + "Database= " + db.name() + " \r\n";
     },
     ""},
    {"DuplicateNamesFirstWins", [](const TestDatabase& db) { return "Database=no_such_database\r\n" + good(db); }, "",
     unknownDatabase},
    {"HugePassword",
     [](const TestDatabase& db) {
         // Long, but well below the 2 MiB that FileTooLarge appends, so the file is still read and
         // the refusal has to come from the login.
         return "DriverID=MySQL\r\n" + server() + "User_Name=" + TestDatabase::user() +
                "\r\nPassword=" + std::string(200000, 'x') + "\r\nDatabase=" + db.name() + "\r\n";
     },
     "", accessDenied},
    {"FileTooLarge", [](const TestDatabase& db) { return good(db) + std::string(2 << 20, '#'); }, "too large"},
    {"WrongDriver", [](const TestDatabase& db) { return "DriverID=Oracle\r\n" + good(db); },
     "Driver \"Oracle\" is not supported"},
    {"DriverInLowerCase", [](const TestDatabase& db) { return "driverid=mysql\r\n" + good(db).substr(16); }, ""},
    {"PortNegative", [](const TestDatabase& db) { return "Port=-1\r\n" + good(db); },
     "Port in utility.ini must be a whole number from 1 to 65535, not \"-1\""},
    {"PortZero", [](const TestDatabase& db) { return "Port=0\r\n" + good(db); },
     "Port in utility.ini must be a whole number from 1 to 65535, not \"0\""},
    {"PortTooLarge", [](const TestDatabase& db) { return "Port=70000\r\n" + good(db); },
     "Port in utility.ini must be a whole number from 1 to 65535, not \"70000\""},
    {"LoginTimeoutNotANumber", [](const TestDatabase& db) { return "LoginTimeout=soon\r\n" + good(db); },
     "LoginTimeout in utility.ini must be a whole number from 1 to 2147483647, not \"soon\""},
    {"LoginTimeoutZero", [](const TestDatabase& db) { return "LoginTimeout=0\r\n" + good(db); },
     "LoginTimeout in utility.ini must be a whole number from 1 to 2147483647, not \"0\""},
    {"ReadTimeoutNotAWholeNumber", [](const TestDatabase& db) { return "ReadTimeout=1.5\r\n" + good(db); },
     "ReadTimeout in utility.ini must be a whole number from 0 to 2147483647, not \"1.5\""},
    {"TimeoutTooLarge", [](const TestDatabase& db) { return "WriteTimeout=99999999999\r\n" + good(db); },
     "WriteTimeout in utility.ini must be a whole number from 0 to 2147483647, not \"99999999999\""},
    {"UnknownNamesAreIgnored", [](const TestDatabase& db) { return "Foo=1\r\nPort =1\r\n" + good(db); }, ""},
    {"SslWithMissingFiles",
     [](const TestDatabase& db) {
         // The paths must lead nowhere: the case is about SSL being asked for with files that
         // cannot be loaded, whatever the server supports.
         return "UseSSL=Yes\r\nSSL_ca=/nonexistent/ca.pem\r\nSSL_cert=/nonexistent/c.pem\r\nSSL_key=/nonexistent/"
                "k.pem\r\n" +
                good(db);
     },
     "", sslFailed},
    {"SslOnAServerWithout", [](const TestDatabase& db) { return "UseSSL=true\r\n" + good(db); }, "SSL"},
    {"CharacterSetNotForClients", [](const TestDatabase& db) { return "CharacterSet=utf32\r\n" + good(db); }, "",
     notForClients},
    {"NoEqualsSigns", [](const TestDatabase&) { return "DriverID MySQL\r\n==\r\n=MySQL\r\n"s; },
     "needs the line DriverID=MySQL"},
    {"SpacedUserNameCountsInstead",
     [](const TestDatabase& db) { return "User name=" + TestDatabase::user() + "\r\nUser_Name=nobody\r\n" + good(db); },
     ""},
    {"CompressOff", [](const TestDatabase& db) { return "Compress=no\r\n" + good(db); }, ""},
    {"CompressFalseSpelledOut", [](const TestDatabase& db) { return "Compress=False\r\n" + good(db); }, ""},
    {"CompressTrue", [](const TestDatabase& db) { return "Compress=TRUE\r\n" + good(db); }, ""},
    {"CompressNeitherYesNorNo", [](const TestDatabase& db) { return "Compress=maybe\r\n" + good(db); },
     "Compress in utility.ini must be yes or no, not \"maybe\""},
    {"UseSslNeitherYesNorNo", [](const TestDatabase& db) { return "UseSSL=1\r\n" + good(db); },
     "UseSSL in utility.ini must be yes or no, not \"1\""},
    {"CharacterSetUnknownToTheClient", [](const TestDatabase& db) { return "CharacterSet=klingon\r\n" + good(db); },
     "CharacterSet in utility.ini names no character set the client library knows: \"klingon\""},
};

// googletest calls this to describe the parameter in its messages; without it a failure would show
// the raw bytes of the struct.
void PrintTo(const IniCase& c, std::ostream* os)
{
    *os << c.name;
}

class BadIniTest : public ::testing::TestWithParam<IniCase> {};

} // namespace

// Loading and opening share one try block, because a bad setting may be reported by either; what
// was caught is then compared with the case, from the error number to the message to the open
// connection.
TEST_P(BadIniTest, ClearErrorOrDocumentedDefault)
{
    const IniCase& c = GetParam();
    // The order of these locals matters at the end: they are destroyed in reverse, so the
    // connection goes before the folder and the database it uses.
    TestDatabase db;
    TempWorkingFolder folder;
    writeFile("utility.ini", c.content(db));
    Connection connection("UTF-8");
    std::string error;
    unsigned code = 0;
    try {
        connection.loadFromFile("utility.ini");
        connection.open();
    } catch (const DbError& e) {
        error = e.what();
        // Only a DbError carries a number. Any other exception leaves `code` at 0, as the cases
        // that expect just a text require.
        code = e.code();
    } catch (const std::exception& e) {
        error = e.what();
    }
    // Checked for every case, so a server error where only a message was expected fails too. The
    // text is printed with it to show what really happened.
    EXPECT_EQ(code, c.code) << error;
    if (c.code) {
        EXPECT_FALSE(connection.isOpen());
        return;
    }
    // True for a text that is not empty. A part of the message is enough, so the wording around it
    // may change.
    if (*c.error) {
        EXPECT_NE(error.find(c.error), std::string::npos) << error;
        EXPECT_FALSE(connection.isOpen());
        return;
    }
    // Stops here on an unexpected error, as the query below needs an open connection.
    ASSERT_EQ(error, "");
    Channel q(connection, "Q1");
    q.setSql("select database() as db");
    q.open();
    // Asks the server rather than the settings, which proves that the Database line took effect.
    // Where the case names no database, the test's own is expected.
    EXPECT_EQ(q.fieldByName("db").asString(), c.database ? c.database : db.name());
}

INSTANTIATE_TEST_SUITE_P(Corpus, BadIniTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<IniCase>& param) { return param.param.name; });
