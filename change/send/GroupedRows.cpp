#include "change/send/GroupedRows.h"

#include "change/record/RunRecord.h"
#include "change/send/Answers.h"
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
    if (sendFor(m_record, with, row) != RunRecord::Next::GoOn)
        readAnswers(0);
    else if (m_connection.answersDue() >= pipelineDepth)
        // Half the answers at a time once the pipeline is full.
        readAnswers(pipelineDepth / 2);
    if (full) {
        settle();
        m_group.commit();
    }
}

void GroupedRows::readAnswers(std::size_t keep)
{
    bool stopped = false;
    while (m_connection.answersDue() > keep) {
        switch (readInto(m_record, m_connection)) {
        case RunRecord::Next::GoOn: break;
        case RunRecord::Next::Stop:
            // Its change was not made; the group's other changes stay, as a stop keeps what was done.
            stopped = true;
            break;
        case RunRecord::Next::Conflict:
            // The group goes back and goes out again; what was due is read and dropped.
            m_group.conflicted(m_record.conflict());
            return;
        case RunRecord::Next::Fail:
            // The group goes back with everything sent behind the failure.
            m_connection.dropAnswers();
            m_record.answersRead();
            m_record.throwIfFailed();
        }
    }
    m_record.answersRead();
    m_record.throwIfFailed();
    if (stopped)
        throwIfStopRequested();
}

void GroupedRows::settle()
{
    readAnswers(0);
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
    m_record.noMoreAnswers();
    m_group.rollBack();
}

} // namespace tess
