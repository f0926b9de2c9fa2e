#pragma once

#include "change/record/RunRecord.h"
#include "change/send/Transaction.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess {

class Channel;
class DbError;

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
    // Commits the group; the record counts its changes. A COMMIT that met a conflict is handled as
    // conflicted() does. A COMMIT the server refused took the group back; one without an answer leaves
    // its fate unknown. Either raises once the record knows.
    void commit();
    // The server answered a statement of the group, or its COMMIT, with a conflict with another session
    // (a deadlock, a cluster's certification conflict, a lock wait given up): whatever is due is read
    // and dropped, the group goes back, and its changes go out again in smaller groups after each
    // conflict (down to one row). Every statement is guarded by the row's values, so sending it again
    // changes only a row that still holds what was read. Raises once the attempts are spent, saying that
    // another session kept changing the same rows and that running again is safe.
    void conflicted(const DbError& conflict);
    // Rolls the group back, and turns autocommit on again. Never raises.
    void rollBack() noexcept;
    // The run's changes are done: autocommit on again.
    void end();

private:
    // Sends `rows` again in groups of at most `size`; raises a conflict it meets.
    void sendAgain(std::vector<RunRecord::Resend>& rows, std::size_t size);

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
