#include "run/TableLock.h"

#include "db/Channel.h"
#include "db/Connection.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <ctime>

namespace tess {

namespace {

// What may hold a table's lock (tableLockHolders).
constexpr std::string_view holders[] = {"undo",        "clean-paths",    "policy-profiles",
                                        "vantrel-dpt", "risk-schedules", "related-clients"};

// The server's numbers for a named lock a Galera node will not take while wsrep is on, and for a
// session setting the login may not change.
constexpr unsigned notSupportedYet = 1235;
constexpr unsigned accessDenied = 1227;

// The name of a table's lock as an expression of the server's: a hash of the names of the session's
// database (the run's) and of the table (a name takes 64 characters at most; the hash of their utf8mb4
// bytes is the same from every copy of the tool, whatever its code page), the length first so that no
// two pairs run together. The same text for every run of an operation on any database.
std::string tableLockName(const std::string& table)
{
    const std::string key = "CONCAT(CHAR_LENGTH(DATABASE()), ':', DATABASE(), '.', LOWER(" + QuoteString(table) + "))";
    return "CONCAT('tessarine/', LEFT(SHA2(CONVERT(" + key + " USING utf8mb4), 256), 32))";
}

// The name of the lock that says what holds a table's lock.
std::string holderLockName(const std::string& tableLock, std::string_view holder)
{
    return "CONCAT(" + tableLock + ", '/', " + QuoteString(holder) + ")";
}

std::string holderText(const std::string& what)
{
    if (what == "undo")
        return "an undo of the tool";
    if (what.empty())
        return "another run of the tool";
    return "a run of " + what;
}

// Who holds the table's lock, in words: what it is, from which host and login, since when; "" when
// nobody holds it any more.
std::string whoHolds(Channel& q, const std::string& name)
{
    std::string which = "CASE h.holder_";
    for (const std::string_view holder : holders)
        which += " WHEN IS_USED_LOCK(" + holderLockName(name, holder) + ") THEN " + QuoteString(holder);
    which += " ELSE '' END";
    // The holder's lock session does nothing after taking it: the time since its last statement is the
    // time it holds the lock.
    q.setSql("SELECT h.holder_, " + which +
             " AS what_, p.ID AS id_, p.HOST AS host_, p.USER AS user_, p.TIME AS time_ FROM (SELECT IS_USED_LOCK(" +
             name + ") AS holder_) h LEFT JOIN information_schema.PROCESSLIST p ON p.ID = h.holder_");
    q.open();
    if (q.fieldByName("holder_").isNull())
        return {};
    std::string text = holderText(q.fieldByName("what_").asString());
    if (q.fieldByName("id_").isNull()) {
        text += " (session " + q.fieldByName("holder_").asString() + ", which this login may not see)";
    } else {
        const std::time_t since = std::time(nullptr) - q.fieldByName("time_").asInteger();
        text += " from " + q.fieldByName("host_").asString() + " (login " + q.fieldByName("user_").asString() +
                ") since " + LocalTimeText(since, "%Y-%m-%d %H:%M:%S");
    }
    q.close();
    return text;
}

} // namespace

TableLock::TableLock(const Connection& like, const std::vector<std::string>& tables, const std::string& holder)
    : m_connection(like.sibling())
{
    Channel q(*m_connection, "lock");
    const std::string database = m_connection->database();
    std::vector<std::string> ordered = tables;
    // Taken in one order by every copy: two that each want several tables never hold one the other waits for.
    std::sort(ordered.begin(), ordered.end(),
              [](const std::string& a, const std::string& b) { return asciiLower(a) < asciiLower(b); });
    bool nodeLocal = false; // wsrep is off for the lock's session
    for (const std::string& table : ordered) {
        const std::string name = tableLockName(table);
        // After the wait, while its holder lets go as it is asked for: taken again without waiting.
        for (int retries = 0;;) {
            // Taken: 1, and 2 once the lock that says what holds it is taken too; 0 after the wait.
            const std::string wait = retries == 0 ? std::to_string(patience.count()) : "0";
            q.setSql("SELECT IF(GET_LOCK(" + name + ", " + wait + ") = 1, 1 + IFNULL(GET_LOCK(" +
                     holderLockName(name, holder) + ", 1), 0), 0) AS taken_");
            try {
                q.open();
            } catch (const DbError& e) {
                if (e.code() != notSupportedYet || !m_connection->server().galera || nodeLocal)
                    throw;
                try {
                    q.setSql("SET SESSION wsrep_on = OFF");
                    q.execSql();
                } catch (const DbError& setting) {
                    if (setting.code() != accessDenied)
                        throw;
                    return;
                }
                nodeLocal = true;
                continue;
            }
            const bool taken = q.fieldByName("taken_").asInteger() > 0;
            q.close();
            if (taken)
                break;
            const std::string who = whoHolds(q, name);
            if (who.empty() && ++retries <= 3)
                continue;
            throw DbError("The table " + table + " of the database " + database + " is in use by " +
                              (who.empty() ? holderText("") : who) + ": waited " + std::to_string(patience.count()) +
                              " s for it. Try again once that has ended. Nothing was changed.",
                          0, q.name());
        }
    }
}

TableLock::~TableLock() = default;

std::vector<std::string> tablesOf(std::span<const ChangedColumn> columns)
{
    std::vector<std::string> tables;
    for (const ChangedColumn& column : columns) {
        const std::string table(column.table);
        if (std::none_of(tables.begin(), tables.end(),
                         [&](const std::string& t) { return equalsIgnoringCase(t, table); }))
            tables.push_back(table);
    }
    return tables;
}

std::span<const std::string_view> tableLockHolders()
{
    return holders;
}

} // namespace tess
