/*
 * Sends one row's change and waits for its answer, so its count and report line are settled on
 * return.
 */
#include "change/OneAtATime.h"

#include "change/ChangeRecord.h"
#include "db/Channel.h"
#include "text/ReportFile.h"

namespace tess {

void OneAtATime::send(Channel& with, RowChange change, const std::string&)
{
    m_record.handOver();
    with.setSql(std::move(change.statement));
    {
        const Connection::GateBypass own(with.connection());
        with.execSql();
    }
    const std::int64_t matched = with.rowsAffected();
    // No match, as when the row changed since it was read, counts as left alone.
    ++(matched == 1 ? m_record.changed : m_record.leftAlone);
    const std::string line = change.lineFor(matched);
    if (!line.empty())
        m_record.report->writeLine(line);
}

} // namespace tess
