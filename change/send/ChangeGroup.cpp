#include "change/send/ChangeGroup.h"

#include "change/send/Answers.h"
#include "db/Channel.h"
#include "db/StopRequest.h"
#include "text/Error.h"

#include <algorithm>

namespace tess {

namespace {

// How many conflicts in a row a group's changes meet before the run gives up: the group halves each
// time, down to one row, and one row may meet a few more.
constexpr int conflictsAtMost = 12;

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
        m_transaction->commit();
    } catch (const DbError& e) {
        m_transaction.reset();
        if (e.isConflict() && m_record.canSendAgain()) {
            conflicted(e);
            return;
        }
        if (e.connectionLost() || e.outcomeUnknown())
            m_record.commitUnanswered();
        else
            // Answered with an error: the server rolled it back.
            m_record.rolledBack();
        throw;
    }
    m_transaction.reset();
    m_record.committed();
}

void ChangeGroup::conflicted(const DbError& conflict)
{
    Connection& connection = m_with->connection();
    // What was sent behind the statement that met it runs in the transaction that goes back now.
    connection.dropAnswers();
    if (!m_record.canSendAgain()) {
        rollBack();
        throw conflict;
    }
    m_transaction.reset();
    executeOwn(*m_with, "ROLLBACK");
    std::size_t size = static_cast<std::size_t>(std::max<std::int64_t>(1, m_size / 2));
    std::vector<RunRecord::Resend> rows = m_record.conflicted(conflict.what(), size);
    for (int conflicts = 1;; ++conflicts) {
        try {
            sendAgain(rows, size);
            return;
        } catch (const DbError& again) {
            if (!again.isConflict())
                throw;
            connection.dropAnswers();
            m_transaction.reset();
            executeOwn(*m_with, "ROLLBACK");
            if (conflicts >= conflictsAtMost || !m_record.canSendAgain()) {
                // The rows still to go again were logged since the last commit too: the line counts them.
                for (RunRecord::Resend& row : rows)
                    m_record.sendingAgain(std::move(row));
                m_record.rolledBack();
                throw DbError("Another session kept changing the rows this run changes (" + std::string(again.what()) +
                                  ", " + std::to_string(conflicts + 1) +
                                  " times): the changes since the last commit were rolled back. Running again is "
                                  "safe: it changes only rows that still hold what it reads",
                              again.code(), again.channel());
            }
            size = std::max<std::size_t>(1, size / 2);
            std::vector<RunRecord::Resend> back = m_record.conflicted(again.what(), size);
            back.insert(back.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
            rows = std::move(back);
        }
    }
}

void ChangeGroup::sendAgain(std::vector<RunRecord::Resend>& rows, std::size_t size)
{
    Channel& with = *m_with;
    Connection& connection = with.connection();
    const Connection::GateBypass own(connection);
    while (!rows.empty()) {
        if (stopRequested()) {
            // A stop keeps what was done: what is still to go again does not go.
            m_record.notSentAgain(std::move(rows));
            rows.clear();
            throwIfStopRequested();
        }
        const std::size_t count = std::min(size, rows.size());
        m_transaction.emplace(with, Transaction::Implicit{});
        m_record.beginTransaction();
        for (std::size_t i = 0; i < count; ++i) {
            with.setSql(rows[i].statement());
            with.sendWithoutWaiting(m_record.sendingAgain(std::move(rows[i])));
        }
        rows.erase(rows.begin(), rows.begin() + static_cast<std::ptrdiff_t>(count));
        bool stopped = false;
        while (connection.answersDue() > 0) {
            switch (readInto(m_record, connection)) {
            case RunRecord::Next::GoOn: break;
            case RunRecord::Next::Stop: stopped = true; break;
            case RunRecord::Next::Conflict: throw m_record.conflict();
            case RunRecord::Next::Fail:
                // Another error takes the group back as any failing statement does.
                connection.dropAnswers();
                m_record.notSentAgain(std::move(rows));
                rows.clear();
                m_record.throwIfFailed();
            }
        }
        m_record.answersRead();
        try {
            m_transaction->commit();
        } catch (const DbError& e) {
            m_transaction.reset();
            if (!e.isConflict()) {
                if (e.connectionLost() || e.outcomeUnknown())
                    m_record.commitUnanswered();
                else
                    m_record.rolledBack();
                m_record.notSentAgain(std::move(rows));
                rows.clear();
            }
            throw;
        }
        m_transaction.reset();
        m_record.committed();
        if (stopped)
            throwIfStopRequested();
    }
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
