#include "ops/Changes.h"

#include "db/Channel.h"
#include "db/Connection.h"
#include "ops/UndoJournal.h"
#include "text/Ascii.h"
#include "text/Error.h"

#include <map>

namespace tess {

namespace {

std::string quotedName(std::string_view name)
{
    std::string quoted = "`";
    for (const char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    return quoted + "`";
}

// Runs `work` inside one transaction on the channel's connection; a failure rolls it back (when the
// connection is still there) before it is passed on.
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

void Changes::begin(UndoJournal* journal, bool preview)
{
    m_journal = journal;
    m_preview = preview;
    m_changed = 0;
    m_leftAlone = 0;
    m_previewRows.clear();
}

std::string Changes::undoStatement(const Channel& read, std::string_view table, std::string_view column,
                                   std::optional<std::string_view> after)
{
    std::string set, where;
    for (unsigned i = 0; i < read.fieldCount(); ++i) {
        const Field field = read.field(i);
        const std::string name = quotedName(read.columnName(i));
        const bool changedColumn = equalsIgnoringCase(read.columnName(i), column);
        if (changedColumn)
            set = name + " = " + (field.isNull() ? std::string("NULL") : field.exactLiteral());
        where += (where.empty() ? "" : " AND ") +
                 (changedColumn ? field.valueCondition(name, after) : field.sameValueCondition(name));
    }
    if (set.empty())
        throw Error("The undo journal needs the column " + std::string(column) + " of " + std::string(table) +
                    ", which the rows read do not have");
    return "UPDATE " + quotedName(table) + " SET " + set + " WHERE " + where + " LIMIT 1;";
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
            m_changed += count - most;
            most = count;
        }
    }
}

std::int64_t Changes::changeRow(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                                const std::string& newValue, const std::string& statement)
{
    ++m_changed;
    if (m_preview)
        return 1;
    if (m_journal) {
        const std::string after = with.connection().asResult(newValue);
        m_journal->add(undoStatement(read, table, column, after));
    }
    with.setSql(statement);
    with.execSql();
    if (with.rowsAffected() != 1) {
        --m_changed;
        ++m_leftAlone;
    }
    return with.rowsAffected();
}

void Changes::changeRows(Channel& with, std::string_view table, std::string_view where, std::string_view column,
                         const NewValue& newValue, const std::string& statement)
{
    const std::string select = "SELECT * FROM " + std::string(table) + " WHERE " + std::string(where);
    if (m_preview) {
        countForPreview(with, std::string(table) + "." + std::string(column), select);
        return;
    }
    const auto run = [&] {
        with.setSql(statement);
        with.execSql();
        m_changed += with.rowsAffected();
    };
    if (!m_journal) {
        run();
        return;
    }
    inTransaction(with, [&] {
        with.setSql(select + " FOR UPDATE");
        with.open();
        const std::optional<std::string> constant =
            newValue.text ? std::optional(with.connection().asResult(*newValue.text)) : std::nullopt;
        for (; !with.eof(); with.next()) {
            std::optional<std::string_view> after = constant;
            if (!newValue.text) {
                const Field source = with.fieldByName(newValue.copiedFrom);
                after = source.isNull() ? std::nullopt : std::optional(source.bytes());
            }
            m_journal->add(undoStatement(with, table, column, after));
        }
        run();
    });
}

} // namespace tess
