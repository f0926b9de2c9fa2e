#include "change/send/JoinedRows.h"

#include "change/record/ChangeRecord.h"
#include "db/Channel.h"

namespace tess {

void JoinedRows::send(Channel& with, RowChange change, const Entry& entry)
{
    if (!m_update.fits(change.table, change.column, change.address)) {
        // Rows held back for another shape go out first; the temporary table is made before the
        // group's transaction begins.
        applyHeldRows();
        const Connection::GateBypass own(with.connection());
        m_update.prepare(with, change.read, change.table, change.column, change.address);
    }
    if (!m_group.isOpen())
        m_group.open(with, entry.journalEntry);
    m_with = &with;
    m_lines.sent(std::move(change.lineFor), entry.journalEntry, change.statement);
    m_update.add(change.read, change.address, entry.after);
    const bool full = m_group.added(rowBytes(change.read));
    if (m_update.size() >= JoinedUpdate::batchRows)
        applyHeldRows();
    if (full) {
        applyHeldRows();
        m_group.commit();
    }
}

void JoinedRows::applyHeldRows()
{
    if (m_update.size() == 0)
        return;
    std::optional<std::vector<bool>> changed;
    try {
        m_record.handOver();
        const Connection::GateBypass own(m_with->connection());
        changed = m_update.apply(*m_with);
        if (!changed)
            changed = sendOneByOne();
    } catch (...) {
        m_failed += m_lines.failAll();
        throw;
    }
    m_group.setupAnswered();
    for (const bool hit : *changed) {
        if (hit)
            m_group.rowChanged();
        else
            ++m_record.leftAlone;
        m_lines.answered(hit ? 1 : 0);
    }
    m_lines.place();
}

std::vector<bool> JoinedRows::sendOneByOne()
{
    Connection& connection = m_with->connection();
    for (std::string& statement : m_lines.dueStatements()) {
        m_with->setSql(std::move(statement));
        m_with->sendWithoutWaiting();
    }
    std::vector<bool> changed;
    while (connection.answersDue() > 0) {
        const Connection::Answer answer = connection.readAnswer();
        if (answer.error) {
            connection.dropAnswers();
            throw *answer.error;
        }
        changed.push_back(answer.rows == 1);
    }
    return changed;
}

void JoinedRows::settle()
{
    applyHeldRows();
}

void JoinedRows::finish()
{
    applyHeldRows();
    m_group.commit();
    m_group.end();
}

void JoinedRows::abandon() noexcept
{
    // Rows held back go with the group; the report keeps their lines.
    m_update.discardRows();
    m_failed += m_lines.failAll();
    m_group.rollBack(m_failed);
    m_failed = 0;
}

} // namespace tess
