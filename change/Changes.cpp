#include "change/Changes.h"

#include "change/journal/TableColumns.h"
#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "change/send/GroupedRows.h"
#include "change/send/JoinedRows.h"
#include "change/send/OneAtATime.h"
#include "change/send/PipelinedRows.h"
#include "change/send/SpreadRows.h"
#include "change/send/Transaction.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "db/Connection.h"
#include "text/Error.h"
#include "text/ReportFile.h"

#include <algorithm>

namespace tess {

namespace {

// How often a set-based change goes again after a conflict with another session before the run gives up.
constexpr int setConflictsAtMost = 5;

// The rows a group may hold: what the run asked for, within what one transaction may change.
std::int64_t groupRows(const ChangePlan& plan, std::int64_t asked)
{
    return plan.rowsPerTransaction > 0 ? std::min(asked, plan.rowsPerTransaction) : asked;
}

std::unique_ptr<RowSender> senderFor(const ChangePlan& plan, RunRecord& record, Connection& connection)
{
    if (plan.preview)
        return std::make_unique<CountOnly>(record);
    // Pipeline=1, each statement waiting for the answer to the one before, keeps to one connection:
    // more would only stand idle.
    if (plan.commitEvery <= 1 && plan.pipeline > 1 && plan.connections > 1)
        return std::make_unique<SpreadRows>(record, connection, static_cast<std::size_t>(plan.connections),
                                            static_cast<std::size_t>(plan.pipeline));
    if (plan.commitEvery <= 1 && plan.pipeline > 1)
        return std::make_unique<PipelinedRows>(record, connection, static_cast<std::size_t>(plan.pipeline));
    if (plan.commitEvery <= 1)
        return std::make_unique<OneAtATime>(record);
    const std::int64_t rows = groupRows(plan, plan.commitEvery);
    if (plan.joined)
        return std::make_unique<JoinedRows>(record, rows, plan.bytesPerTransaction);
    return std::make_unique<GroupedRows>(record, connection, rows, plan.bytesPerTransaction);
}

// The value a set-based change gives the current row of `with`: the constant, or the value of the
// column it copies (nothing for NULL).
std::optional<std::string_view> newValueOf(const Channel& with, const SetChange& change,
                                           const std::optional<std::string>& constant)
{
    if (change.newText)
        return std::optional<std::string_view>(*constant);
    const Field source = with.fieldByName(change.copiedFrom);
    return source.isNull() ? std::nullopt : std::optional(source.bytes());
}

std::optional<std::string_view> valueOf(const Field& field)
{
    return field.isNull() ? std::nullopt : std::optional(field.bytes());
}

} // namespace

Changes::Changes(Connection& connection, const ChangePlan& plan)
    : m_connection(connection), m_plan(plan), m_rows(senderFor(plan, m_record, connection))
{
    if (!plan.preview && plan.journal)
        m_record.useJournal(*plan.journal);
}

Changes::~Changes() = default;

void Changes::useReport(ReportFile& report)
{
    m_record.useReport(report);
    report.setFlushGate([this] { m_rows->settle(); });
}

const std::vector<std::string>& Changes::changesByItself(Channel& with, std::string_view table)
{
    const auto known = m_changesByItself.find(std::string(table));
    if (known != m_changesByItself.end())
        return known->second;
    // Answers due first: this goes out on the same connection.
    m_rows->settle();
    return m_changesByItself[std::string(table)] = readTableColumns(with, table).setByServer;
}

std::size_t Changes::journal(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                             std::optional<std::string_view> after)
{
    UndoJournal* journal = m_record.journal();
    if (!journal)
        return RunRecord::noEntry;
    const std::vector<std::string>& leftOut = changesByItself(with, table);
    return journal->add(UndoStatement::forRow(read, table, column, after, leftOut).text());
}

std::string Changes::tooLargeForServer(Channel& with, const RowChange& change)
{
    const std::int64_t largest = m_connection.server().largestStatement();
    if (largest <= 0)
        return {};
    const auto limit = static_cast<std::uint64_t>(largest);
    const auto tooLarge = [largest](const char* statement, std::uint64_t bytes) {
        return std::string(statement) + " is larger than the server accepts (" + std::to_string(bytes) +
               " bytes, max_allowed_packet " + std::to_string(largest + ServerFacts::packetMargin) + ")";
    };
    // Converted only when it may not fit: a code page's character takes at most four bytes as sent.
    if (4 * change.statement.size() > limit) {
        if (const std::size_t bytes = m_connection.statementBytes(change.statement); bytes > limit)
            return tooLarge("the statement", bytes);
    }
    // Each value as hex, at most twice in the address, and the old one once more; written out only
    // when that bound does not fit (the new value converted only then too).
    const auto bound = [&](std::uint64_t afterBytes) {
        return 4 * (static_cast<std::uint64_t>(rowBytes(change.read)) + afterBytes) +
               256 * std::uint64_t{change.read.fieldCount()} + 1024;
    };
    if (bound(4 * change.newValue.size()) <= limit)
        return {};
    const std::string after = m_connection.asResult(change.newValue);
    if (bound(after.size()) <= limit)
        return {};
    const Connection::GateBypass own(m_connection);
    const std::string undo =
        UndoStatement::forRow(change.read, change.table, change.column, after, changesByItself(with, change.table))
            .text();
    if (undo.size() > limit)
        return tooLarge("the statement that takes it back", undo.size());
    return {};
}

void Changes::changeRow(Channel& with, RowChange change)
{
    if (!m_record.report())
        throw Error("Per-row changes need the run's report");
    RowSender::Entry entry{m_connection.asResult(change.newValue), RunRecord::noEntry, false};
    // A row that holds the new value already is not changed by its statement: nothing to take back.
    entry.keepsValue = valueOf(change.read.fieldByName(change.column)) == std::optional<std::string_view>(entry.after);
    if (!entry.keepsValue) {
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
    if (m_plan.rowsPerTransaction > 0) {
        changeRowsInGroups(with, change, select);
        return;
    }
    // A conflict with another session took the statement back whole: it goes again, as a group does.
    for (int conflicts = 1;; ++conflicts) {
        try {
            if (!m_record.journal()) {
                with.setSql(change.statement);
                with.execSql();
                // Rows that held the new value already matched, but did not change.
                m_record.madeRows(with.rowsChanged());
                return;
            }
            changeRowsJournaled(with, change, select);
            return;
        } catch (const DbError& e) {
            if (!e.isConflict())
                throw;
            if (conflicts >= setConflictsAtMost)
                throw DbError("Another session kept changing the rows this run changes (" + std::string(e.what()) +
                                  ", " + std::to_string(conflicts) +
                                  " times): the statement was rolled back each time. Running again is safe: it "
                                  "changes only rows that still hold what it reads",
                              e.code(), e.channel());
            if (m_plan.stopCheck)
                m_plan.stopCheck();
        }
    }
}

void Changes::changeRowsJournaled(Channel& with, const SetChange& change, const std::string& select)
{
    // Made before the transaction: the catalogue read inside it would keep its tables' locks.
    changesByItself(with, change.table);
    m_record.beginTransaction();
    bool committing = false;
    try {
        Transaction transaction(with);
        with.setSql(select + " FOR UPDATE");
        with.open();
        const std::optional<std::string> constant =
            change.newText ? std::optional(m_connection.asResult(*change.newText)) : std::nullopt;
        for (; !with.eof(); with.next()) {
            const std::optional<std::string_view> after = newValueOf(with, change, constant);
            if (valueOf(with.fieldByName(change.column)) != after)
                journal(with, with, change.table, change.column, after);
        }
        m_record.handOver();
        with.setSql(change.statement);
        with.execSql();
        // Rows that held the new value already matched, but did not change.
        m_record.madeRows(with.rowsChanged());
        committing = true;
        transaction.commit();
    } catch (const DbError& e) {
        if (committing && e.connectionLost())
            m_record.commitUnanswered();
        else
            m_record.rolledBack();
        throw;
    } catch (...) {
        m_record.rolledBack();
        throw;
    }
    m_record.committed();
}

void Changes::changeRowsInGroups(Channel& with, const SetChange& change, const std::string& select)
{
    const std::vector<std::string> noColumns;
    const std::vector<std::string>& leftOut = m_record.journal() ? changesByItself(with, change.table) : noColumns;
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
            const std::optional<std::string_view> after = newValueOf(with, change, constant);
            if (valueOf(target) == after)
                continue;
            std::string statement = "UPDATE " + quotedName(change.table) + " SET " + quotedName(change.column) + " = " +
                                    (after ? target.literalFor(*after) : std::string("NULL")) + " WHERE ";
            const std::vector<std::string> conditions = sameRowConditions(with, {});
            for (std::size_t i = 0; i < conditions.size(); ++i)
                statement += (i ? " AND " : "") + conditions[i];
            statement += " LIMIT 1";
            UndoJournal* journal = m_record.journal();
            const std::size_t entry =
                journal ? journal->add(UndoStatement::forRow(with, change.table, change.column, after, leftOut).text())
                        : RunRecord::noEntry;
            groups.send(sending, RowChange{with, change.table, change.column, {}, std::move(statement), {}, {}},
                        RowSender::Entry{{}, entry, false});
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
        if (valueOf(with.fieldByName(change.column)) == newValueOf(with, change, constant))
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
            m_record.wouldChangeRows(count - most);
            most = count;
        }
    }
}

} // namespace tess
