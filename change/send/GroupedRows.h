#pragma once

#include "change/record/UnansweredLines.h"
#include "change/send/ChangeGroup.h"
#include "change/send/RowSender.h"

#include <cstddef>

namespace tess {

class Connection;
struct ChangeRecord;

// Changes committed in groups, each row's statement sent without waiting for the answers to the ones
// before (at most pipelineDepth are due). The server answers in order; a line an answer calls for is
// put in after its row's lines. A statement that failed leaves the report ending at its own lines, as
// if nothing had been sent after it, and the group open, to be rolled back: the server also ran what
// was sent behind it, all in the group's transaction.
class GroupedRows : public RowSender {
public:
    static constexpr std::size_t pipelineDepth = 256;

    // Groups of at most `rows` changes, and about `bytes` of changed rows when that is not 0.
    GroupedRows(ChangeRecord& record, Connection& connection, std::int64_t rows, std::int64_t bytes = 0);
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override;
    void finish() override;
    void abandon() noexcept override;

private:
    // Reads answers, oldest first, until at most `keep` are due. At the first failure the report ends
    // at the failed row's lines, the other answers are dropped, and its error is raised.
    void readAnswers(std::size_t keep);

    ChangeRecord& m_record;
    Connection& m_connection;
    UnansweredLines m_lines; // before the group, which holds on to it
    ChangeGroup m_group;
    std::int64_t m_failed = 0; // rows whose statement failed, their lines left without an answer
};

} // namespace tess
