#include "change/send/PipelinedRows.h"

#include "change/record/ChangeRecord.h"
#include "db/Channel.h"
#include "text/ReportFile.h"

#include <optional>

namespace tess {

std::string PipelinedRows::refusedLine(const std::string& why)
{
    return "** NOT SAVED: the server refused the change above (" + why + "); the changes sent after it were saved **";
}

std::string PipelinedRows::unansweredLine(std::int64_t changes)
{
    return "** UNKNOWN: the " + std::to_string(changes) +
           " changes logged last got no answer; the database shows whether they were saved **";
}

void PipelinedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    m_record.handOver();
    m_lines.sent(std::move(change.lineFor), entry.journalEntry, std::string());
    with.setSql(std::move(change.statement));
    with.sendWithoutWaiting();
    if (m_lines.due() >= m_depth)
        // Half the answers at a time once the pipeline is full: the lines they call for then cost
        // one rewrite of the report's unanswered part per half pipeline, not one per line.
        readAnswers(m_depth / 2);
}

void PipelinedRows::readAnswers(std::size_t keep)
{
    std::optional<DbError> refused;
    while (m_lines.due() > keep || (refused && !m_lines.empty())) {
        // A connection already gone (a statement could not be sent) answers nothing more.
        const Connection::Answer answer =
            m_connection.answersDue() > 0
                ? m_connection.readAnswer()
                : Connection::Answer{0, DbError("Lost connection to server during query", DbError::serverLost, {})};
        if (answer.error && answer.error->connectionLost()) {
            // Neither this one's answer nor those behind it will come.
            const std::int64_t unknown = m_lines.failAll();
            m_lines.groupEnded();
            if (m_record.report)
                m_record.report->writeLine(unansweredLine(unknown));
            throw *answer.error;
        }
        if (answer.error) {
            if (!refused)
                refused = answer.error;
            ++m_record.leftAlone;
            m_lines.refused(refusedLine(answer.error->what()));
            continue;
        }
        if (answer.rows == 1) {
            ++m_record.changed;
            m_record.savedThrough(m_lines.answered(1));
        } else {
            ++m_record.leftAlone;
            m_lines.answered(answer.rows);
        }
    }
    m_lines.place();
    // Nothing to send again: each change was its own transaction.
    m_lines.groupEnded();
    if (refused)
        throw *refused;
}

void PipelinedRows::settle()
{
    readAnswers(0);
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
