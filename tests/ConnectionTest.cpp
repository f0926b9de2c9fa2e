/*
 * Tests how a connection takes its parameters, opens, fails and recovers, against the server that
 * TestDatabase describes. A test loads ini text into the parameters, then opens the connection
 * itself or lets a Channel do so with its first statement. errorOf and dbErrorOf run a lambda and
 * hand back the error it threw, so that the tests can compare its text or its number. Parameters
 * must be loaded before the opening, since it is the opening that refuses bad ones. After a
 * failure the connection must report itself closed.
 */
#include "db/Connection.h"
#include "db/Channel.h"
#include "support/TestDatabase.h"
#include "text/Error.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <utility>
#include <vector>

using namespace tess;
using tess::test::dbErrorOf;
using tess::test::errorOf;
using tess::test::TestDatabase;

namespace {

// Sets environment variables for the life of the object and restores them afterwards.
class EnvironmentGuard {
public:
    // The old value is copied into a string before setenv runs, because setenv may invalidate the
    // pointer getenv returned. A variable that was unset is saved as nullopt, which keeps it apart
    // from one set to an empty value.
    void set(const char* name, const std::string& value)
    {
        const char* old = std::getenv(name);
        m_saved.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
        ::setenv(name, value.c_str(), 1);
    }
    // Going backwards matters when one name was set twice: with X first a, then set to b and c,
    // the list holds a and b, and the restore writes b and then a. Forwards it would end on b.
    ~EnvironmentGuard()
    {
        for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it)
            it->second ? ::setenv(it->first.c_str(), it->second->c_str(), 1) : ::unsetenv(it->first.c_str());
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> m_saved;
};

// The client's and the server's error numbers the tests expect.
constexpr unsigned accessDenied = 1045;       // ER_ACCESS_DENIED_ERROR
constexpr unsigned unknownDatabase = 1049;    // ER_BAD_DB_ERROR
constexpr unsigned cannotConnect = 2002;      // CR_CONNECTION_ERROR, for a socket and for TCP
constexpr unsigned unknownHost = 2005;        // CR_UNKNOWN_HOST
constexpr unsigned localInfileRefused = 4166; // ER_LOAD_INFILE_CAPABILITY_DISABLED

std::string serverLine()
{
    return "Server=" + TestDatabase::host() + "\nPort=" + std::to_string(TestDatabase::port()) + "\n";
}
std::string loginLines()
{
    return "User_Name=" + TestDatabase::user() + "\nPassword=" + TestDatabase::password() + "\n";
}

} // namespace

TEST(ConnectionTest, ConnectsWithNamesInAnyCaseAndOrder)
{
    TestDatabase db;
    Connection c("UTF-8");
    c.params().loadFromBytes("passWORD=" + TestDatabase::password() + "\r\nDATABASE=" + db.name() +
                                 "\r\nuser_name=" + TestDatabase::user() + "\r\nsErVeR=" + TestDatabase::host() +
                                 "\r\nport=" + std::to_string(TestDatabase::port()) + "\r\ndriverid=MySQL\r\n",
                             "UTF-8");
    c.open();
    EXPECT_TRUE(c.isOpen());
    EXPECT_EQ(c.database(), db.name());
    Channel q(c, "Q1");
    q.setSql("select database() as db, @@session.sql_auto_is_null as nullflag");
    q.open();
    EXPECT_EQ(q.fieldByName("db").asString(), db.name());
    // With sql_auto_is_null on, the server can answer a search for NULL in an auto-increment
    // column with the row last inserted, so the session must have it off.
    EXPECT_EQ(q.fieldByName("nullflag").asInteger(), 0);
    c.close();
    EXPECT_FALSE(c.isOpen());
    c.close();
}

TEST(ConnectionTest, DriverLineIsRequired)
{
    TestDatabase db;
    Connection c("UTF-8");
    // Loading replaces the initial DriverID=MySQL line.
    c.params().loadFromBytes(serverLine() + loginLines() + "Database=" + db.name() + "\n", "UTF-8");
    EXPECT_EQ(errorOf([&] { c.open(); }), "The connection has no driver: utility.ini needs the line DriverID=MySQL");
    EXPECT_FALSE(c.isOpen());
    // This text has no Database line either, yet the message names the driver, so the driver check
    // comes before that one. The same object is loaded again after its failed open.
    c.params().loadFromBytes("DriverID=ODBC\n" + serverLine() + loginLines(), "UTF-8");
    EXPECT_EQ(errorOf([&] { c.open(); }),
              "Driver \"ODBC\" is not supported: utility.ini needs the line DriverID=MySQL");
    EXPECT_FALSE(c.isOpen());
}

