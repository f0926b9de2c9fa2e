#pragma once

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
    // Opens a group whose statements go on `with`.
    void open(Channel& with);
    // A row was sent in the group; whether the group is full.
    bool added() { return ++m_rows >= m_size; }
    // A row of the group was answered as changed.
    void rowChanged() { ++m_changed; }
    // Commits the group: its changes count as changed, its journal statements stay. A COMMIT without
    // an answer leaves the group's fate unknown: the report says so, and the journal keeps its
    // statements, which match no row for changes that were not saved.
    void commit();
    // Rolls the group back and drops its journal statements; its changes count as left alone, and the
    // report says so. Never raises.
    void rollBack() noexcept;

    // The report lines that say what became of a group that did not commit.
    static std::string rolledBackLine(std::int64_t changes);
    static std::string commitUnknownLine(std::int64_t changes);

private:
    static void execute(Channel& with, const char* statement);

    ChangeRecord& m_record;
    std::int64_t m_size;
    Channel* m_with = nullptr;
    std::int64_t m_rows = 0;
    std::int64_t m_changed = 0;
    std::size_t m_journalStart = 0;
};

} // namespace tess
