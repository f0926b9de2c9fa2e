#pragma once

#include "run/OperationInfo.h"

#include <chrono>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Connection;

// A lock on the tables a writing run or an undo changes, which every copy of the tool takes on the
// server before its first change and holds until it ends, whatever folder or computer it runs from:
// two of them never change one table at once. It is a named lock of the server (GET_LOCK) per table,
// named by the database and the table, held on a connection of its own that does nothing else, so that
// the server lets it go when that session ends (the program ended, killed, or cut off). Beside each
// table's lock the holder takes one named by what it is (an operation, or "undo"), by which a second
// one finds out whom it waits for.
//
// On a Galera node that refuses named locks (error 1235 while wsrep is on), the lock is taken with
// wsrep off for its session: it holds on that node only. A login that may not turn wsrep off goes on
// without it.
class TableLock {
public:
    // How long a second one waits for the tables before it is refused.
    static constexpr std::chrono::seconds patience{5};

    // Takes the lock on `tables` of the database `like` connects to, for `holder` (the operation as
    // tessarine-run spells it, or "undo"), over a new connection with the settings of `like`. Where
    // another holds a table for longer than `patience`, raises a DbError naming the table and who holds
    // it: what it is, its host and login, and since when.
    TableLock(const Connection& like, const std::vector<std::string>& tables, const std::string& holder);
    ~TableLock();
    TableLock(const TableLock&) = delete;
    TableLock& operator=(const TableLock&) = delete;

    // The session that holds the lock: a journal names it, so that the undo of a run cut off ends it
    // where it outlived the run.
    Connection& connection() const { return *m_connection; }

private:
    std::unique_ptr<Connection> m_connection;
};

// The tables of `columns`, each once.
std::vector<std::string> tablesOf(std::span<const ChangedColumn> columns);

// What may hold a table's lock, as the message of one who waits names it: the operations that write,
// as tessarine-run spells them, and "undo". One not named here is told as "another run of the tool".
std::span<const std::string_view> tableLockHolders();

} // namespace tess
