#include "change/send/OneAtATime.h"

#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "text/Error.h"

namespace tess {

void OneAtATime::send(Channel& with, RowChange change, const Entry& entry)
{
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, {}});
    with.setSql(std::move(change.statement));
    try {
        const Connection::GateBypass own(with.connection());
        with.execSql();
    } catch (const Interrupted&) {
        // Ended on the server for a stop asked for: not made.
        m_record.stopped(row);
        throw;
    } catch (const DbError& e) {
        // Refused, the change was not made; without an answer, nobody knows.
        if (e.connectionLost() || e.outcomeUnknown())
            m_record.rowsDueUnanswered();
        else
            m_record.refused(row, e.what());
        throw;
    }
    m_record.answered(row, with.rowsAffected());
    m_record.placeLines();
}

void CountOnly::send(Channel&, RowChange, const Entry& entry)
{
    m_record.wouldChange(entry.keepsValue);
}

} // namespace tess
