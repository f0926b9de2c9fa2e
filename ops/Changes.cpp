#include "ops/Changes.h"

#include "db/Channel.h"
#include "db/Connection.h"
#include "ops/RowGuard.h"
#include "ops/UndoJournal.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/ReportFile.h"

#include <algorithm>
#include <exception>
#include <map>

namespace tess {

namespace {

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

void Changes::begin(UndoJournal* journal, bool preview, std::int64_t commitEvery, bool joined)
{
    m_joined = joined && !preview;
    // The connection may be a new one, without the temporary table.
    m_joinedUpdate.forget();
    m_joinedLines.clear();
    m_journal = journal;
    m_preview = preview;
    m_changed = 0;
    m_leftAlone = 0;
    m_leftAloneByOperation = 0;
    m_rowsDue.clear();
    m_answerLines.clear();
    m_previewRows.clear();
    m_commitEvery = preview ? 1 : std::max<std::int64_t>(commitEvery, 1);
    m_groupOpen = false;
    m_groupChannel = nullptr;
}

void Changes::end()
{
    rollBackGroup();
    m_journal = nullptr;
    m_preview = false;
    m_commitEvery = 1;
    m_report = nullptr;
}

std::string Changes::rolledBackLine(std::int64_t changes)
{
    return "** ROLLED BACK: the " + std::to_string(changes) + " changes logged since the last commit were not saved **";
}

std::string Changes::commitUnknownLine(std::int64_t changes)
{
    return "** UNKNOWN: the commit of the " + std::to_string(changes) +
           " changes logged since the last commit got no answer; the database shows whether they were saved **";
}

void Changes::execute(const char* statement, bool evenWhenStopping)
{
    m_groupChannel->setSql(statement);
    if (!evenWhenStopping) {
        m_groupChannel->execSql();
        return;
    }
    // Ending a group goes out also once a stop was asked for: the stop means no new change.
    const Connection::StopCheckPause pause(m_groupChannel->connection());
    m_groupChannel->execSql();
}

void Changes::commitGroup()
{
    if (!m_groupOpen)
        return;
    // Every answer first, and the rows held back (those also once a stop was asked for: they are
    // done, as far as the operation is concerned): a failure leaves the group open, to be rolled back.
    m_groupChannel->connection().readAnswers();
    {
        const Connection::StopCheckPause pause(m_groupChannel->connection());
        applyJoined();
    }
    placeAnswerLines();
    m_groupOpen = false;
    try {
        execute("COMMIT", true);
    } catch (...) {
        if (m_report) {
            try {
                m_report->writeLine(commitUnknownLine(m_groupChanged));
            } catch (const std::exception&) {
                // The report's own failure is the lesser news: the commit's error goes on.
            }
        }
        throw;
    }
    m_changed += m_groupChanged;
    execute("SET SESSION autocommit = 1", true);
}

void Changes::rollBackGroup() noexcept
{
    if (!m_groupOpen)
        return;
    m_groupOpen = false;
    // What was sent and not yet answered, or held back, goes with the group; the report ends at the
    // first of it.
    m_groupChannel->connection().dropAnswers();
    m_groupChannel->connection().setBeforeNextStatement(nullptr);
    m_joinedUpdate.discardRows();
    m_joinedLines.clear();
    rowFailed();
    try {
        execute("ROLLBACK", true);
        execute("SET SESSION autocommit = 1", true);
    } catch (const std::exception&) {
        // A lost connection has rolled the transaction back already.
    }
    try {
        if (m_journal)
            m_journal->discardFrom(m_groupJournalStart);
    } catch (const std::exception&) {
        // Kept, the group's statements match no row: harmless.
    }
    // Found, and as they were: left alone.
    m_leftAlone += m_groupChanged;
    if (m_report) {
        try {
            m_report->writeLine(rolledBackLine(m_groupChanged));
        } catch (const std::exception&) {
            // A report that cannot take the line has failed the run already.
        }
    }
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

void Changes::openGroup(Channel& with)
{
    m_groupChannel = &with;
    execute("SET SESSION autocommit = 0", false);
    m_groupOpen = true;
    m_groupStatements = 0;
    m_groupChanged = 0;
    m_groupJournalStart = m_journal ? m_journal->count() : 0;
}

void Changes::changeRow(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                        const std::string& newValue, const std::string& statement, const RowAddress& address,
                        AnswerLine lineFor)
{
    if (m_preview) {
        ++m_changed;
        return;
    }
    if (!m_report)
        throw Error("Per-row changes need the operation's ChangeGroups");
    const bool grouped = m_commitEvery > 1;
    const bool joined = grouped && m_joined;
    // Made before the group's transaction begins (rows held back for another shape go out first).
    if (joined && !m_joinedUpdate.fits(table, column, address))
        m_joinedUpdate.prepare(with, read, table, column, address);
    if (grouped && !m_groupOpen)
        openGroup(with);
    const std::string after = with.connection().asResult(newValue);
    if (m_journal)
        m_journal->add(undoStatement(read, table, column, after));
    if (!joined)
        handOver();
    if (!grouped) {
        with.setSql(statement);
        with.execSql();
        const std::int64_t matched = with.rowsAffected();
        ++(matched == 1 ? m_changed : m_leftAlone);
        const std::string line = lineFor(matched);
        if (!line.empty())
            m_report->writeLine(line);
        return;
    }
    const RowDue due{m_report->size(), m_leftAloneByOperation};
    if (joined) {
        m_joinedUpdate.add(read, address, after);
        m_joinedLines.push_back(std::move(lineFor));
        with.connection().setBeforeNextStatement([this] { applyJoined(); });
    } else {
        with.setSql(statement);
        with.sendWithoutWaiting(
            {[this, lineFor = std::move(lineFor)](std::int64_t matched) { rowAnswered(matched, lineFor); },
             [this] { rowFailed(); }});
    }
    if (m_rowsDue.empty())
        m_report->keepFrom(due.reportEnd);
    m_rowsDue.push_back(due);
    ++m_groupStatements;
    if (joined && m_joinedUpdate.size() >= JoinedUpdate::batchRows) {
        applyJoined();
    } else if (!joined && with.connection().answersDue() >= pipelineDepth) {
        // Half the answers at a time once the pipeline is full: the lines they call for then cost
        // one rewrite of the report's unanswered part per half pipeline, not one per line.
        with.connection().readAnswers(pipelineDepth / 2);
        placeAnswerLines();
    }
    if (m_groupStatements == m_commitEvery)
        commitGroup();
}

void Changes::handOver()
{
    if (m_journal)
        m_journal->handOver();
    m_report->flush();
}

void Changes::applyJoined()
{
    m_groupChannel->connection().setBeforeNextStatement(nullptr);
    if (m_joinedUpdate.size() == 0)
        return;
    std::vector<bool> changed;
    try {
        handOver();
        changed = m_joinedUpdate.apply(*m_groupChannel);
    } catch (...) {
        m_joinedLines.clear();
        rowFailed();
        throw;
    }
    for (std::size_t i = 0; i < changed.size(); ++i)
        rowAnswered(changed[i] ? 1 : 0, m_joinedLines[i]);
    m_joinedLines.clear();
    placeAnswerLines();
}

void Changes::rowAnswered(std::int64_t matched, const AnswerLine& lineFor)
{
    const RowDue due = m_rowsDue.front();
    m_rowsDue.pop_front();
    ++(matched == 1 ? m_groupChanged : m_leftAlone);
    std::string line = lineFor(matched);
    if (!line.empty())
        m_answerLines.push_back({due.reportEnd, std::move(line)});
}

void Changes::placeAnswerLines()
{
    const std::uint64_t added = m_report->insertLines(m_answerLines);
    m_answerLines.clear();
    for (RowDue& later : m_rowsDue)
        later.reportEnd += added;
    if (m_rowsDue.empty())
        m_report->stopKeeping();
    else
        m_report->keepFrom(m_rowsDue.front().reportEnd);
}

void Changes::rowFailed() noexcept
{
    if (!m_report)
        return;
    try {
        // The rows answered before it keep their lines.
        placeAnswerLines();
    } catch (const std::exception&) {
        // A report that cannot take them has failed the run already.
    }
    m_answerLines.clear();
    if (m_rowsDue.empty())
        return;
    const RowDue failed = m_rowsDue.front();
    m_rowsDue.clear();
    // The rows the operation left alone after it are no longer in the report.
    m_leftAlone -= m_leftAloneByOperation - failed.leftAloneByOperation;
    m_leftAloneByOperation = failed.leftAloneByOperation;
    m_report->cutBackTo(failed.reportEnd);
    m_report->stopKeeping();
}

void Changes::changeRows(Channel& with, std::string_view table, std::string_view where, std::string_view column,
                         const NewValue& newValue, const std::string& statement)
{
    const std::string select = "SELECT * FROM " + std::string(table) + " WHERE " + std::string(where);
    // Its own transaction would commit the open group implicitly: commit it openly first.
    commitGroup();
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
        m_journal->handOver();
        run();
    });
}

ChangeGroups::ChangeGroups(Changes& changes, ReportFile& report)
    : m_changes(changes), m_uncaughtExceptions(std::uncaught_exceptions())
{
    m_changes.m_report = &report;
}

ChangeGroups::~ChangeGroups()
{
    if (std::uncaught_exceptions() > m_uncaughtExceptions) {
        if (Interrupted::inProgress()) {
            try {
                m_changes.commitGroup();
            } catch (const std::exception&) {
                // A statement of the group failed (the group is still open: it goes), or the report
                // says the commit's fate is unknown; the stop goes on.
                m_changes.rollBackGroup();
            }
        } else {
            m_changes.rollBackGroup();
        }
    }
    m_changes.m_report = nullptr;
}

void ChangeGroups::finish()
{
    m_changes.commitGroup();
}

} // namespace tess
