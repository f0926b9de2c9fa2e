#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace tess {

class Channel;
class UnansweredLines;
struct ChangeRecord;

// A group of per-row changes committed together. Autocommit is off from the run's first group to its
// end (turned off without waiting, with the first row, and on again at the end), each group ending with
// its COMMIT: a group costs one waited round trip besides its rows. Autocommit is off rather than a
// transaction started: a deadlock ends a started transaction, and the statements behind it would then
// each commit on their own.
class ChangeGroup {
public:
    // At most `rows` changes a group (and, when `bytes` is not 0, about that many bytes of the rows
    // they change: a Galera node refuses a larger write set). `lines` holds the group's rows.
    ChangeGroup(ChangeRecord& record, UnansweredLines& lines, std::int64_t rows, std::int64_t bytes = 0)
        : m_record(record), m_lines(lines), m_size(rows), m_bytesLimit(bytes)
    {
    }

    bool isOpen() const { return m_with != nullptr; }
    // Opens a group whose statements go on `with`, beginning with the change of journal entry `first`.
    // The first group of the run sends the statement that turns autocommit off, without waiting: its
    // answer is due before the rows' (setupAnswerDue).
    void open(Channel& with, std::size_t first);
    // Whether the answer to the statement that turned autocommit off is still due, and that it was read.
    bool setupAnswerDue() const { return m_setupDue; }
    void setupAnswered() { m_setupDue = false; }
    // A row was sent in the group, changing a row of about `bytes`; whether the group is full.
    bool added(std::int64_t bytes);
    // A row of the group was answered as changed.
    void rowChanged() { ++m_changed; }
    // Commits the group: its changes count as changed and the journal keeps their statements. A COMMIT
    // that met a conflict (a deadlock, a cluster's certification conflict) is tried once more, the
    // changes sent again (the report says so): their guards change only rows that still hold what was
    // read, and a row another writer changed meanwhile gets its line and counts as left alone. A COMMIT
    // the server refused took the group back: as rollBack() with nothing unanswered, and the error goes
    // on. A COMMIT without an answer leaves the group's fate unknown: the report says so, and the
    // journal keeps the statements as unanswered.
    void commit();
    // Rolls the group back: the journal drops its statements, its changes count as left alone, and the
    // report says how many changes it logged since the last commit, counting `unanswered` rows whose
    // lines it holds without an answer. Autocommit is on again. Never raises.
    void rollBack(std::int64_t unanswered) noexcept;
    // The run's changes are done: autocommit on again.
    void end();

    // The report lines that say what became of a group that did not commit at once.
    static std::string rolledBackLine(std::int64_t changes);
    static std::string commitUnknownLine(std::int64_t changes);
    static std::string retriedLine(std::int64_t changes, const std::string& why);

private:
    static void execute(Channel& with, const char* statement);
    // The group went back: what rollBack() does once the server has rolled it back.
    void wentBack(std::int64_t unanswered) noexcept;
    void writeLine(const std::string& line) noexcept;

    ChangeRecord& m_record;
    UnansweredLines& m_lines;
    std::int64_t m_size;
    std::int64_t m_bytesLimit;
    Channel* m_with = nullptr;
    Channel* m_autocommitOff = nullptr; // the channel that turned it off, until it is on again
    bool m_setupDue = false;
    std::int64_t m_rows = 0;
    std::int64_t m_bytes = 0;
    std::int64_t m_changed = 0;
    std::size_t m_journalStart = 0;
};

} // namespace tess
