#pragma once

#include "change/record/UnansweredLines.h"
#include "change/send/RowSender.h"

#include <cstddef>
#include <cstdint>

namespace tess {

class Connection;
struct ChangeRecord;

// Each change on its own, autocommitted, its statement sent without waiting for the answers to the
// ones before (at most `depth` are due): a server a round trip away costs a round trip per half
// pipeline, not per row. The server runs and commits every statement in the order it was sent, so:
// a statement it refused leaves the changes sent behind it saved; they keep their lines and journal
// statements, the refused one gets a line that names it, and nothing more is sent. A connection lost
// with statements due leaves their fate unknown: the report says so, and the journal keeps them
// apart.
class PipelinedRows : public RowSender {
public:
    PipelinedRows(ChangeRecord& record, Connection& connection, std::size_t depth)
        : m_record(record), m_connection(connection), m_lines(record), m_depth(depth)
    {
    }
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override;
    void finish() override { settle(); }
    void abandon() noexcept override;

    // The lines for a change the server refused, and for changes whose answer never came.
    static std::string refusedLine(const std::string& why);
    static std::string unansweredLine(std::int64_t changes);

private:
    // Reads answers, oldest first, until at most `keep` are due, and places their lines. At a refusal
    // every answer due is read all the same, and the first refusal's error raised.
    void readAnswers(std::size_t keep);

    ChangeRecord& m_record;
    Connection& m_connection;
    UnansweredLines m_lines;
    std::size_t m_depth;
};

} // namespace tess
