#include "run/Undo.h"

#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "change/send/Transaction.h"
#include "run/Run.h"
#include "run/RunLog.h"
#include "run/Session.h"
#include "text/Ascii.h"
#include "text/Error.h"

#include <algorithm>
#include <filesystem>

namespace tess {

namespace {

// Whether `columns` hold the statement's table and column, in any letter case (table names are
// compared that way by the server the tool needs).
bool changes(std::span<const ChangedColumn> columns, const UndoStatement& statement)
{
    return std::any_of(columns.begin(), columns.end(), [&](const ChangedColumn& changed) {
        return equalsIgnoringCase(changed.table, statement.table) &&
               equalsIgnoringCase(changed.column, statement.column);
    });
}

} // namespace

UndoResult applyUndoJournal(Session& session, const std::string& path, ColumnsOf changedColumns,
                            const UndoProgress& progress)
{
    const UndoJournal::Contents journal = UndoJournal::read(path);
    const std::string connected = session.connection().database();
    if (journal.header.database != connected)
        throw FileError(path + " takes back changes to the database \"" + journal.header.database +
                        "\", but utility.ini connects to \"" + connected + "\". Nothing was applied.");
    const std::span<const ChangedColumn> columns = changedColumns(journal.header.operation);
    for (const UndoJournal::Contents::Statement& statement : journal.statements)
        if (!changes(columns, *UndoStatement::parse(statement.text)))
            throw FileError(path + " line " + std::to_string(statement.line) + " changes a column that " +
                            journal.header.operation + " never changes (edited?). Nothing was applied.");

    UndoResult result;
    result.unfinished = !journal.finished;
    result.unanswered = journal.finished ? static_cast<std::size_t>(journal.unanswered.value_or(0)) : journal.inFlight;
    const std::int64_t total = static_cast<std::int64_t>(journal.statements.size());
    Channel& q = session.Q1();
    // All or nothing: a statement refused, a stop or any other error leaves the guard to roll back.
    Transaction transaction(q);
    std::int64_t done = 0;
    for (const UndoJournal::Contents::Statement& statement : journal.statements) {
        if (progress && done % 100 == 0)
            progress({done, total});
        q.setSql(statement.text);
        try {
            q.execSql();
        } catch (const DbError& e) {
            throw DbError(path + " line " + std::to_string(statement.line) + ": " + displayText(e) +
                              " Nothing was applied: the statements before it were rolled back",
                          e.code(), q.name());
        }
        if (q.rowsAffected() == 0)
            result.unmatched.push_back({statement.line, statement.text});
        else
            result.restored += q.rowsAffected();
        ++done;
    }
    if (progress)
        progress({done, total});
    transaction.commit();
    return result;
}

bool undoWasApplied(const std::string& outcome)
{
    return outcome == "done" || outcome == undoPartlyMatched;
}

UndoResult undoAndLog(Session& session, const std::string& path, const std::string& folder, ColumnsOf changedColumns,
                      RunSummary& logged, const UndoProgress& progress)
{
    logged = RunSummary{};
    logged.operation = "undo";
    logged.undoFile = path;
    const std::string started = runLogTime();
    const auto log = [&] { appendToRunLog(folder, started, logged); };
    try {
        session.connection().open();
        logged.database = session.connection().database();
        logged.server = session.connection().server();
        const UndoResult result = applyUndoJournal(session, path, changedColumns, progress);
        logged.changed = result.restored;
        logged.leftAlone = static_cast<std::int64_t>(result.unmatched.size());
        logged.outcome = result.unmatched.empty() ? "done" : undoPartlyMatched;
        log();
        return result;
    } catch (const std::exception& e) {
        if (logged.database.empty())
            logged.database = session.connection().database();
        logged.outcome = "error: " + displayText(e);
        log();
        throw;
    }
}

std::string whyNotUndoable(const LoggedRun& run, const std::string& folder, const std::string& database)
{
    if (run.operation == "undo")
        return "An undo keeps no undo journal of its own: run the operation again to make its changes again.";
    if (run.preview)
        return "A preview changes nothing: there is nothing to undo.";
    if (run.undo.empty())
        return "The run kept no undo journal: it could not change data, or ended before its first change.";
    if (!run.undoneAt.empty())
        return "Undone already, at " + run.undoneAt + ".";
    if (run.database != database)
        return "The run changed the database \"" + run.database + "\", but utility.ini connects to \"" + database +
               "\".";
    namespace fs = std::filesystem;
    // The tool writes journals into the folder's undo folder only; a log line naming any other file
    // was not written by it.
    const fs::path undoFolder = (fs::absolute(folder) / "undo").lexically_normal();
    const fs::path journal = loggedJournalPath(folder, run.undo);
    if (journal.parent_path() != undoFolder)
        return "The run log names an undo journal outside this folder's undo folder: " + run.undo + ".";
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(journal, error)))
        return "The undo journal " + run.undo + " is gone, or is no plain file.";
    if (run.changed == 0 && run.outcome == "done")
        return "The run changed no rows: there is nothing to undo.";
    return {};
}

} // namespace tess
