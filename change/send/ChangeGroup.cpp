#include "change/send/ChangeGroup.h"

#include "change/record/RunRecord.h"
#include "db/Channel.h"
#include "text/Error.h"

namespace tess {

namespace {

// A deadlock, or a Galera node's certification conflict, which it reports the same way.
constexpr unsigned conflict = 1213;

} // namespace

void ChangeGroup::open(Channel& with)
{
    if (!m_autocommitOff)
        m_autocommitOff.emplace(with);
    m_with = &with;
    m_transaction.emplace(with, Transaction::Implicit{});
    m_record.beginTransaction();
    m_rows = 0;
    m_bytes = 0;
}

bool ChangeGroup::added(std::int64_t bytes)
{
    ++m_rows;
    m_bytes += bytes;
    // A write set holds a row before and after its change.
    return m_rows >= m_size || (m_bytesLimit > 0 && 2 * m_bytes >= m_bytesLimit / 10 * 9);
}

void ChangeGroup::commit()
{
    if (!isOpen())
        return;
    try {
        try {
            m_transaction->commit();
        } catch (const DbError& e) {
            if (e.code() != conflict || !m_record.canSendAgain())
                throw;
            // The server rolled the group back; this makes sure nothing of it stays open.
            executeOwn(*m_with, "ROLLBACK");
            m_transaction.emplace(*m_with, Transaction::Implicit{});
            sendAgain(*m_with, e.what());
            m_transaction->commit();
        }
    } catch (const DbError& e) {
        m_transaction.reset();
        if (e.connectionLost())
            m_record.commitUnanswered();
        else
            // Answered with an error: the server rolled it back.
            m_record.rolledBack();
        throw;
    }
    m_transaction.reset();
    m_record.committed();
}

void ChangeGroup::sendAgain(Channel& with, const std::string& why)
{
    const Connection::GateBypass own(with.connection());
    for (const RunRecord::Again& again : m_record.sendingAgain(why)) {
        with.setSql(again.statement);
        try {
            with.execSql();
        } catch (const Interrupted&) {
            // Ended on the server for a stop: this change was not made again.
            m_record.stopped(again.row);
            throw;
        }
        // Another writer changed it meanwhile: left alone, as if the first answer had said so.
        m_record.answered(again.row, with.rowsAffected());
    }
    m_record.placeLines();
}

void ChangeGroup::end()
{
    if (m_autocommitOff) {
        m_autocommitOff->end();
        m_autocommitOff.reset();
    }
}

void ChangeGroup::rollBack() noexcept
{
    m_transaction.reset();
    m_record.rolledBack();
    // Whatever a statement of the operation began since goes too, before autocommit is on again.
    m_autocommitOff.reset();
}

} // namespace tess
