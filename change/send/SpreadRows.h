#pragma once

#include "change/send/RowSender.h"

#include <cstddef>
#include <memory>
#include <vector>

namespace tess {

class Channel;
class Connection;
class RunRecord;

// Each change on its own, autocommitted, the statements spread over several connections to the server,
// each pipelined as PipelinedRows does (at most `depth` due on each). A server flushes the commits of
// concurrent connections together, and a cluster certifies them side by side: the run goes at the pace
// of several commits at once instead of one. Each row's lines reach the report before its statement is
// sent; the answers come back in any order across connections and the record places their lines. Rows
// alike in every value a statement guards still change once each: the second statement waits on the
// row the first changes, then finds the other. A refusal, a stop or a lost connection on any connection
// ends the sending on all of them once every answer due is read.
class SpreadRows : public RowSender {
public:
    // `connection` is the run's; `connections` - 1 more are made with its settings.
    SpreadRows(RunRecord& record, Connection& connection, std::size_t connections, std::size_t depth);
    ~SpreadRows() override;
    void send(Channel& with, RowChange change, const Entry& entry) override;
    void settle() override { readAll(); }
    void finish() override { settle(); }
    void abandon() noexcept override;

private:
    struct Lane;
    // The next connection, made when the first row is due on it: a run of three rows makes three. One
    // the server refuses ends the making; the run goes on over those it has.
    void openLane(const Channel& with);
    // Reads a lane's answers, oldest first, until at most `keep` are due there; the first failure is
    // kept (not raised) until every lane is read.
    void readAnswers(Lane& lane, std::size_t keep);
    // Reads every answer due on every lane, then raises what ended the sending, if anything did.
    void readAll();

    RunRecord& m_record;
    Connection& m_connection;
    std::size_t m_count;
    std::size_t m_depth;
    std::vector<std::unique_ptr<Lane>> m_lanes; // lane 0 is the run's own
    std::size_t m_next = 0;
};

} // namespace tess
