#include "run/Undo.h"

#include "change/UndoJournal.h"
#include "change/UndoStatement.h"
#include "run/Session.h"
#include "text/Ascii.h"
#include "text/Error.h"

namespace tess {

namespace {

// Whether `entries` ("Table.Column" joined by ", ") holds the statement's table and column, in any
// letter case (table names are compared that way by the server the tool needs).
bool changes(std::string_view entries, const UndoStatement& statement)
{
    const std::string wanted = statement.table + "." + statement.column;
    while (!entries.empty()) {
        const std::size_t end = entries.find(", ");
        if (equalsIgnoringCase(entries.substr(0, end), wanted))
            return true;
        entries = end == std::string_view::npos ? std::string_view() : entries.substr(end + 2);
    }
    return false;
}

void run(Channel& q, const char* statement)
{
    q.setSql(statement);
    q.execSql();
}

} // namespace

UndoResult applyUndoJournal(Session& session, const std::string& path,
                            std::string_view (*changedColumns)(std::string_view operation))
{
    const UndoJournal::Contents journal = UndoJournal::read(path);
    const std::string connected = session.connection().database();
    if (journal.header.database != connected)
        throw FileError(path + " takes back changes to the database \"" + journal.header.database +
                        "\", but utility.ini connects to \"" + connected + "\". Nothing was applied.");
    const std::string_view columns = changedColumns(journal.header.operation);
    for (const UndoJournal::Contents::Statement& statement : journal.statements)
        if (!changes(columns, *UndoStatement::parse(statement.text)))
            throw FileError(path + " line " + std::to_string(statement.line) + " changes a column that " +
                            journal.header.operation + " never changes (edited?). Nothing was applied.");

    UndoResult result;
    result.unfinished = !journal.finished;
    result.unanswered = journal.finished ? static_cast<std::size_t>(journal.unanswered.value_or(0)) : journal.inFlight;
    Channel& q = session.Q1();
    run(q, "START TRANSACTION");
    for (const UndoJournal::Contents::Statement& statement : journal.statements) {
        q.setSql(statement.text);
        try {
            q.execSql();
        } catch (const Error& e) {
            try {
                run(q, "ROLLBACK");
            } catch (const Error&) {
                // A lost connection has rolled the transaction back already.
            }
            throw DbError(path + " line " + std::to_string(statement.line) + ": " + displayText(e) +
                              " Nothing was applied: the statements before it were rolled back",
                          dynamic_cast<const DbError*>(&e) ? dynamic_cast<const DbError&>(e).code() : 0, q.name());
        }
        if (q.rowsAffected() == 0)
            result.unmatched.push_back({statement.line, statement.text});
        else
            result.restored += q.rowsAffected();
    }
    run(q, "COMMIT");
    return result;
}

} // namespace tess
