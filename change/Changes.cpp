#include "change/Changes.h"

#include "change/GroupedRows.h"
#include "change/JoinedRows.h"
#include "change/OneAtATime.h"
#include "change/UndoJournal.h"
#include "change/UndoStatement.h"
#include "db/Channel.h"
#include "db/Connection.h"
#include "text/Error.h"

#include <algorithm>

namespace tess {

namespace {

std::unique_ptr<RowSender> senderFor(const ChangePlan& plan, ChangeRecord& record, Connection& connection)
{
    if (plan.preview)
        return std::make_unique<CountOnly>(record);
    if (plan.commitEvery <= 1)
        return std::make_unique<OneAtATime>(record);
    if (plan.joined)
        return std::make_unique<JoinedRows>(record, plan.commitEvery);
    return std::make_unique<GroupedRows>(record, connection, plan.commitEvery);
}

// Runs `work` inside one transaction on the channel; a failure rolls it back (when the connection
// is still there) before it is passed on.
template <class Work> void inTransaction(Channel& with, Work work)
{
    with.setSql("START TRANSACTION");
    with.execSql();
    try {
        work();
    } catch (...) {
        try {
            with.setSql("ROLLBACK");
            with.execSql();
        } catch (const std::exception&) {
            // A lost connection has rolled the transaction back already.
        }
        throw;
    }
    with.setSql("COMMIT");
    with.execSql();
}

} // namespace

Changes::Changes(Connection& connection, const ChangePlan& plan)
    : m_connection(connection), m_plan(plan), m_rows(senderFor(plan, m_record, connection))
{
    m_record.journal = plan.preview ? nullptr : plan.journal;
}

Changes::~Changes() = default;

void Changes::changeRow(Channel& with, RowChange change)
{
    if (!m_record.report)
        throw Error("Per-row changes need the run's report");
    const std::string after = m_connection.asResult(change.newValue);
    if (m_record.journal)
        m_record.journal->add(UndoStatement::forRow(change.read, change.table, change.column, after).text());
    m_rows->send(with, std::move(change), after);
}

void Changes::changeRows(Channel& with, const SetChange& change)
{
    if (m_plan.stopCheck)
        m_plan.stopCheck();
    // Its own transaction would commit an open group implicitly: commit it openly first.
    m_rows->finish();
    const std::string select = "SELECT * FROM " + std::string(change.table) + " WHERE " + change.where;
    const Connection::GateBypass own(m_connection);
    if (m_plan.preview) {
        countForPreview(with, std::string(change.table) + "." + std::string(change.column), select);
        return;
    }
    const auto run = [&] {
        with.setSql(change.statement);
        with.execSql();
        m_record.changed += with.rowsAffected();
    };
    if (!m_record.journal) {
        run();
        return;
    }
    inTransaction(with, [&] {
        with.setSql(select + " FOR UPDATE");
        with.open();
        const std::optional<std::string> constant =
            change.newText ? std::optional(m_connection.asResult(*change.newText)) : std::nullopt;
        for (; !with.eof(); with.next()) {
            std::optional<std::string_view> after = constant;
            if (!change.newText) {
                const Field source = with.fieldByName(change.copiedFrom);
                after = source.isNull() ? std::nullopt : std::optional(source.bytes());
            }
            m_record.journal->add(UndoStatement::forRow(with, change.table, change.column, after).text());
        }
        m_record.journal->handOver();
        run();
    });
}

void Changes::countForPreview(Channel& with, const std::string& target, const std::string& select)
{
    // An earlier statement of the run would have changed some of these rows already (PAD SPACE
    // makes "RelatedClt = ''" select the six blanks the next statement selects again): each row,
    // known by all its values, counts as often as the most any one statement that sets the same
    // column selects it.
    with.setSql(select);
    with.open();
    std::map<std::string, std::int64_t> selected;
    for (; !with.eof(); with.next()) {
        std::string key = target;
        for (unsigned i = 0; i < with.fieldCount(); ++i) {
            const Field field = with.field(i);
            key += field.isNull() ? std::string("\x01N") : "\x01V" + std::to_string(field.bytes().size()) + ":";
            key += field.bytes();
        }
        ++selected[key];
    }
    with.close();
    for (const auto& [key, count] : selected) {
        std::int64_t& most = m_previewRows[key];
        if (count > most) {
            m_record.changed += count - most;
            most = count;
        }
    }
}

} // namespace tess
