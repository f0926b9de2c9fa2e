#pragma once

#include "change/record/RunRecord.h"
#include "change/send/ChangeGroup.h"
#include "change/send/JoinedUpdate.h"
#include "change/send/RowSender.h"

#include <string>
#include <vector>

namespace tess {

// Changes committed in groups, a group's rows held back and changed by one JoinedUpdate per batch:
// at the end of the batch or the group, and before any other statement goes out. Each row's lines and
// journal statement are on disk as it is held back. A batch whose UPDATE cannot tell its rows apart goes back and its
// rows go out one statement each, in the group. A failing batch leaves the report holding its rows' lines, and the
// group open, to be rolled back.
class JoinedRows : public RowSender {
public:
    // Groups of at most `rows` changes, and about `bytes` of changed rows when that is not 0.
    JoinedRows(RunRecord& record, std::int64_t rows, std::int64_t bytes = 0)
        : m_record(record), m_group(record, rows, bytes)
    {
    }
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override;
    void finish() override;
    void abandon() noexcept override;

private:
    struct Held {
        RunRecord::RowId row;
        std::string statement;
    };
    // Changes the rows held back, and hands their answers to the record.
    void applyHeldRows();
    // The held rows' own statements, sent without waiting, each answer handed to the record.
    void sendOneByOne(const std::vector<Held>& held);

    RunRecord& m_record;
    ChangeGroup m_group;
    JoinedUpdate m_update;
    Channel* m_with = nullptr;
    std::vector<Held> m_held; // the batch's rows, in the order added
};

} // namespace tess
