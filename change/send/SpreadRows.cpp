#include "change/send/SpreadRows.h"

#include "change/journal/UndoJournal.h"
#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "db/StopRequest.h"
#include "text/Error.h"

namespace tess {

// One connection of the run's and the statements due on it.
struct SpreadRows::Lane {
    std::unique_ptr<Connection> own; // none for the run's own connection
    Connection* connection;
    std::unique_ptr<Channel> channel; // for the lanes of connections of their own
    std::size_t due = 0;
};

SpreadRows::SpreadRows(RunRecord& record, Connection& connection, std::size_t connections, std::size_t depth)
    : m_record(record), m_connection(connection), m_count(std::max<std::size_t>(1, connections)), m_depth(depth)
{
}

SpreadRows::~SpreadRows() = default;

void SpreadRows::send(Channel& with, RowChange change, const Entry& entry)
{
    if (m_failure)
        std::rethrow_exception(m_failure);
    if (m_next == m_lanes.size())
        openLane(with);
    Lane& lane = *m_lanes[m_next];
    m_next = (m_next + 1) % m_count;
    Channel& channel = lane.channel ? *lane.channel : with;
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    channel.setSql(std::move(change.statement));
    try {
        channel.sendWithoutWaiting(row);
    } catch (const DbError&) {
        // The statement never left: a connection gone. What is due elsewhere is read first.
        m_failure = std::current_exception();
        readAll();
    }
    ++lane.due;
    if (lane.due >= m_depth)
        readAnswers(lane, m_depth / 2);
    if (m_failure)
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
    while (lane.due > keep) {
        --lane.due;
        const Connection::Answer answer =
            lane.connection->answersDue() > 0
                ? lane.connection->readAnswer()
                : Connection::Answer{0, 0, DbError("Lost connection to server during query", DbError::serverLost, {})};
        if (answer.error && (answer.error->connectionLost() || answer.error->outcomeUnknown())) {
            // Its fate is unknown; so is that of the ones behind it on this connection, read as they come.
            m_record.unanswered(answer.tag);
            if (!m_failure)
                m_failure = std::make_exception_ptr(*answer.error);
            continue;
        }
        if (answer.error && answer.error->endedForStop()) {
            m_record.stopped(answer.tag);
            continue;
        }
        if (answer.error) {
            m_record.refused(answer.tag, answer.error->what());
            if (!m_failure)
                m_failure = std::make_exception_ptr(*answer.error);
            continue;
        }
        m_record.answered(answer.tag, answer.rows);
    }
    m_record.placeLines();
}

void SpreadRows::readAll()
{
    for (const auto& lane : m_lanes)
        readAnswers(*lane, 0);
    if (m_failure)
        std::rethrow_exception(m_failure);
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
