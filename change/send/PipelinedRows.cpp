#include "change/send/PipelinedRows.h"

#include "change/record/RunRecord.h"
#include "change/send/Answers.h"
#include "db/Channel.h"
#include "db/StopRequest.h"

namespace tess {

void PipelinedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    with.setSql(std::move(change.statement));
    if (sendFor(m_record, with, row) != RunRecord::Next::GoOn)
        readAnswers(0);
    else if (m_connection.answersDue() >= m_depth)
        // Half the answers at a time once the pipeline is full: the lines they call for then go into
        // the report in batches.
        readAnswers(m_depth / 2);
}

void PipelinedRows::readAnswers(std::size_t keep)
{
    // Once something ended the run, every answer due is read: each tells what became of its change.
    bool ending = m_record.failed();
    while (m_connection.answersDue() > (ending ? 0 : keep))
        if (readInto(m_record, m_connection) != RunRecord::Next::GoOn)
            ending = true;
    m_record.answersRead();
    m_record.throwIfFailed();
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
