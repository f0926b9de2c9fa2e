#include "change/send/Transaction.h"

#include "db/Channel.h"

#include <exception>

namespace tess {

void executeOwn(Channel& with, const std::string& statement)
{
    const Connection::GateBypass own(with.connection());
    // Never ended for a stop: a COMMIT ended half-way would leave its fate unknown.
    const Connection::Unkillable whole(with.connection());
    with.setSql(statement);
    with.execSql();
}

Transaction::Transaction(Channel& with) : m_with(&with)
{
    executeOwn(with, "START TRANSACTION");
}

void Transaction::commit()
{
    Channel* with = m_with;
    m_with = nullptr;
    if (with)
        executeOwn(*with, "COMMIT");
}

void Transaction::rollBack() noexcept
{
    Channel* with = m_with;
    m_with = nullptr;
    if (!with)
        return;
    try {
        // No statement waits for its answer while answers are due; those are of the statements it takes back.
        with->connection().dropAnswers();
        executeOwn(*with, "ROLLBACK");
    } catch (const std::exception&) {
        // A lost connection has rolled the transaction back already.
    }
}

AutocommitOff::AutocommitOff(Channel& with) : m_with(&with)
{
    const Connection::GateBypass own(with.connection());
    with.setSql("SET SESSION autocommit = 0");
    with.sendWithoutWaiting();
}

AutocommitOff::~AutocommitOff()
{
    if (!m_with)
        return;
    try {
        // Turning it on would commit whatever is open.
        m_with->connection().dropAnswers();
        executeOwn(*m_with, "ROLLBACK");
        end();
    } catch (const std::exception&) {
        // A lost connection has ended the session's transaction already.
    }
}

void AutocommitOff::end()
{
    Channel* with = m_with;
    m_with = nullptr;
    if (with)
        executeOwn(*with, "SET SESSION autocommit = 1");
}

} // namespace tess
