#include "change/send/SpreadRows.h"

#include "change/journal/UndoJournal.h"
#include "change/record/RunRecord.h"
#include "change/send/Answers.h"
#include "db/Channel.h"
#include "db/StopRequest.h"
#include "text/Error.h"

namespace tess {

// One connection of the run's; the connection's queue is the count of what is due on it.
struct SpreadRows::Lane {
    std::unique_ptr<Connection> own; // none for the run's own connection
    Connection* connection;
    std::unique_ptr<Channel> channel; // for the lanes of connections of their own
};

SpreadRows::SpreadRows(RunRecord& record, Connection& connection, std::size_t connections, std::size_t depth)
    : m_record(record), m_connection(connection), m_count(std::max<std::size_t>(1, connections)), m_depth(depth)
{
}

SpreadRows::~SpreadRows() = default;

void SpreadRows::send(Channel& with, RowChange change, const Entry& entry)
{
    // Nothing more goes out once something ended the sending.
    m_record.throwIfFailed();
    if (m_next == m_lanes.size())
        openLane(with);
    Lane& lane = *m_lanes[m_next];
    m_next = (m_next + 1) % m_count;
    Channel& channel = lane.channel ? *lane.channel : with;
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    channel.setSql(std::move(change.statement));
    if (sendFor(m_record, channel, row) != RunRecord::Next::GoOn)
        readAll();
    else if (lane.connection->answersDue() >= m_depth)
        readAnswers(lane, m_depth / 2);
    if (m_record.failed())
        readAll();
}

void SpreadRows::openLane(const Channel& with)
{
    auto lane = std::make_unique<Lane>();
    if (m_lanes.empty()) {
        lane->connection = &m_connection;
    } else {
        try {
            lane->own = m_connection.sibling();
        } catch (const std::exception&) {
            // A server at its max_connections (or the login's own limit) refuses another: the run goes
            // on over the connections it has, which only makes it slower.
            m_count = m_lanes.size();
            m_next = 0;
            return;
        }
        lane->connection = lane->own.get();
        lane->channel = std::make_unique<Channel>(*lane->connection, with.name());
        if (UndoJournal* journal = m_record.journal())
            noteSession(*journal, *lane->connection);
    }
    m_lanes.push_back(std::move(lane));
}

void SpreadRows::readAnswers(Lane& lane, std::size_t keep)
{
    // Once something ended the sending, every answer due is read: each tells what became of its change.
    while (lane.connection->answersDue() > (m_record.failed() || stopRequested() ? 0 : keep))
        readInto(m_record, *lane.connection);
    m_record.answersRead();
}

void SpreadRows::readAll()
{
    for (const auto& lane : m_lanes)
        readAnswers(*lane, 0);
    m_record.throwIfFailed();
    // A statement the server ended for a stop: nothing more is sent.
    throwIfStopRequested();
}

void SpreadRows::abandon() noexcept
{
    try {
        // What was sent ran, and its answers say what became of it.
        readAll();
    } catch (const std::exception&) {
        // Said in the report already; the run's own error is the news.
    }
}

} // namespace tess
