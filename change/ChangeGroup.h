#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tess {

class Channel;
struct ChangeRecord;

// A group of per-row changes committed together: autocommit off from its first statement to its
// COMMIT. Autocommit is off rather than a transaction started: a deadlock ends a started
// transaction, and the statements behind it would then each commit on their own.
class ChangeGroup {
public:
    ChangeGroup(ChangeRecord& record, std::int64_t size) : m_record(record), m_size(size) {}

    bool isOpen() const { return m_with != nullptr; }
    // Opens a group whose statements go on `with`, beginning with the change of journal entry `first`.
    void open(Channel& with, std::size_t first);
    // A row was sent in the group; whether the group is full.
    bool added() { return ++m_rows >= m_size; }
    // A row of the group was answered as changed.
    void rowChanged() { ++m_changed; }
    // Commits the group: its changes count as changed and the journal keeps their statements. A COMMIT
    // the server refused took the group back: as rollBack() with nothing unanswered, and the error goes
    // on. A COMMIT without an answer leaves the group's fate unknown: the report says so, and the
    // journal keeps the statements as unanswered.
    void commit();
    // Rolls the group back: the journal drops its statements, its changes count as left alone, and the
    // report says how many changes it logged since the last commit, counting `unanswered` rows whose
    // lines it holds without an answer. Never raises.
    void rollBack(std::int64_t unanswered) noexcept;

    // The report lines that say what became of a group that did not commit.
    static std::string rolledBackLine(std::int64_t changes);
    static std::string commitUnknownLine(std::int64_t changes);

private:
    static void execute(Channel& with, const char* statement);
    // The group went back: what rollBack() does once the server has rolled it back.
    void wentBack(std::int64_t unanswered) noexcept;

    ChangeRecord& m_record;
    std::int64_t m_size;
    Channel* m_with = nullptr;
    std::int64_t m_rows = 0;
    std::int64_t m_changed = 0;
    std::size_t m_journalStart = 0;
};

} // namespace tess
