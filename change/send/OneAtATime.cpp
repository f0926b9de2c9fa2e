/*
 * Two senders that keep no group open: one waits for the answer to each row's statement before
 * returning, the other sends nothing and only has the record count the row.
 */
#include "change/send/OneAtATime.h"

#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "text/Error.h"

namespace tess {

void OneAtATime::send(Channel& with, RowChange change, const Entry& entry)
{
    // The statement is left empty here because a conflict is rethrown below, not sent again as in
    // a group.
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    with.setSql(std::move(change.statement));
    RunRecord::Answer answer{row, 0, std::nullopt};
    try {
        const Connection::GateBypass own(with.connection());
        with.execSql();
        // 0 when the row no longer holds the values its statement is guarded by, 1 when it was
        // found and changed.
        answer.matched = with.rowsAffected();
    } catch (const Interrupted&) {
        // Ended on the server for a stop asked for, or not sent for it: not made.
        answer.error = DbError("Query execution was interrupted", 1317, with.name());
        answer.error->setEndedForStop();
        m_record.take(answer);
        throw;
    } catch (const DbError& e) {
        answer.error = e;
        // The record takes the answer before the exception leaves, so the row is not left without
        // an outcome.
        m_record.take(answer);
        throw;
    }
    m_record.take(answer);
    m_record.answersRead();
    m_record.throwIfFailed();
}

void CountOnly::send(Channel&, RowChange, const Entry& entry)
{
    m_record.wouldChange(entry.keepsValue);
}

} // namespace tess
