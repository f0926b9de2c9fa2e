#include "change/ChangeGroup.h"

#include "change/ChangeRecord.h"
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

void ChangeGroup::execute(Channel& with, const char* statement)
{
    const Connection::GateBypass own(with.connection());
    with.setSql(statement);
    with.execSql();
}

void ChangeGroup::open(Channel& with, std::size_t first)
{
    execute(with, "SET SESSION autocommit = 0");
    m_with = &with;
    m_rows = 0;
    m_changed = 0;
    m_journalStart = first;
}

void ChangeGroup::commit()
{
    if (!isOpen())
        return;
    Channel& with = *m_with;
    m_with = nullptr;
    try {
        execute(with, "COMMIT");
    } catch (const DbError& e) {
        if (e.connectionLost()) {
            try {
                m_record.report->writeLine(commitUnknownLine(m_changed));
            } catch (const std::exception&) {
                // The report's own failure is the lesser news: the commit's error goes on.
            }
        } else {
            // Answered with an error (a deadlock, a certification conflict): the server rolled it back.
            // A ROLLBACK first all the same: turning autocommit on would commit whatever were still open.
            try {
                execute(with, "ROLLBACK");
                execute(with, "SET SESSION autocommit = 1");
            } catch (const std::exception&) {
                // The commit's error is the news.
            }
            wentBack(0);
        }
        throw;
    }
    m_record.changed += m_changed;
    m_record.allSaved();
    execute(with, "SET SESSION autocommit = 1");
}

void ChangeGroup::rollBack(std::int64_t unanswered) noexcept
{
    if (!isOpen())
        return;
    Channel& with = *m_with;
    m_with = nullptr;
    try {
        execute(with, "ROLLBACK");
        execute(with, "SET SESSION autocommit = 1");
    } catch (const std::exception&) {
        // A lost connection has rolled the transaction back already.
    }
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
    try {
        m_record.report->writeLine(rolledBackLine(m_changed + unanswered));
    } catch (const std::exception&) {
        // A report that cannot take the line has failed the run already.
    }
}

} // namespace tess
