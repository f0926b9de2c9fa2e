#include "change/send/JoinedRows.h"

#include "change/send/Answers.h"
#include "db/Channel.h"
#include "db/StopRequest.h"
#include "text/Error.h"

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
        m_group.open(with);
    m_with = &with;
    const RunRecord::RowId row =
        m_record.sending({std::move(change.lineFor), entry.journalEntry, entry.keepsValue, change.statement});
    m_held.push_back({row, std::move(change.statement)});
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
    if (m_held.empty())
        return;
    const std::vector<Held> held = std::move(m_held);
    m_held.clear();
    std::optional<std::vector<bool>> changed;
    try {
        const Connection::GateBypass own(m_with->connection());
        changed = m_update.apply(*m_with);
    } catch (const DbError& e) {
        if (e.isConflict()) {
            // The group goes back with the batch, and goes out again, one statement a row.
            m_group.conflicted(e);
            return;
        }
        if (!e.endedForStop()) {
            m_record.rowsDueFailed();
            throw;
        }
        // The joined UPDATE ended for a stop: none of its rows changed; what the group did before stays.
        m_record.rowsDueStopped();
        throwIfStopRequested();
        throw;
    } catch (...) {
        m_record.rowsDueFailed();
        throw;
    }
    if (!changed) {
        sendOneByOne(held);
        return;
    }
    for (std::size_t i = 0; i < held.size(); ++i)
        m_record.take({held[i].row, (*changed)[i] ? 1 : 0, std::nullopt});
    m_record.answersRead();
}

void JoinedRows::sendOneByOne(const std::vector<Held>& held)
{
    Connection& connection = m_with->connection();
    const Connection::GateBypass own(connection);
    for (const Held& row : held) {
        m_with->setSql(row.statement);
        m_with->sendWithoutWaiting(row.row);
    }
    bool stopped = false;
    while (connection.answersDue() > 0) {
        switch (readInto(m_record, connection)) {
        case RunRecord::Next::GoOn: break;
        case RunRecord::Next::Stop: stopped = true; break;
        case RunRecord::Next::Conflict: m_group.conflicted(m_record.conflict()); return;
        case RunRecord::Next::Fail:
            connection.dropAnswers();
            m_record.answersRead();
            m_record.throwIfFailed();
        }
    }
    m_record.answersRead();
    if (stopped)
        throwIfStopRequested();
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
    m_held.clear();
    m_record.rowsDueFailed();
    m_group.rollBack();
}

} // namespace tess
