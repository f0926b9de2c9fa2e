/*
 * Gives each test a database of its own on the server that the TESS_DB_ environment variables
 * name. Constructing the object connects, creates the database under a unique name and loads the
 * schema; destroying it drops the database. Fixture statements and queries share that one
 * connection, so every result must be read to its end before the next command. A second session
 * can be opened on the same database, and the settings text built here is how the tool under test
 * reaches it.
 */
#include "support/TestDatabase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mysql.h>
#include <random>
#include <sstream>
#include <unistd.h>

namespace tess::test {

namespace {

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    // A variable that is set but empty counts as missing.
    if (!value || !*value)
        throw std::runtime_error(std::string("The private test server is not running (") + name +
                                 " is not set). Run the tests with scripts/test, which starts it.");
    return value;
}

std::string schemaText()
{
    return readFile(std::filesystem::path(TESS_SOURCE_DIR) / "db" / "schema.sql");
}

} // namespace

std::string TestDatabase::host()
{
    return env("TESS_DB_HOST");
}
unsigned TestDatabase::port()
{
    return static_cast<unsigned>(std::stoul(env("TESS_DB_PORT")));
}
std::string TestDatabase::user()
{
    return env("TESS_DB_USER");
}
std::string TestDatabase::password()
{
    return env("TESS_DB_PASSWORD");
}

