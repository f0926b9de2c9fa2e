#pragma once

#include "db/ClientHandles.h"
#include "support/Files.h"
#include "text/Error.h"

#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

namespace tess::test {

using Row = std::vector<std::optional<std::string>>;

// A database of its own on the private test server, with the tool's schema, dropped at the end.
// The server is found through TESS_DB_HOST, TESS_DB_PORT, TESS_DB_USER and TESS_DB_PASSWORD,
// which scripts/test sets.
class TestDatabase {
public:
    TestDatabase();
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    const std::string& name() const { return m_name; }
    // Runs statements on an admin connection of its own (utf8mb4), failing the test with the
    // server's message when one fails.
    void exec(const std::string& sql);
    std::vector<Row> rows(const std::string& sql);
    std::string scalar(const std::string& sql);
    // Each row as its values joined by "|", NULL as <null>.
    std::vector<std::string> rowTexts(const std::string& sql);
    // The lines of a utility.ini that reaches this database, through `port` when it is not 0
    // (a proxy in front of the server); `extra` lines come first, so that they win.
    std::string ini(const std::string& extra = "", unsigned port = 0) const;
    // Feeds a file of statements to this database with the mariadb client, as an operator applies an
    // undo journal; the client's exit status.
    int applyWithClient(const std::string& file) const;
    // SQL text of a literal for use in fixtures.
    static std::string lit(const std::string& value);

    // Why the private test server cannot be reached now; "" when it can.
    static std::string unreachableReason();

    static std::string host();
    static unsigned port();
    static std::string user();
    static std::string password();

private:
    MysqlHandle m_mysql;
    std::string m_name;
};

// A session of its own on a test database, as another writer (a colleague, an application, a second
// run) holds one beside the tool's. Usable from another thread than the test's.
class OtherSession {
public:
    explicit OtherSession(const TestDatabase& db);
    // Runs statements (several, separated by ";"), failing with the server's message.
    void exec(const std::string& sql);
    // The first value of a query's first row; <null> for none or NULL.
    std::string scalar(const std::string& sql);

private:
    MysqlHandle m_mysql;
};

// The database error the action raises; a test failure, and code 0, when it raises none or another kind.
DbError dbErrorOf(const std::function<void()>& action);

// A port of 127.0.0.1 on which nothing listens (the system's choice of a free one, closed again).
int unusedPort();

} // namespace tess::test
