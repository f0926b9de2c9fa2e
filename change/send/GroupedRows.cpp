#include "change/send/GroupedRows.h"

#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "db/StopRequest.h"

namespace tess {

void GroupedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    if (!m_group.isOpen())
        m_group.open(with);
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, change.statement});
    const bool full = m_group.added(rowBytes(change.read));
    with.setSql(std::move(change.statement));
    with.sendWithoutWaiting(row);
    if (m_connection.answersDue() >= pipelineDepth) {
        // Half the answers at a time once the pipeline is full.
        readAnswers(pipelineDepth / 2);
        m_record.placeLines();
    }
    if (full) {
        settle();
        m_group.commit();
    }
}

void GroupedRows::readAnswers(std::size_t keep)
{
    bool stopped = false;
    while (m_connection.answersDue() > keep) {
        const Connection::Answer answer = m_connection.readAnswer();
        if (answer.error && answer.error->endedForStop() && answer.tag != 0) {
            // Its change was not made; the group's other changes stay, as a stop keeps what was done.
            m_record.stopped(answer.tag);
            stopped = true;
            continue;
        }
        if (answer.error && ChangeGroup::isConflict(*answer.error)) {
            // The group goes back and goes out again; what was due is read and dropped.
            m_group.conflicted(*answer.error);
            return;
        }
        if (answer.error) {
            if (answer.error->connectionLost() || answer.error->outcomeUnknown())
                m_record.rowsDueUnanswered();
            else if (const RunRecord::RowId row = answer.tag != 0 ? answer.tag : m_record.oldestDue(); row != 0)
                // Tag 0: the statement that turned autocommit off, sent before the group's first row.
                m_record.refused(row, answer.error->what());
            m_connection.dropAnswers();
            throw *answer.error;
        }
        if (answer.tag != 0)
            m_record.answered(answer.tag, answer.rows);
    }
    if (stopped)
        throwIfStopRequested();
}

void GroupedRows::settle()
{
    readAnswers(0);
    m_record.placeLines();
}

void GroupedRows::finish()
{
    settle();
    m_group.commit();
    m_group.end();
}

void GroupedRows::abandon() noexcept
{
    // What was sent and not yet answered goes with the group; the report ends at the first of it.
    m_connection.dropAnswers();
    m_record.rowsDueUnanswered();
    m_group.rollBack();
}

} // namespace tess
