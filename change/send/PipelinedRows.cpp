#include "change/send/PipelinedRows.h"

#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "db/StopRequest.h"

#include <optional>

namespace tess {

void PipelinedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    with.setSql(std::move(change.statement));
    with.sendWithoutWaiting(row);
    if (m_record.rowsDue() >= m_depth)
        // Half the answers at a time once the pipeline is full: the lines they call for then go into
        // the report in batches.
        readAnswers(m_depth / 2);
}

void PipelinedRows::readAnswers(std::size_t keep)
{
    std::optional<DbError> refused;
    while (m_record.rowsDue() > keep || (refused && m_record.rowsDue() > 0)) {
        // A connection already gone (a statement could not be sent) answers nothing more.
        const Connection::Answer answer =
            m_connection.answersDue() > 0
                ? m_connection.readAnswer()
                : Connection::Answer{0, 0, DbError("Lost connection to server during query", DbError::serverLost, {})};
        if (answer.error && (answer.error->connectionLost() || answer.error->outcomeUnknown())) {
            // Neither this one's answer nor those behind it will tell what became of them.
            m_connection.dropAnswers();
            m_record.rowsDueUnanswered();
            m_record.placeLines();
            throw *answer.error;
        }
        if (answer.error && answer.error->endedForStop()) {
            m_record.stopped(answer.tag);
            continue;
        }
        if (answer.error) {
            if (!refused)
                refused = answer.error;
            m_record.refused(answer.tag, answer.error->what());
            continue;
        }
        m_record.answered(answer.tag, answer.rows);
    }
    m_record.placeLines();
    if (refused)
        throw *refused;
    // A statement the server ended for a stop: nothing more is sent.
    throwIfStopRequested();
}

void PipelinedRows::abandon() noexcept
{
    try {
        // What was sent ran, and its answers say what became of it.
        readAnswers(0);
    } catch (const std::exception&) {
        // Said in the report already; the run's own error is the news.
    }
}

} // namespace tess