namespace {

// An admin connection to the private test server; throws with the reason when there is none.
MysqlHandle connectToServer()
{
    MysqlHandle handle(mysql_init(nullptr));
    MYSQL* mysql = handle.get();
    if (!mysql)
        throw std::runtime_error("Out of memory while setting up the MySQL client");
    // A server that stops answering fails the test within a bounded time instead of hanging it.
    const unsigned connectTimeout = 10, readWriteTimeout = 300;
    // Options take effect only when set between mysql_init and mysql_real_connect.
    mysql_options(mysql, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    mysql_options(mysql, MYSQL_OPT_READ_TIMEOUT, &readWriteTimeout);
    mysql_options(mysql, MYSQL_OPT_WRITE_TIMEOUT, &readWriteTimeout);
    const std::string h = TestDatabase::host(), u = TestDatabase::user(), p = TestDatabase::password();
    const unsigned port = TestDatabase::port();
    // No database is named, since a test's own does not exist yet. CLIENT_MULTI_STATEMENTS lets
    // exec() send the whole schema file in one call.
    if (!mysql_real_connect(mysql, h.c_str(), u.c_str(), p.c_str(), nullptr, port, nullptr, CLIENT_MULTI_STATEMENTS))
        throw std::runtime_error("Cannot reach the private test server at " + h + ":" + std::to_string(port) + ": " +
                                 mysql_error(mysql));
    return handle;
}

} // namespace

std::string TestDatabase::unreachableReason()
{
    try {
        // The connection is dropped at once; only the exception matters. Missing environment
        // variables are reported this way too.
        connectToServer();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

TestDatabase::TestDatabase()
{
    static std::atomic<int> counter{0};
    std::random_device random;
    // The process id separates test processes running at once, the counter separates objects
    // within one process, and the random part guards against a leftover database of an earlier
    // process with the same id. A name looks like t4711_0_58213.
    m_name =
        "t" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + "_" + std::to_string(random() % 100000);
    m_mysql = connectToServer();
    mysql_set_character_set(m_mysql.get(), "utf8mb4");
    // Fixtures rely on backslash escapes, whatever a test does to the global mode.
    exec("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_AUTO_CREATE_USER,"
         "NO_ENGINE_SUBSTITUTION'");
    exec("CREATE DATABASE " + m_name);
    // Makes the new database the default for the schema and for all later statements on this
    // connection.
    exec("USE " + m_name);
    exec(schemaText());
}

TestDatabase::~TestDatabase()
{
    const std::string drop = "DROP DATABASE IF EXISTS " + m_name;
    // The result is ignored because a destructor should not throw; IF EXISTS allows for a test
    // that has dropped the database itself.
    mysql_query(m_mysql.get(), drop.c_str());
}

void TestDatabase::exec(const std::string& sql)
{
    if (mysql_real_query(m_mysql.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("Fixture statement failed: " + std::string(mysql_error(m_mysql.get())) + "\n" + sql);
    // One call may carry several statements, and each result has to be fetched and freed before
    // the connection accepts another command. mysql_real_query reports only the first statement's
    // error.
    do {
        const ResultHandle result(mysql_store_result(m_mysql.get()));
    } while (mysql_next_result(m_mysql.get()) == 0);
    // mysql_next_result ends the loop both when no result is left and when a later statement
    // failed; the error number tells the two apart.
    if (mysql_errno(m_mysql.get()))
        throw std::runtime_error("Fixture statement failed: " + std::string(mysql_error(m_mysql.get())) + "\n" + sql);
}

std::vector<Row> TestDatabase::rows(const std::string& sql)
{
    // `sql` must be a single statement: only one result is read, and a second would leave the
    // connection out of step for the next command.
    if (mysql_real_query(m_mysql.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("Query failed: " + std::string(mysql_error(m_mysql.get())) + "\n" + sql);
    const ResultHandle result(mysql_store_result(m_mysql.get()));
    std::vector<Row> out;
    // A statement without a result set gives an empty list.
    if (!result)
        return out;
    const unsigned n = mysql_num_fields(result.get());
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        // Values may contain zero bytes, so each string is built from its length. The lengths
        // belong to the row fetched last and are asked for again each time.
        const unsigned long* lengths = mysql_fetch_lengths(result.get());
        Row r;
        for (unsigned i = 0; i < n; ++i)
            r.push_back(row[i] ? std::optional<std::string>(std::string(row[i], lengths[i])) : std::nullopt);
        out.push_back(std::move(r));
    }
    return out;
}

std::string TestDatabase::scalar(const std::string& sql)
{
    const auto result = rows(sql);
    // No row and a NULL value both read "<null>"; a caller that must tell them apart needs rows().
    if (result.empty() || result[0].empty() || !result[0][0])
        return "<null>";
    return *result[0][0];
}

std::vector<std::string> TestDatabase::rowTexts(const std::string& sql)
{
    std::vector<std::string> out;
    for (const Row& row : rows(sql)) {
        std::string text;
        // The columns '01', NULL and 'x' become "01|<null>|x".
        for (std::size_t i = 0; i < row.size(); ++i)
            text += (i ? "|" : "") + row[i].value_or("<null>");
        out.push_back(std::move(text));
    }
    return out;
}

int TestDatabase::applyWithClient(const std::string& file) const
{
    // --no-defaults keeps the machine's own client settings out. The file name stands in single
    // quotes, so it must not contain one itself. The result is the wait status from std::system: 0
    // on success, not a plain exit code otherwise.
    const std::string command = "MYSQL_PWD='" + password() + "' timeout 120 mariadb --no-defaults -h" + host() + " -P" +
                                std::to_string(port()) + " -u" + user() + " " + m_name + " < '" + file + "'";
    return std::system(command.c_str());
}

std::string TestDatabase::ini(const std::string& extra, unsigned throughPort) const
{
    std::ostringstream out;
    // A `throughPort` of 0 means the server's own port; a test that puts a proxy in between passes
    // the proxy's.
    out << extra << "DriverID=MySQL\r\nServer=" << host() << "\r\nPort=" << (throughPort ? throughPort : port())
        << "\r\nDatabase=" << m_name << "\r\nUser_Name=" << user() << "\r\nPassword=" << password() << "\r\n";
    // Last, so that a test's own `extra` lines win: a server that stops answering fails the
    // test within minutes instead of hanging it.
    out << "LoginTimeout=10\r\nReadTimeout=300\r\nWriteTimeout=300\r\n";
    return out.str();
}

std::string TestDatabase::lit(const std::string& value)
{
    // O'Neil becomes 'O\'Neil'. This form needs a session with backslash escapes on, as the
    // constructor's sql_mode leaves them; other bytes are copied unchanged.
    std::string out = "'";
    for (char c : value) {
        switch (c) {
        case '\'': out += "\\'"; break;
        case '\\': out += "\\\\"; break;
        case '\0': out += "\\0"; break;
        default: out += c;
        }
    }
    return out + "'";
}

OtherSession::OtherSession(const TestDatabase& db) : m_mysql(connectToServer())
{
    // The sql_mode is not set here, so this session keeps the server's default, unlike
    // TestDatabase's.
    mysql_set_character_set(m_mysql.get(), "utf8mb4");
    exec("USE " + db.name());
}

void OtherSession::exec(const std::string& sql)
{
    if (mysql_real_query(m_mysql.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("Another session's statement failed: " + std::string(mysql_error(m_mysql.get())) +
                                 "\n" + sql);
    // Results are drained as in TestDatabase::exec, so that the session can take its next command.
    do {
        const ResultHandle result(mysql_store_result(m_mysql.get()));
    } while (mysql_next_result(m_mysql.get()) == 0);
    if (mysql_errno(m_mysql.get()))
        throw std::runtime_error("Another session's statement failed: " + std::string(mysql_error(m_mysql.get())) +
                                 "\n" + sql);
}

std::string OtherSession::scalar(const std::string& sql)
{
    if (mysql_real_query(m_mysql.get(), sql.data(), sql.size()) != 0)
        throw std::runtime_error("Another session's query failed: " + std::string(mysql_error(m_mysql.get())) + "\n" +
                                 sql);
    const ResultHandle result(mysql_store_result(m_mysql.get()));
    const MYSQL_ROW row = result ? mysql_fetch_row(result.get()) : nullptr;
    if (!row || !row[0])
        return "<null>";
    // The value is copied out before the result that owns its bytes is freed.
    return std::string(row[0], mysql_fetch_lengths(result.get())[0]);
}

DbError dbErrorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const DbError& e) {
        return e;
    } catch (const std::exception& e) {
        // ADD_FAILURE marks the test as failed without leaving it, so the caller still needs a
        // DbError to go on with; it gets one with code 0.
        ADD_FAILURE() << "not a database error: " << e.what();
        return DbError(e.what(), 0, "");
    }
    ADD_FAILURE() << "no error";
    return DbError("", 0, "");
}

int unusedPort()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    // The address has port 0, so bind picks a free one and getsockname reads it. The socket never
    // listens and is closed before returning, so a connection to the port is refused unless
    // another process takes it meanwhile. A failure gives 0.
    if (fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        ::close(fd);
    return port;
}

} // namespace tess::test
