#include "change/send/OneAtATime.h"

#include "change/record/ChangeRecord.h"
#include "db/Channel.h"
#include "text/ReportFile.h"

namespace tess {

void OneAtATime::send(Channel& with, RowChange change, const Entry& entry)
{
    m_record.handOver();
    with.setSql(std::move(change.statement));
    try {
        const Connection::GateBypass own(with.connection());
        with.execSql();
    } catch (const DbError& e) {
        // Refused, the change was not made; without an answer, nobody knows.
        if (!e.connectionLost())
            m_record.notMade(entry.journalEntry);
        throw;
    }
    const std::int64_t matched = with.rowsAffected();
    if (matched == 1) {
        ++m_record.changed;
        m_record.allSaved();
    } else {
        ++m_record.leftAlone;
        m_record.notMade(entry.journalEntry);
    }
    const std::string line = change.lineFor(matched);
    if (!line.empty())
        m_record.report->writeLine(line);
}

} // namespace tess
