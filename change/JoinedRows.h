#pragma once

#include "change/ChangeGroup.h"
#include "change/JoinedUpdate.h"
#include "change/RowSender.h"
#include "change/UnansweredLines.h"

namespace tess {

struct ChangeRecord;

// Changes committed in groups, a group's rows held back and changed by one JoinedUpdate per batch:
// at the end of the batch or the group, and before any other statement goes out. The report's lines
// are on disk before; a failing batch leaves the report ending at its first row's lines, and the group
// open, to be rolled back.
class JoinedRows : public RowSender {
public:
    JoinedRows(ChangeRecord& record, std::int64_t commitEvery)
        : m_record(record), m_group(record, commitEvery), m_lines(record)
    {
    }
    void send(Channel& with, RowChange change, const std::string& after) override;
    void settle() override;
    void finish() override;
    void abandon() noexcept override;

private:
    // Changes the rows held back, and places their lines.
    void applyHeldRows();

    ChangeRecord& m_record;
    ChangeGroup m_group;
    UnansweredLines m_lines;
    JoinedUpdate m_update;
    Channel* m_with = nullptr;
};

} // namespace tess
