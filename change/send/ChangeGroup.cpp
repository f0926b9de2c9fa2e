#include "change/send/ChangeGroup.h"

#include "change/record/ChangeRecord.h"
#include "change/record/UnansweredLines.h"
#include "db/Channel.h"
#include "text/ReportFile.h"

#include <exception>

namespace tess {

std::string ChangeGroup::rolledBackLine(std::int64_t changes)
{
    return "** ROLLED BACK: the " + std::to_string(changes) + " changes logged since the last commit were not saved **";
}

std::string ChangeGroup::commitUnknownLine(std::int64_t changes)
{
    return "** UNKNOWN: the commit of the " + std::to_string(changes) +
           " changes logged since the last commit got no answer; the database shows whether they were saved **";
}

std::string ChangeGroup::retriedLine(std::int64_t changes, const std::string& why)
{
    return "** RETRIED: the commit of the " + std::to_string(changes) +
           " changes logged since the last commit met a conflict (" + why + "); they were sent again **";
}

namespace {

// A deadlock, or a Galera node's certification conflict, which it reports the same way.
constexpr unsigned conflict = 1213;

} // namespace

void ChangeGroup::execute(Channel& with, const char* statement)
{
    const Connection::GateBypass own(with.connection());
    with.setSql(statement);
    with.execSql();
}

void ChangeGroup::writeLine(const std::string& line) noexcept
{
    if (!m_record.report)
        return;
    try {
        m_record.report->writeLine(line);
    } catch (const std::exception&) {
        // A report that cannot take the line has failed the run already, or will say so at its close.
    }
}

void ChangeGroup::open(Channel& with, std::size_t first)
{
    if (!m_autocommitOff) {
        with.setSql("SET SESSION autocommit = 0");
        with.sendWithoutWaiting();
        m_autocommitOff = &with;
        m_setupDue = true;
    }
    m_with = &with;
    m_rows = 0;
    m_bytes = 0;
    m_changed = 0;
    m_journalStart = first;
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
    Channel& with = *m_with;
    m_with = nullptr;
    try {
        try {
            execute(with, "COMMIT");
        } catch (const DbError& e) {
            if (e.code() != conflict || !m_lines.canSendAgain())
                throw;
            writeLine(retriedLine(m_changed, e.what()));
            // The server rolled the group back; this makes sure nothing of it stays open.
            execute(with, "ROLLBACK");
            const std::int64_t unmatched = m_lines.sendAgain(with);
            m_changed -= unmatched;
            m_record.leftAlone += unmatched;
            execute(with, "COMMIT");
        }
    } catch (const DbError& e) {
        if (e.connectionLost()) {
            writeLine(commitUnknownLine(m_changed));
        } else {
            // Answered with an error: the server rolled it back. A ROLLBACK first all the same:
            // turning autocommit on would commit whatever were still open.
            try {
                execute(with, "ROLLBACK");
                end();
            } catch (const std::exception&) {
                // The commit's error is the news.
            }
            wentBack(0);
        }
        m_lines.groupEnded();
        throw;
    }
    m_lines.groupEnded();
    m_record.changed += m_changed;
    m_record.allSaved();
}

void ChangeGroup::end()
{
    if (!m_autocommitOff)
        return;
    Channel& with = *m_autocommitOff;
    m_autocommitOff = nullptr;
    m_setupDue = false;
    execute(with, "SET SESSION autocommit = 1");
}

void ChangeGroup::rollBack(std::int64_t unanswered) noexcept
{
    if (!isOpen()) {
        // Between groups autocommit is still off: on again, whatever a statement of the operation began.
        try {
            if (m_autocommitOff) {
                execute(*m_autocommitOff, "ROLLBACK");
                end();
            }
        } catch (const std::exception&) {
            // A lost connection has ended the session's transaction already.
        }
        m_autocommitOff = nullptr;
        m_setupDue = false;
        return;
    }
    Channel& with = *m_with;
    m_with = nullptr;
    try {
        execute(with, "ROLLBACK");
        end();
    } catch (const std::exception&) {
        // A lost connection has rolled the transaction back already.
    }
    m_autocommitOff = nullptr;
    m_setupDue = false;
    wentBack(unanswered);
}

void ChangeGroup::wentBack(std::int64_t unanswered) noexcept
{
    try {
        m_record.notMadeFrom(m_journalStart);
    } catch (const std::exception&) {
        // The notes stay in memory: the finished journal leaves the statements out all the same.
    }
    // Found, and as they were: left alone.
    m_record.leftAlone += m_changed + unanswered;
    writeLine(rolledBackLine(m_changed + unanswered));
    m_lines.groupEnded();
}

} // namespace tess