TEST(ConnectionTest, FailuresCarryTheClientLibraryErrorAndLeaveItClosed)
{
    TestDatabase db;
    struct Case {
        std::string ini;
        unsigned code; // the client's or server's error number
    };
    const std::string database = "Database=" + db.name() + "\n";
    // Each case spoils one parameter and keeps the others usable, so the number points at that
    // one: a wrong password, an unknown database, port 1 where no server is expected to listen,
    // and a name under .invalid, which is reserved and never resolves.
    const Case cases[] = {
        {"DriverID=MySQL\n" + serverLine() + "User_Name=" + TestDatabase::user() + "\nPassword=wrong\n" + database,
         accessDenied},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + "Database=no_such_db\n", unknownDatabase},
        {"DriverID=MySQL\nServer=127.0.0.1\nPort=1\n" + loginLines() + database, cannotConnect},
        {"DriverID=MySQL\nServer=no-such-host.invalid\n" + loginLines() + database, unknownHost},
    };
    for (const Case& c : cases) {
        Connection connection("UTF-8");
        connection.params().loadFromBytes(c.ini, "UTF-8");
        const DbError error = dbErrorOf([&] { connection.open(); });
        EXPECT_EQ(error.code(), c.code) << error.what();
        // No Channel took part in this opening, so the error names none; in ConnectionLossTest
        // below it names Q2.
        EXPECT_EQ(error.channel(), "");
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST(ConnectionTest, ParametersTheToolCannotUseAreRefusedInItsOwnWords)
{
    TestDatabase db;
    const std::string database = "Database=" + db.name() + "\n";
    struct Case {
        std::string ini;
        const char* expected;
    };
    // The first two cases break a range: 70000 exceeds 65535 and -1 is below 0, and the message
    // quotes the value as it was written. The last two leave out one line each, User_Name and
    // Database.
    const Case cases[] = {
        {"DriverID=MySQL\nServer=127.0.0.1\nPort=70000\n" + loginLines() + database,
         "Port in utility.ini must be a whole number from 1 to 65535, not \"70000\""},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + database + "ReadTimeout=-1\n",
         "ReadTimeout in utility.ini must be a whole number from 0 to 2147483647, not \"-1\""},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + database + "CharacterSet=keybcs2\n",
         "The character set keybcs2 cannot be converted on this system"},
        {"DriverID=MySQL\n" + serverLine() + "Password=" + TestDatabase::password() + "\n" + database,
         "The connection has no user name: utility.ini needs the line User_Name=NAME"},
        {"DriverID=MySQL\n" + serverLine() + loginLines(),
         "The connection has no database: utility.ini needs the line Database=NAME"},
    };
    for (const Case& c : cases) {
        Connection connection("UTF-8");
        connection.params().loadFromBytes(c.ini, "UTF-8");
        EXPECT_EQ(errorOf([&] { connection.open(); }), c.expected);
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST(ConnectionTest, BlankBeforeEqualsIgnoresTheLineAndEmptyPortMeansDefault)
{
    TestDatabase db;
    Connection c("UTF-8");
    // "Server =" matches no parameter, so the default (local) host applies: the local socket, on
    // which this server does not listen. The error proves the line was ignored.
    c.params().loadFromBytes("DriverID=MySQL\nServer =" + TestDatabase::host() + "\nPort=\n" + loginLines() +
                                 "Database=" + db.name() + "\n",
                             "UTF-8");
    // The empty Port must not be refused on the way: the expected 2002 is the client library's
    // number for a failed connection, which a refused parameter would not give.
    EXPECT_EQ(dbErrorOf([&] { c.open(); }).code(), cannotConnect);
    Connection d("UTF-8");
    // Blanks after the equals sign and at the end of a line are dropped, so the padded Server,
    // Port and Database still work. Compress=no and the timeouts must be accepted too.
    d.params().loadFromBytes("DriverID=MySQL\nServer=  " + TestDatabase::host() +
                                 "  \nPort= " + std::to_string(TestDatabase::port()) +
                                 " \nCompress=no\nLoginTimeout=5\nReadTimeout=30\n"
                                 "WriteTimeout=30\n" +
                                 loginLines() + "Database= " + db.name() + " \n",
                             "UTF-8");
    d.open();
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(d.database(), db.name());
}

namespace {

struct LossCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits and
    // underscores, as GoogleTest requires.
    const char* name;
    std::string extraIni;
    bool killBeforeTheStatement;
    std::string statement;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LossCase; without it a failing case would be shown as raw bytes.
void PrintTo(const LossCase& c, std::ostream* os)
{
    *os << c.name;
}

class ConnectionLossTest : public ::testing::TestWithParam<LossCase> {};

} // namespace

TEST_P(ConnectionLossTest, ConnectsOnDemandAndAgainAfterTheConnectionIsLost)
{
    const LossCase& loss = GetParam();
    TestDatabase db;
    Connection c("UTF-8");
    c.params().loadFromBytes(db.ini(loss.extraIni), "UTF-8");
    Channel q1(c, "Q1");
    Channel q2(c, "Q2");
    q1.setSql("select connection_id() as id");
    q1.open(); // opens the connection on demand
    // Read now, since the loss closes q1 and KILL needs the server's number for this connection.
    const std::string id = q1.fieldByName("id").asString();
    if (loss.killBeforeTheStatement)
        db.exec("KILL " + id);
    q2.setSql(loss.statement);
    const DbError lost = dbErrorOf([&] { q2.open(); });
    EXPECT_TRUE(lost.connectionLost()) << lost.code() << " " << lost.what();
    EXPECT_EQ(lost.channel(), "Q2");
    EXPECT_FALSE(c.isOpen());
    EXPECT_FALSE(q1.isOpen());
    EXPECT_FALSE(q2.isOpen());
    // The failed channel is reused without any reset, and the test never calls c.open(): running
    // the statement is enough to connect.
    q2.setSql("select 1 as one");
    q2.open(); // the next statement connects anew
    EXPECT_EQ(q2.fieldByName("one").asInteger(), 1);
    EXPECT_NE(q2.rowsAffected(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, ConnectionLossTest,
    ::testing::Values(LossCase{"ServerDropsItBetweenStatements", "", true, "select 1 as one"},
                      // The first row comes at once and fills the network buffer; the second not
                      // within the read timeout, so the connection is lost while the rows are read.
                      LossCase{"LostWhileTheRowsAreRead", "ReadTimeout=1\r\n", false,
                               "select if(n = 1, repeat('x', 100000), sleep(5)) as v "
                               "from (select 1 as n union all select 2) t"}),
    [](const ::testing::TestParamInfo<LossCase>& param) { return param.param.name; });

TEST(ConnectionTest, SessionKeepsBackslashEscapesAndRefusesLocalInfile)
{
    TestDatabase db;
    // A session copies the global modes when it connects, so they must be set before q opens c.
    db.exec("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES,ANSI_QUOTES')");
    Connection c("UTF-8");
    c.params().loadFromBytes(db.ini(), "UTF-8");
    Channel q(c, "Q1");
    q.setSql("select @@session.sql_mode as mode");
    q.open();
    const std::string mode = q.fieldByName("mode").asString();
    db.exec(
        "SET GLOBAL sql_mode = REPLACE(REPLACE(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES', ''), ',ANSI_QUOTES', '')");
    // NO_BACKSLASH_ESCAPES must be gone while ANSI_QUOTES stays. The second check also proves that
    // the global modes reached this session; without it the first could pass because the setting
    // never took effect.
    EXPECT_EQ(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
    EXPECT_NE(mode.find("ANSI_QUOTES"), std::string::npos) << mode;
    q.setSql("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE Agency");
    EXPECT_EQ(dbErrorOf([&] { q.execSql(); }).code(), localInfileRefused);
    EXPECT_EQ(db.scalar("select count(*) from Agency"), "0");
}

TEST(ConnectionTest, EverythingComesFromTheParameterFileNothingFromTheEnvironment)
{
    TestDatabase db;
    // The environment points at the test server and names its user: none of it may count.
    EnvironmentGuard environment;
    // MySQL's client library can take its port from MYSQL_TCP_PORT when none is given, so a
    // connection that left the port to it would reach the test server, and the noPort case below
    // would open.
    environment.set("MYSQL_TCP_PORT", std::to_string(TestDatabase::port()));
    environment.set("MYSQL_HOST", TestDatabase::host());
    environment.set("USER", TestDatabase::user());
    environment.set("LOGNAME", TestDatabase::user());
    const std::string port = "Port=" + std::to_string(TestDatabase::port()) + "\n";
    const std::string database = "Database=" + db.name() + "\n";

    // "localhost" with a port is that port over TCP, not the default Unix socket.
    Connection local("UTF-8");
    local.params().loadFromBytes("DriverID=MySQL\nServer=localhost\n" + port + loginLines() + database, "UTF-8");
    EXPECT_EQ(errorOf([&] { local.open(); }), "");

    // Without a Port line the port is 3306, where the test server is not.
    Connection noPort("UTF-8");
    noPort.params().loadFromBytes("DriverID=MySQL\nServer=" + TestDatabase::host() + "\n" + loginLines() + database,
                                  "UTF-8");
    const std::string noPortError = errorOf([&] { noPort.open(); });
    EXPECT_TRUE(noPortError.starts_with(TestDatabase::host() + ":3306: ")) << noPortError;
    EXPECT_FALSE(noPort.isOpen());

    // Without a User_Name line there is no login as the operating-system user.
    Connection noUser("UTF-8");
    // Database is missing as well, so the user name must be checked first.
    noUser.params().loadFromBytes("DriverID=MySQL\n" + serverLine() + "Password=" + TestDatabase::password() + "\n",
                                  "UTF-8");
    EXPECT_EQ(errorOf([&] { noUser.open(); }),
              "The connection has no user name: utility.ini needs the line User_Name=NAME");
}
