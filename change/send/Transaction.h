#pragma once

#include <string>

namespace tess {

class Channel;

// One transaction on a channel's session, as a guard: begun on construction, rolled back on
// destruction unless it was committed. Every way out of the block that made it, an exception
// included, leaves the session with nothing of it open. Its statements skip the run's gate (they are
// the changes' own).
class Transaction {
public:
    // Begins one with START TRANSACTION, waited for.
    explicit Transaction(Channel& with);
    // One that the session's next statement begins by itself, autocommit being off (AutocommitOff):
    // nothing is sent now.
    struct Implicit {};
    Transaction(Channel& with, Implicit) noexcept : m_with(&with) {}
    ~Transaction() { rollBack(); }
    Transaction(const Transaction&) = delete;
    Transaction& operator=(const Transaction&) = delete;

    // COMMIT, waited for; raises like a statement. The transaction is over either way: after an error
    // the server has rolled it back (or, without an answer, nobody knows).
    void commit();
    // ROLLBACK, after any answers still due; nothing when it is over. Never raises: a lost connection
    // has rolled it back already.
    void rollBack() noexcept;
    bool isOpen() const { return m_with != nullptr; }

private:
    Channel* m_with;
};

// Autocommit off on a session, from construction to end() or destruction, which turn it on again
// after a ROLLBACK of whatever is still open. The statement that turns it off goes out without
// waiting: its answer is due first, with tag 0.
class AutocommitOff {
public:
    explicit AutocommitOff(Channel& with);
    ~AutocommitOff();
    AutocommitOff(const AutocommitOff&) = delete;
    AutocommitOff& operator=(const AutocommitOff&) = delete;

    // Autocommit on again; raises like a statement. Call it once nothing is open.
    void end();

private:
    Channel* m_with;
};

// Runs a statement of the transaction's own (START TRANSACTION, COMMIT, ROLLBACK, a session setting) on
// the channel, waited for, past the run's gate; a stop asked for waits for its end.
void executeOwn(Channel& with, const std::string& statement);

} // namespace tess
