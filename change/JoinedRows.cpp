#include "change/JoinedRows.h"

#include "change/ChangeRecord.h"
#include "db/Channel.h"

namespace tess {

void JoinedRows::send(Channel& with, RowChange change, const std::string& after)
{
    if (!m_update.fits(change.table, change.column, change.address)) {
        // Rows held back for another shape go out first; the temporary table is made before the
        // group's transaction begins.
        applyHeldRows();
        const Connection::GateBypass own(with.connection());
        m_update.prepare(with, change.read, change.table, change.column, change.address);
    }
    if (!m_group.isOpen())
        m_group.open(with);
    m_with = &with;
    m_lines.sent(std::move(change.lineFor));
    m_update.add(change.read, change.address, after);
    const bool full = m_group.added();
    if (m_update.size() >= JoinedUpdate::batchRows)
        applyHeldRows();
    if (full)
        finish();
}

void JoinedRows::applyHeldRows()
{
    if (m_update.size() == 0)
        return;
    std::vector<bool> changed;
    try {
        m_record.handOver();
        const Connection::GateBypass own(m_with->connection());
        changed = m_update.apply(*m_with);
    } catch (...) {
        m_lines.failOldest();
        throw;
    }
    for (const bool hit : changed) {
        if (hit)
            m_group.rowChanged();
        else
            ++m_record.leftAlone;
        m_lines.answered(hit ? 1 : 0);
    }
    m_lines.place();
}

void JoinedRows::settle()
{
    applyHeldRows();
}

void JoinedRows::finish()
{
    applyHeldRows();
    m_group.commit();
}

void JoinedRows::abandon() noexcept
{
    // Rows held back go with the group; the report ends at the first of them.
    m_update.discardRows();
    m_lines.failOldest();
    m_group.rollBack();
}

} // namespace tess
