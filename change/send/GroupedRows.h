#pragma once

#include "change/send/ChangeGroup.h"
#include "change/send/RowSender.h"

#include <cstddef>

namespace tess {

class Connection;
class RunRecord;

// Changes committed in groups, each row's statement sent without waiting for the answers to the ones
// before (at most pipelineDepth are due). The server answers in order. A statement that failed takes
// its group back with everything sent behind it: the record ends the report at the failed row's lines.
class GroupedRows : public RowSender {
public:
    static constexpr std::size_t pipelineDepth = 256;

    // Groups of at most `rows` changes, and about `bytes` of changed rows when that is not 0.
    GroupedRows(RunRecord& record, Connection& connection, std::int64_t rows, std::int64_t bytes = 0)
        : m_record(record), m_connection(connection), m_group(record, rows, bytes)
    {
    }
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override;
    void finish() override;
    void abandon() noexcept override;

private:
    // Reads answers, oldest first, until at most `keep` are due; raises the first failure once the
    // record knows it.
    void readAnswers(std::size_t keep);

    RunRecord& m_record;
    Connection& m_connection;
    ChangeGroup m_group;
};

} // namespace tess
