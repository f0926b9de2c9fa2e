#include "change/send/GroupedRows.h"

#include "change/record/ChangeRecord.h"
#include "db/Channel.h"

namespace tess {

GroupedRows::GroupedRows(ChangeRecord& record, Connection& connection, std::int64_t rows, std::int64_t bytes)
    : m_record(record), m_connection(connection), m_lines(record), m_group(record, m_lines, rows, bytes)
{
}

void GroupedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    if (!m_group.isOpen())
        m_group.open(with, entry.journalEntry);
    m_record.handOver();
    m_lines.sent(std::move(change.lineFor), entry.journalEntry, change.statement);
    const bool full = m_group.added(rowBytes(change.read));
    with.setSql(std::move(change.statement));
    with.sendWithoutWaiting();
    if (m_lines.due() >= pipelineDepth) {
        // Half the answers at a time once the pipeline is full: the lines they call for then cost
        // one rewrite of the report's unanswered part per half pipeline, not one per line.
        readAnswers(pipelineDepth / 2);
        m_lines.place();
    }
    if (full) {
        settle();
        m_group.commit();
    }
}

void GroupedRows::readAnswers(std::size_t keep)
{
    if (m_group.setupAnswerDue() && m_lines.due() > keep) {
        // The statement that turned autocommit off: refused, nothing of the group was made.
        const Connection::Answer answer = m_connection.readAnswer();
        m_group.setupAnswered();
        if (answer.error) {
            m_failed += m_lines.failOldest();
            m_connection.dropAnswers();
            throw *answer.error;
        }
    }
    while (m_lines.due() > keep) {
        const Connection::Answer answer = m_connection.readAnswer();
        if (answer.error) {
            m_failed += m_lines.failOldest();
            m_connection.dropAnswers();
            throw *answer.error;
        }
        if (answer.rows == 1)
            m_group.rowChanged();
        else
            ++m_record.leftAlone;
        m_lines.answered(answer.rows);
    }
}

void GroupedRows::settle()
{
    readAnswers(0);
    m_lines.place();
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
    m_failed += m_lines.failOldest();
    m_group.rollBack(m_failed);
    m_failed = 0;
}

} // namespace tess
