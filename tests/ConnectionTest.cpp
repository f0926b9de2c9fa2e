#include "db/Connection.h"
#include "db/Channel.h"
#include "support/TestDatabase.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace tess;
using tess::test::errorOf;
using tess::test::TestDatabase;

namespace {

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
    c.params().loadFromBytes("DriverID=ODBC\n" + serverLine() + loginLines(), "UTF-8");
    EXPECT_EQ(errorOf([&] { c.open(); }),
              "Driver \"ODBC\" is not supported: utility.ini needs the line DriverID=MySQL");
    EXPECT_FALSE(c.isOpen());
}

TEST(ConnectionTest, FailuresCarryTheClientLibraryMessageAndLeaveItClosed)
{
    TestDatabase db;
    struct Case {
        std::string ini;
        std::string expected; // part of the message
    };
    const Case cases[] = {
        {"DriverID=MySQL\n" + serverLine() + "User_Name=" + TestDatabase::user() + "\nPassword=wrong\n",
         "Access denied"},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + "Database=no_such_db\n", "Unknown database"},
        {"DriverID=MySQL\nServer=127.0.0.1\nPort=1\n" + loginLines(), "Can't connect"},
        {"DriverID=MySQL\nServer=no-such-host.invalid\n" + loginLines(), "Unknown server host"},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + "CharacterSet=klingon\n", "klingon"},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + "CharacterSet=keybcs2\n", "keybcs2"},
        {"DriverID=MySQL\nServer=127.0.0.1\nPort=70000\n" + loginLines(), "Port \"70000\" is out of range"},
        {"DriverID=MySQL\n" + serverLine() + loginLines() + "ReadTimeout=-1\n", "ReadTimeout \"-1\" is out of range"},
    };
    for (const Case& c : cases) {
        Connection connection("UTF-8");
        connection.params().loadFromBytes(c.ini, "UTF-8");
        const std::string message = errorOf([&] { connection.open(); });
        EXPECT_NE(message.find(c.expected), std::string::npos) << message;
        EXPECT_FALSE(connection.isOpen());
    }
}

TEST(ConnectionTest, BlankBeforeEqualsIgnoresTheLineAndEmptyPortMeansDefault)
{
    TestDatabase db;
    Connection c("UTF-8");
    // "Server =" matches no parameter, so the default (local) host applies: the local socket, on
    // which this server does not listen. The error proves the line was ignored.
    c.params().loadFromBytes("DriverID=MySQL\nServer =" + TestDatabase::host() + "\nPort=\n" + loginLines(), "UTF-8");
    EXPECT_NE(errorOf([&] { c.open(); }), "");
    Connection d("UTF-8");
    d.params().loadFromBytes("DriverID=MySQL\nServer=  " + TestDatabase::host() +
                                 "  \nPort= " + std::to_string(TestDatabase::port()) +
                                 " \nCompress=no\nLoginTimeout=5\nReadTimeout=30\n"
                                 "WriteTimeout=30\n" +
                                 loginLines(),
                             "UTF-8");
    d.open();
    EXPECT_TRUE(d.isOpen());
    EXPECT_EQ(d.database(), "");
}

TEST(ConnectionTest, ConnectsOnDemandAndAgainAfterTheServerDropsIt)
{
    TestDatabase db;
    Connection c("UTF-8");
    c.params().loadFromBytes(db.ini(), "UTF-8");
    Channel q1(c, "Q1");
    Channel q2(c, "Q2");
    q1.setSql("select connection_id() as id");
    q1.open(); // opens the connection on demand
    const std::string id = q1.fieldByName("id").asString();
    db.exec("KILL " + id);
    q2.setSql("select 1 as one");
    EXPECT_NE(errorOf([&] { q2.open(); }), "");
    EXPECT_FALSE(c.isOpen());
    EXPECT_FALSE(q1.isOpen());
    q2.open(); // the next statement connects anew
    EXPECT_EQ(q2.fieldByName("one").asInteger(), 1);
    EXPECT_NE(q2.rowsAffected(), 0);
}

TEST(ConnectionTest, SessionKeepsBackslashEscapesAndRefusesLocalInfile)
{
    TestDatabase db;
    db.exec("SET GLOBAL sql_mode = CONCAT(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES,ANSI_QUOTES')");
    Connection c("UTF-8");
    c.params().loadFromBytes(db.ini(), "UTF-8");
    Channel q(c, "Q1");
    q.setSql("select @@session.sql_mode as mode");
    q.open();
    const std::string mode = q.fieldByName("mode").asString();
    db.exec(
        "SET GLOBAL sql_mode = REPLACE(REPLACE(@@GLOBAL.sql_mode, ',NO_BACKSLASH_ESCAPES', ''), ',ANSI_QUOTES', '')");
    EXPECT_EQ(mode.find("NO_BACKSLASH_ESCAPES"), std::string::npos) << mode;
    EXPECT_NE(mode.find("ANSI_QUOTES"), std::string::npos) << mode;
    q.setSql("LOAD DATA LOCAL INFILE '/etc/passwd' INTO TABLE Agency");
    EXPECT_NE(errorOf([&] { q.execSql(); }), "");
    EXPECT_EQ(db.scalar("select count(*) from Agency"), "0");
}
