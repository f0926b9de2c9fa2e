#pragma once

#include "change/send/RowChange.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tess {

class ReportFile;
struct ChangeRecord;

// The rows of the open group: those whose changes were sent (or held back) and not yet answered,
// oldest first, and those answered since the group began. Their report lines are in the file already;
// the line an answer calls for (NOT UPDATED, FAILED) belongs right after its own row's lines, so
// answered lines are put in place by rewriting the report from the first of them on, in one go for a
// batch of answers. The answered rows stay known until the group ends, with their statements while
// those fit in memory, so that a group whose COMMIT met a conflict can send them again.
class UnansweredLines {
public:
    explicit UnansweredLines(ChangeRecord& record) : m_record(record) {}

    // A row's lines end where the report ends now; its answer to `statement` is due. The statements of
    // the rows due are always known; those of the rows answered while they fit in memory.
    void sent(AnswerLine lineFor, std::size_t journalEntry, const std::string& statement);
    std::size_t due() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // The statements of the rows due, oldest first.
    std::vector<std::string> dueStatements() const;
    // The oldest row's answer: it matched `matched` rows (any but 1: its change was not made). Its line
    // waits for place(). Gives back its journal entry.
    std::size_t answered(std::int64_t matched);
    // The oldest row's statement was refused: its change was not made, and `line` follows its lines.
    void refused(const std::string& line);
    // Puts the lines answered so far into the report, in one rewrite.
    void place();
    // The oldest row due failed: the lines answered before it are placed, and the report ends at its
    // own lines again, as if nothing had been sent after it; the rows the operation left alone after it
    // no longer count. No row is due afterwards. Gives back the rows whose lines stay without an answer
    // (the failed one, if there was one).
    std::int64_t failOldest() noexcept;
    // The rows due failed together (one statement changed them all): the lines answered before them
    // are placed, and theirs stay. Gives back how many they are.
    std::int64_t failAll() noexcept;

    // Whether the statements of the rows answered since the group began are all known.
    bool canSendAgain() const { return m_keeping; }
    // Sends again, one by one on `with`, the statements of the rows answered since the group began
    // that changed their row, and gives back how many now matched none: those get their lines and
    // count as not made.
    std::int64_t sendAgain(Channel& with);
    // The group ended (committed or rolled back): its answered rows are forgotten.
    void groupEnded();

private:
    struct Row {
        std::uint64_t reportEnd;
        std::int64_t leftAloneByOperation; // the record's count when it was sent
        AnswerLine lineFor;
        std::size_t journalEntry;
        std::string statement;
        bool changed = false;
    };
    struct Insertion {
        std::uint64_t offset;
        std::string line;
    };
    // Its line, when its answer calls for one.
    void answerLine(const Row& row, std::int64_t matched);

    ChangeRecord& m_record;
    std::deque<Row> m_rows;
    std::vector<Row> m_answered;          // since the group began
    std::vector<Insertion> m_answerLines; // not yet in the report
    bool m_keeping = true;
    std::size_t m_keptBytes = 0;
};

} // namespace tess
