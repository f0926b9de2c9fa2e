#pragma once

#include "change/send/Transaction.h"

#include <cstdint>
#include <optional>
#include <string>

namespace tess {

class Channel;
class RunRecord;

// A group of per-row changes committed together. Autocommit is off from the run's first group to its
// end (turned off without waiting, with the first row, and on again at the end), each group a
// transaction that its first statement begins and its COMMIT ends: a group costs one waited round trip
// besides its rows. Autocommit is off rather than a transaction started: a deadlock ends a started
// transaction, and the statements behind it would then each commit on their own.
class ChangeGroup {
public:
    // At most `rows` changes a group (and, when `bytes` is not 0, about that many bytes of the rows
    // they change: a Galera node refuses a larger write set).
    ChangeGroup(RunRecord& record, std::int64_t rows, std::int64_t bytes = 0)
        : m_record(record), m_size(rows), m_bytesLimit(bytes)
    {
    }

    bool isOpen() const { return m_transaction.has_value(); }
    // Opens a group whose statements go on `with`.
    void open(Channel& with);
    // A row was sent in the group, changing a row of about `bytes`; whether the group is full.
    bool added(std::int64_t bytes);
    // Commits the group; the record counts its changes. A COMMIT that met a conflict (a deadlock, a
    // cluster's certification conflict) is tried once more, the changes sent again: their guards
    // change only rows that still hold what was read. A COMMIT the server refused took the group back;
    // one without an answer leaves its fate unknown. Either raises once the record knows.
    void commit();
    // Rolls the group back, and turns autocommit on again. Never raises.
    void rollBack() noexcept;
    // The run's changes are done: autocommit on again.
    void end();

private:
    void sendAgain(Channel& with, const std::string& why);

    RunRecord& m_record;
    std::int64_t m_size;
    std::int64_t m_bytesLimit;
    Channel* m_with = nullptr;
    std::optional<AutocommitOff> m_autocommitOff; // before the transaction, which goes first
    std::optional<Transaction> m_transaction;
    std::int64_t m_rows = 0;
    std::int64_t m_bytes = 0;
};

} // namespace tess
