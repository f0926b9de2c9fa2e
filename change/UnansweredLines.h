#pragma once

#include "change/RowChange.h"

#include <cstdint>
#include <deque>
#include <string>
#include <vector>

namespace tess {

class ReportFile;
struct ChangeRecord;

// The rows whose changes were sent (or held back) and not yet answered, oldest first. Their report
// lines are in the file already; the line an answer calls for (NOT UPDATED, FAILED) belongs right after
// its own row's lines, so answered lines are put in place by rewriting the report from the first of
// them on, in one go for a batch of answers.
class UnansweredLines {
public:
    explicit UnansweredLines(ChangeRecord& record) : m_record(record) {}

    // A row's lines end where the report ends now; its answer is due.
    void sent(AnswerLine lineFor, std::size_t journalEntry);
    std::size_t due() const { return m_rows.size(); }
    bool empty() const { return m_rows.empty(); }
    // The oldest row's answer: it matched `matched` rows (any but 1: its change was not made). Its line
    // waits for place().
    void answered(std::int64_t matched);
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

private:
    struct Row {
        std::uint64_t reportEnd;
        std::int64_t leftAloneByOperation; // the record's count when it was sent
        AnswerLine lineFor;
        std::size_t journalEntry;
    };
    struct Insertion {
        std::uint64_t offset;
        std::string line;
    };

    ChangeRecord& m_record;
    std::deque<Row> m_rows;
    std::vector<Insertion> m_answerLines; // answered, not yet in the report
};

} // namespace tess
