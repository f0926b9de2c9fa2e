#pragma once

#include "change/send/RowSender.h"

#include <cstddef>

namespace tess {

class Connection;
class RunRecord;

// Each change on its own, autocommitted, its statement sent without waiting for the answers to the
// ones before (at most `depth` are due): a server a round trip away costs a round trip per half
// pipeline, not per row. The server runs and commits every statement in the order it was sent, so a
// statement it refused leaves the changes sent behind it saved, and nothing more is sent; a connection
// lost with statements due leaves their fate unknown (the record says so).
class PipelinedRows : public RowSender {
public:
    PipelinedRows(RunRecord& record, Connection& connection, std::size_t depth)
        : m_record(record), m_connection(connection), m_depth(depth)
    {
    }
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override { readAnswers(0); }
    void finish() override { settle(); }
    void abandon() noexcept override;

private:
    // Reads answers, oldest first, until at most `keep` are due. At a refusal every answer due is read
    // all the same, and the first refusal's error raised.
    void readAnswers(std::size_t keep);

    RunRecord& m_record;
    Connection& m_connection;
    std::size_t m_depth;
};

} // namespace tess
