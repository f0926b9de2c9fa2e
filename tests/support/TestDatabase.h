#pragma once

#include "text/Error.h"

#include <filesystem>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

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
    // The lines of a utility.ini that reaches this database; `extra` lines come first.
    std::string ini(const std::string& extra = "") const;
    // SQL text of a literal for use in fixtures.
    static std::string lit(const std::string& value);

    // Why the private test server cannot be reached now; "" when it can.
    static std::string unreachableReason();

    static std::string host();
    static unsigned port();
    static std::string user();
    static std::string password();

private:
    MYSQL* m_mysql = nullptr;
    std::string m_name;
};

// Changes into a fresh temporary folder for the life of the object and removes it afterwards.
class TempWorkingFolder {
public:
    TempWorkingFolder();
    ~TempWorkingFolder();
    TempWorkingFolder(const TempWorkingFolder&) = delete;
    TempWorkingFolder& operator=(const TempWorkingFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

std::string readFile(const std::filesystem::path& path);
// The message of the error the action raises; "" when it raises none.
std::string errorOf(const std::function<void()>& action);
// The database error the action raises; a test failure, and code 0, when it raises none or another kind.
DbError dbErrorOf(const std::function<void()>& action);
// The lines, each ended with CR LF, as a report file holds them.
std::string lines(std::initializer_list<std::string> items);
void writeFile(const std::filesystem::path& path, const std::string& bytes);

} // namespace tess::test
