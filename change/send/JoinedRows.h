#pragma once

#include "change/record/UnansweredLines.h"
#include "change/send/ChangeGroup.h"
#include "change/send/JoinedUpdate.h"
#include "change/send/RowSender.h"

#include <string>
#include <vector>

namespace tess {

struct ChangeRecord;

// Changes committed in groups, a group's rows held back and changed by one JoinedUpdate per batch:
// at the end of the batch or the group, and before any other statement goes out. The report's lines
// are on disk before. A batch whose UPDATE cannot tell its rows apart goes back and its rows go out one
// statement each, in the group. A failing batch leaves the report holding its rows' lines, and the
// group open, to be rolled back.
class JoinedRows : public RowSender {
public:
    // Groups of at most `rows` changes, and about `bytes` of changed rows when that is not 0.
    JoinedRows(ChangeRecord& record, std::int64_t rows, std::int64_t bytes = 0)
        : m_record(record), m_lines(record), m_group(record, m_lines, rows, bytes)
    {
    }
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override;
    void finish() override;
    void abandon() noexcept override;

private:
    // Changes the rows held back, and places their lines.
    void applyHeldRows();
    // The held rows' own statements, each answered in turn.
    std::vector<bool> sendOneByOne();

    ChangeRecord& m_record;
    UnansweredLines m_lines; // before the group, which holds on to it
    ChangeGroup m_group;
    JoinedUpdate m_update;
    Channel* m_with = nullptr;
    std::int64_t m_failed = 0; // rows whose batch failed, their lines left without an answer
};

} // namespace tess
