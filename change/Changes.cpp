#include "change/Changes.h"

#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "change/send/GroupedRows.h"
#include "change/send/JoinedRows.h"
#include "change/send/OneAtATime.h"
#include "change/send/PipelinedRows.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "db/Connection.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>

namespace tess {

namespace {

// The rows a group may hold: what the run asked for, within what one transaction may change.
std::int64_t groupRows(const ChangePlan& plan, std::int64_t asked)
{
    return plan.rowsPerTransaction > 0 ? std::min(asked, plan.rowsPerTransaction) : asked;
}

std::unique_ptr<RowSender> senderFor(const ChangePlan& plan, ChangeRecord& record, Connection& connection)
{
    if (plan.preview)
        return std::make_unique<CountOnly>(record);
    if (plan.commitEvery <= 1 && plan.pipeline > 1)
        return std::make_unique<PipelinedRows>(record, connection, static_cast<std::size_t>(plan.pipeline));
    if (plan.commitEvery <= 1)
        return std::make_unique<OneAtATime>(record);
    const std::int64_t rows = groupRows(plan, plan.commitEvery);
    if (plan.joined)
        return std::make_unique<JoinedRows>(record, rows, plan.bytesPerTransaction);
    return std::make_unique<GroupedRows>(record, connection, rows, plan.bytesPerTransaction);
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

const std::vector<std::string>& Changes::changesByItself(Channel& with, std::string_view table)
{
    const auto known = m_changesByItself.find(std::string(table));
    if (known != m_changesByItself.end())
        return known->second;
    // Answers due first: this goes out on the same connection.
    m_rows->settle();
    std::vector<std::string> columns;
    with.setSql("SELECT COLUMN_NAME FROM information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND "
                "LOWER(TABLE_NAME) = LOWER(" +
                QuoteString(table) + ") AND (EXTRA LIKE '%on update%' OR EXTRA LIKE '%generated%')");
    with.open();
    for (; !with.eof(); with.next())
        columns.push_back(with.field(0).asString());
    with.close();
    return m_changesByItself[std::string(table)] = std::move(columns);
}

std::size_t Changes::journal(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                             std::optional<std::string_view> after)
{
    if (!m_record.journal)
        return ChangeRecord::noEntry;
    const std::vector<std::string>& leftOut = changesByItself(with, table);
    return m_record.journal->add(UndoStatement::forRow(read, table, column, after, leftOut).text());
}

void Changes::changeRow(Channel& with, RowChange change)
{
    if (!m_record.report)
        throw Error("Per-row changes need the run's report");
    RowSender::Entry entry{m_connection.asResult(change.newValue), ChangeRecord::noEntry};
    {
        const Connection::GateBypass own(m_connection);
        entry.journalEntry = journal(with, change.read, change.table, change.column, entry.after);
    }
    m_rows->send(with, std::move(change), entry);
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
        countForPreview(with, change, select);
        return;
    }
    const auto run = [&] {
        with.setSql(change.statement);
        with.execSql();
        // Rows that held the new value already matched, but did not change.
        m_record.changed += with.rowsChanged();
    };
    if (m_plan.rowsPerTransaction > 0) {
        changeRowsInGroups(with, change, select);
        return;
    }
    if (!m_record.journal) {
        run();
        return;
    }
    // Made before the transaction: the catalogue read inside it would keep its tables' locks.
    changesByItself(with, change.table);
    const std::size_t first = m_record.nextEntry();
    try {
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
                const Field target = with.fieldByName(change.column);
                const std::optional<std::string_view> before =
                    target.isNull() ? std::nullopt : std::optional(target.bytes());
                if (before != after)
                    journal(with, with, change.table, change.column, after);
            }
            m_record.journal->handOver();
            run();
        });
    } catch (...) {
        m_record.notMadeFrom(first);
        throw;
    }
    m_record.allSaved();
}

void Changes::changeRowsInGroups(Channel& with, const SetChange& change, const std::string& select)
{
    const std::vector<std::string> noColumns;
    const std::vector<std::string>& leftOut = m_record.journal ? changesByItself(with, change.table) : noColumns;
    with.setSql(select);
    with.open();
    const std::optional<std::string> constant =
        change.newText ? std::optional(m_connection.asResult(*change.newText)) : std::nullopt;
    // Each row that changes, by every value it holds; another writer's change since the read makes its
    // statement match no row, as it does for a per-row change.
    GroupedRows groups(m_record, m_connection, groupRows(m_plan, m_plan.rowsPerTransaction),
                       m_plan.bytesPerTransaction);
    // The statements go on a channel of their own: `with` keeps the rows read.
    Channel sending(m_connection, with.name());
    try {
        for (; !with.eof(); with.next()) {
            const Field target = with.fieldByName(change.column);
            std::optional<std::string_view> after = constant;
            if (!change.newText) {
                const Field source = with.fieldByName(change.copiedFrom);
                after = source.isNull() ? std::nullopt : std::optional(source.bytes());
            }
            const std::optional<std::string_view> before =
                target.isNull() ? std::nullopt : std::optional(target.bytes());
            if (before == after)
                continue;
            std::string statement = "UPDATE " + quotedName(change.table) + " SET " + quotedName(change.column) + " = " +
                                    (after ? target.literalFor(*after) : std::string("NULL")) + " WHERE ";
            const std::vector<std::string> conditions = sameRowConditions(with, {});
            for (std::size_t i = 0; i < conditions.size(); ++i)
                statement += (i ? " AND " : "") + conditions[i];
            statement += " LIMIT 1";
            const std::size_t entry =
                m_record.journal ? m_record.journal->add(
                                       UndoStatement::forRow(with, change.table, change.column, after, leftOut).text())
                                 : ChangeRecord::noEntry;
            groups.send(sending, RowChange{with, change.table, change.column, {}, std::move(statement), {}, {}},
                        RowSender::Entry{{}, entry});
        }
        groups.finish();
    } catch (...) {
        groups.abandon();
        throw;
    }
}

void Changes::countForPreview(Channel& with, const SetChange& change, const std::string& select)
{
    // An earlier statement of the run would have changed some of these rows already (PAD SPACE
    // makes "RelatedClt = ''" select the six blanks the next statement selects again): each row,
    // known by all its values, counts as often as the most any one statement that sets the same
    // column selects it. A row that holds the new value already would not change.
    const std::string target = std::string(change.table) + "." + std::string(change.column);
    const std::optional<std::string> constant =
        change.newText ? std::optional(m_connection.asResult(*change.newText)) : std::nullopt;
    with.setSql(select);
    with.open();
    std::map<std::string, std::int64_t> selected;
    for (; !with.eof(); with.next()) {
        const Field field = with.fieldByName(change.column);
        const Field source = with.fieldByName(change.newText ? change.column : change.copiedFrom);
        const std::optional<std::string_view> before = field.isNull() ? std::nullopt : std::optional(field.bytes());
        const std::optional<std::string_view> after =
            change.newText ? std::optional<std::string_view>(*constant)
                           : (source.isNull() ? std::nullopt : std::optional(source.bytes()));
        if (before == after)
            continue;
        std::string key = target;
        for (unsigned i = 0; i < with.fieldCount(); ++i) {
            const Field value = with.field(i);
            key += value.isNull() ? std::string("\x01N") : "\x01V" + std::to_string(value.bytes().size()) + ":";
            key += value.bytes();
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
