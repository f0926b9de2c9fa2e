#include "run/Undo.h"

#include "change/journal/TableColumns.h"
#include "change/journal/UndoJournal.h"
#include "change/journal/UndoStatement.h"
#include "change/send/Transaction.h"
#include "change/sql/RowGuard.h"
#include "db/SessionMark.h"
#include "db/StopRequest.h"
#include "run/Run.h"
#include "run/RunLog.h"
#include "run/Session.h"
#include "run/TableLock.h"
#include "run/UndoConflict.h"
#include "run/UndoHold.h"
#include "run/UndoRecord.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextConverter.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <utility>

namespace tess {

namespace {

// One statement of a journal as it is applied: where it stands, its parts, the registry's word on the
// column it changes (with the keys of its table) and the table's columns as the server has them.
struct Step {
    const UndoJournal::Contents::Statement& line;
    UndoStatement statement;
    const ChangedColumn& changed;
    const TableColumns& table;
};

// The registry's entry for the statement's table and column, in any letter case (table names are
// compared that way by the server the tool needs); null when the operation never changes it.
const ChangedColumn* changedColumnOf(std::span<const ChangedColumn> columns, const UndoStatement& statement)
{
    const auto found = std::find_if(columns.begin(), columns.end(), [&](const ChangedColumn& changed) {
        return equalsIgnoringCase(changed.table, statement.table) &&
               equalsIgnoringCase(changed.column, statement.column);
    });
    return found == columns.end() ? nullptr : &*found;
}

// The first column the statement should compare and does not: of the columns the journal says its
// statements for the table compare, those the table still has; of a journal that names none (an older
// version's), every column of the table but those the server sets by itself. A column added to the
// table after the run is compared by no statement: uncompared() counts the rows alike but for it.
std::optional<std::string> unguardedColumn(const UndoStatement& statement, const TableColumns& table,
                                           const std::vector<std::string>* recorded)
{
    if (!recorded)
        return statement.unguardedColumn(table);
    for (const std::string& name : *recorded) {
        const bool stillThere = std::any_of(table.all.begin(), table.all.end(), [&](const std::string& column) {
            return equalsIgnoringCase(column, name);
        });
        if (stillThere && !table.isSetByServer(name) && !statement.guardOn(name))
            return name;
    }
    return std::nullopt;
}

// The journal's statements, each checked before anything is applied: it changes a column its operation
// changes, of a table the database has, and its address holds every guard the tool writes for that
// table. A FileError names the first line that is not so. `tables` keeps the columns read.
std::vector<Step> checkedSteps(const UndoJournal::Contents& journal, const std::string& path,
                               std::span<const ChangedColumn> columns, Channel& q,
                               std::map<std::string, TableColumns>& tables)
{
    const std::int64_t largest = q.connection().server().largestStatement();
    const auto refuse = [&](const UndoJournal::Contents::Statement& line, const std::string& why) {
        return FileError(path + " line " + std::to_string(line.line) + " " + why + ". Nothing was applied.");
    };
    std::vector<Step> steps;
    steps.reserve(journal.statements.size());
    for (const UndoJournal::Contents::Statement& line : journal.statements) {
        // Hex literals and names: as long sent as written. One the server would not take cuts the connection.
        if (largest > 0 && std::cmp_greater(line.text.size(), largest))
            throw refuse(line, "is larger than the server accepts (" + std::to_string(line.text.size()) +
                                   " bytes, max_allowed_packet " + std::to_string(largest + ServerFacts::packetMargin) +
                                   ")");
        UndoStatement statement = *UndoStatement::parse(line.text);
        const ChangedColumn* changed = changedColumnOf(columns, statement);
        if (!changed)
            throw refuse(line, "changes a column that " + journal.header.operation + " never changes (edited?)");
        const std::string table(changed->table);
        auto known = tables.find(table);
        if (known == tables.end())
            known = tables.emplace(table, readTableColumns(q, table)).first;
        if (known->second.all.empty())
            throw refuse(line, "changes the table " + table + ", which the database \"" + journal.header.database +
                                   "\" does not have");
        if (const auto unguarded = unguardedColumn(statement, known->second, journal.columnsOf(statement.table)))
            throw refuse(line, "lacks the guard on " + printableText(*unguarded) + " that every statement for " +
                                   table + " holds (edited, or the table has changed since the run?)");
        steps.push_back({line, std::move(statement), *changed, known->second});
    }
    return steps;
}

// The columns of the table that the statement does not compare, which its address cannot tell rows
// apart by: those the server sets by itself (journals of older versions compare them too), and those
// added to the table after the run.
std::vector<std::string> uncompared(const Step& step)
{
    std::vector<std::string> columns;
    for (const std::string& column : step.table.all)
        if (!step.statement.guardOn(column))
            columns.push_back(column);
    return columns;
}

// How many rows the statement's address matches, locked until the undo ends; 1 also where several
// match that hold the same in `uncompared` as well, and so in every column: such rows are
// interchangeable.
std::int64_t distinctRowsMatching(Channel& q, const UndoStatement& statement,
                                  const std::vector<std::string>& uncompared)
{
    const std::string from = " FROM " + quotedName(statement.table) + " WHERE " + statement.address();
    q.setSql("SELECT COUNT(*)" + from + " FOR UPDATE");
    q.open();
    const std::int64_t rows = q.field(0).asInteger();
    q.close();
    if (rows <= 1)
        return rows;
    std::string values;
    for (const std::string& column : uncompared)
        values += (values.empty() ? "" : ", ") + ("CAST(" + quotedName(column) + " AS BINARY)");
    q.setSql("SELECT 1" + from + " GROUP BY " + values + " LIMIT 2");
    q.open();
    const bool alike = q.rowsAffected() == 1;
    q.close();
    return alike ? 1 : rows;
}

std::string undoneAlready(const LoggedRun& run)
{
    return "Undone already, at " + run.undoneAt + ".";
}

// Why the run log of `folder` says the journal was applied already; "" when it does not, or names no
// run that kept it.
std::string whyUndoneAlready(const std::string& folder, const std::string& journal)
{
    const std::filesystem::path path = loggedJournalPath(folder, journal);
    for (const LoggedRun& run : readRunLog(folder))
        if (run.operation != "undo" && !run.undoneAt.empty() && loggedJournalPath(folder, run.undo) == path)
            return undoneAlready(run);
    return {};
}

std::int64_t wholeNumber(const std::string& text)
{
    std::int64_t value = 0;
    std::from_chars(text.data(), text.data() + text.size(), value);
    return value;
}

// Whether the sessions a journal names may still be on the server, sending what the run sent them: the
// run was cut off, or some of its answers never came.
bool sessionsMayStillRun(const UndoJournal::Contents& journal)
{
    return !journal.sessions.empty() && (!journal.finished || journal.unanswered.value_or(0) > 0);
}

// The journal's sessions that may still be on the server the undo is connected to (`own` is its own
// session), checked one by one: each is ended only while it is still the run's. A session of another
// server cannot be seen from here, unless that server is this one since a restart, which ended it: the
// undo is refused and names the server the run used. A session listed under another login than the
// run's, or busy since before the run noted it, is not the run's (the journal was edited, or names
// someone else's session): refused, nothing ended. One of the run's login that this undo's login may
// not end is refused too. Gives back the ids to end.
std::vector<std::uint64_t> sessionsToEnd(Channel& q, const UndoJournal::Contents& journal, const std::string& path,
                                         const SessionMark& own)
{
    const auto refuse = [&](const std::string& why) {
        return FileError(path + " is the journal of a run that was cut off" + why + ". Nothing was applied.");
    };
    std::vector<std::uint64_t> ids;
    for (const SessionMark& mark : journal.sessions) {
        if (!mark.sameServer(own)) {
            // The same address since another start: the restart ended every session of the run.
            if (mark.sameAddress(own))
                continue;
            throw refuse(" on the server " + printableText(mark.address()) + ", and this undo is connected to " +
                         printableText(own.address()) +
                         ": what the run sent there may still change rows after an undo made here. Undo it "
                         "connected to " +
                         printableText(mark.address()) + ", which ends the run's sessions first");
        }
        if (mark.id == own.id)
            continue;
        q.setSql("SELECT USER AS login, UNIX_TIMESTAMP() - TIME AS since FROM information_schema.PROCESSLIST "
                 "WHERE ID = " +
                 std::to_string(mark.id));
        q.open();
        const bool listed = !q.eof();
        const std::string login = listed ? q.fieldByName("login").asString() : std::string();
        const std::int64_t since = listed ? wholeNumber(q.fieldByName("since").asString()) : 0;
        q.close();
        if (!listed)
            continue; // gone already
        const std::string session = ", whose session " + std::to_string(mark.id);
        const std::string runLogin = mark.login.value_or(own.login.value_or(""));
        if (login != runLogin)
            throw refuse(session + " is of the login " + printableText(login) + ", not the run's (" +
                         printableText(runLogin) +
                         "): the journal names a session that is not its run's (edited?), which is left as it is");
        // Its current command started before the run noted it: the run's session was busy noting itself then.
        if (mark.noted > 0 && since < mark.noted - 1)
            throw refuse(session + " has been busy since before the run began: the journal names a session that "
                                   "is not its run's (edited?), which is left as it is");
        if (own.login && login != *own.login)
            throw refuse(session + " (login " + printableText(login) +
                         ") is still on the server, and this login may not end it: undo it with the run's own "
                         "login, or once that session has ended");
        ids.push_back(mark.id);
    }
    return ids;
}

// The sessions of a run that was cut off may still be on the server, running what it sent them (answers
// the run never read, statements a proxy still held, a statement waiting on a lock): whatever they
// change after the undo has looked stays changed. They are ended first (only those sessionsToEnd finds
// still the run's), and waited for until the server has let them go. Gives back how many it ended.
std::size_t endSessionsOfTheRun(Channel& q, const UndoJournal::Contents& journal, const std::string& path,
                                std::int64_t total, const UndoProgress& progress)
{
    if (!sessionsMayStillRun(journal))
        return 0;
    const SessionMark own = sessionMarkOf(q.connection());
    std::vector<std::uint64_t> ended;
    for (const std::uint64_t id : sessionsToEnd(q, journal, path, own)) {
        try {
            q.setSql("KILL CONNECTION " + std::to_string(id));
            q.execSql();
            ended.push_back(id);
        } catch (const DbError& e) {
            constexpr unsigned unknownThread = 1094; // gone already
            constexpr unsigned notOwner = 1095;
            if (e.code() == unknownThread)
                continue;
            if (e.code() == notOwner)
                throw DbError(path + " is the journal of a run that was cut off, whose session " + std::to_string(id) +
                                  " is still on the server, and this login may not end it: undo it with the "
                                  "run's own login, or once that session has ended. Nothing was applied.",
                              e.code(), q.name());
            throw;
        }
    }
    if (ended.empty())
        return 0;
    std::string ids;
    for (const std::uint64_t id : ended)
        ids += (ids.empty() ? "" : ", ") + std::to_string(id);
    // A session ends once its statement is rolled back, which for one row takes moments.
    const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    for (;;) {
        q.setSql("SELECT COUNT(*) AS left_ FROM information_schema.PROCESSLIST WHERE ID IN (" + ids + ")");
        q.open();
        const bool gone = q.fieldByName("left_").asInteger() == 0;
        q.close();
        if (gone)
            return ended.size();
        if (std::chrono::steady_clock::now() > giveUp)
            throw DbError(path + " is the journal of a run that was cut off, whose sessions " + ids +
                              " are still ending on the server: try the undo again in a moment. Nothing was "
                              "applied.",
                          0, q.name());
        if (progress)
            progress({0, total});
        throwIfStopRequested();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Where each transaction of the statements from `first` on ends: after as many as the server's limits
// let one hold, all of them where it has none. A write set holds a row before and after its change,
// about what its statement holds in hex.
std::vector<std::size_t> transactionEnds(const std::vector<UndoJournal::Contents::Statement>& statements,
                                         std::size_t first, std::int64_t rows, std::int64_t bytes)
{
    std::vector<std::size_t> ends;
    std::int64_t inGroup = 0;
    std::int64_t groupBytes = 0;
    for (std::size_t i = first; i < statements.size(); ++i) {
        ++inGroup;
        groupBytes += static_cast<std::int64_t>(statements[i].text.size());
        const bool full = (rows > 0 && inGroup >= rows) || (bytes > 0 && groupBytes >= bytes / 10 * 9);
        if (full || i + 1 == statements.size()) {
            ends.push_back(i + 1);
            inGroup = 0;
            groupBytes = 0;
        }
    }
    return ends;
}

UndoOutline outlineOf(const std::string& path, const UndoJournal::Contents& journal, const ServerFacts& server,
                      const UndoRecord& record, std::vector<std::size_t>* ends = nullptr)
{
    UndoOutline outline;
    outline.journal = path;
    outline.record = record.path();
    outline.statements = journal.statements.size();
    outline.recordFound = record.exists();
    outline.committedBefore = record.committed(outline.statements);
    const std::int64_t rows = server.rowsPerTransaction();
    const std::int64_t bytes = server.bytesPerTransaction();
    const std::vector<std::size_t> found = transactionEnds(journal.statements, outline.committedBefore, rows, bytes);
    outline.transactions = found.size();
    // The limits named are those the statements left go beyond.
    std::int64_t bytesLeft = 0;
    for (std::size_t i = outline.committedBefore; i < journal.statements.size(); ++i)
        bytesLeft += static_cast<std::int64_t>(journal.statements[i].text.size());
    const std::size_t left = outline.statements - outline.committedBefore;
    outline.rowsPerTransaction = rows > 0 && std::cmp_greater(left, rows) ? rows : 0;
    outline.bytesPerTransaction = bytes > 0 && bytesLeft >= bytes / 10 * 9 ? bytes : 0;
    if (ends)
        *ends = found;
    return outline;
}

// "the server takes at most 10 rows in one transaction (wsrep_max_ws_rows)", with the bytes where they
// are the limit too.
std::string limitsText(const UndoOutline& outline)
{
    std::string most, names;
    const auto add = [&](std::int64_t limit, const std::string& what, const char* name) {
        if (limit <= 0)
            return;
        most += (most.empty() ? "" : " and ") + std::to_string(limit) + what;
        names += (names.empty() ? "" : ", ") + std::string(name);
    };
    add(outline.rowsPerTransaction, " rows", "wsrep_max_ws_rows");
    add(outline.bytesPerTransaction, " bytes of changes", "wsrep_max_ws_size");
    return "the server takes at most " + most + " in one transaction (" + names + ")";
}

} // namespace

std::string UndoOutline::text() const
{
    if (transactions <= 1 && committedBefore == 0)
        return {};
    const std::string each = std::to_string(transactions) + " transactions, each committed on its own";
    if (committedBefore == 0)
        return journal + ": " + limitsText(*this) + ", so its " + std::to_string(statements) + " statements go in " +
               each + ". How far the undo came is kept in " + record +
               "; where it is cut off, running it again goes on from there.";
    std::string text = journal + ": an undo cut off part-way committed " + std::to_string(committedBefore) +
                       " of its " + std::to_string(statements) + " statements, as " + record + " says; ";
    if (committedBefore == statements)
        return text + "nothing is left to apply.";
    text += "this one goes on after them";
    if (transactions > 1)
        text += " in " + each + ", as " + limitsText(*this);
    return text + ".";
}

UndoOutline outlineUndo(Session& session, const std::string& path)
{
    session.connection().open();
    const ServerFacts& server = session.connection().server();
    const UndoRecord record(path);
    if (server.rowsPerTransaction() == 0 && server.bytesPerTransaction() == 0 && !record.exists()) {
        UndoOutline outline;
        outline.journal = path;
        outline.record = record.path();
        return outline;
    }
    return outlineOf(path, UndoJournal::read(path), server, record);
}

std::string partlyUndoneText(const UndoResult& result)
{
    if (result.record.empty() || result.committed == 0 || result.committed >= result.statements)
        return {};
    return std::to_string(result.committed) + " of the " + std::to_string(result.statements) +
           " statements of the journal are committed (" + result.record +
           "): running the undo again goes on after them";
}

void applyUndoJournal(Session& session, const std::string& path, ColumnsOf changedColumns, UndoResult& result,
                      const UndoWatch& watch)
{
    result = UndoResult{};
    session.connection().open();
    // The same refusal as a run's: a login that may write on a read-only server would make a replica
    // differ from its primary.
    if (session.connection().server().readOnly)
        throw SettingsError(readOnlyServerRefusal);
    const UndoJournal::Contents journal = UndoJournal::read(path);
    const std::string connected = session.connection().database();
    if (journal.header.database != connected)
        throw FileError(path + " takes back changes to the database \"" + journal.header.database +
                        "\", but utility.ini connects to \"" + connected + "\". Nothing was applied.");
    Channel& q = session.Q1();
    std::map<std::string, TableColumns> tables;
    const std::vector<Step> steps = checkedSteps(journal, path, changedColumns(journal.header.operation), q, tables);
    const UndoRecord record(path);
    std::vector<std::size_t> ends;
    const UndoOutline outline = outlineOf(path, journal, session.connection().server(), record, &ends);

    result.unfinished = !journal.finished;
    result.unanswered = journal.finished ? static_cast<std::size_t>(journal.unanswered.value_or(0)) : journal.inFlight;
    result.statements = steps.size();
    result.committedBefore = result.committed = outline.committedBefore;
    const std::int64_t total = static_cast<std::int64_t>(steps.size());
    // The run's sessions first: the one that holds its tables' lock among them, when it outlived the run.
    result.sessionsEnded = endSessionsOfTheRun(q, journal, path, total, watch.progress);
    const TableLock lock(session.connection(), tablesOf(changedColumns(journal.header.operation)), "undo");
    if (watch.starting)
        watch.starting(outline);
    if (outline.keepsRecord()) {
        // Before the first change: a folder that cannot hold the record stops the undo here.
        record.write(result.committed, result.statements);
        result.record = record.path();
    }
    const TextConverter toCodePage("UTF-8", session.codeSet(), TextConverter::Substitute::BestFit);
    std::size_t begin = result.committed;
    // An undo cut off between a transaction's COMMIT and its record: the rows of that transaction hold
    // what it put back already.
    const std::size_t resumedUpTo = outline.recordFound && !ends.empty() ? ends.front() : 0;
    for (const std::size_t end : ends) {
        // All or nothing within a transaction: a statement refused, a stop or any other error leaves the
        // guard to roll back what it holds; the transactions before it stay committed.
        Transaction transaction(q);
        UndoResult group;
        for (std::size_t i = begin; i < end; ++i) {
            const Step& step = steps[i];
            if (watch.progress && i % 100 == 0)
                watch.progress({static_cast<std::int64_t>(i), total});
            try {
                const std::vector<std::string> leftOut = uncompared(step);
                const std::int64_t matching = leftOut.empty() ? 1 : distinctRowsMatching(q, step.statement, leftOut);
                std::int64_t restored = 0;
                if (matching == 1) {
                    q.setSql(step.line.text);
                    q.execSql();
                    restored = q.rowsAffected();
                }
                if (restored > 0) {
                    group.restored += restored;
                } else {
                    const RowLeftAsItIs row = rowLeftAsItIs(q, step.statement, step.changed.keys, step.table, matching);
                    if (row.asBefore && i < result.unanswered)
                        ++group.neverMade;
                    else if (row.asBefore && i < resumedUpTo)
                        ++group.restoredBefore;
                    else
                        group.unmatched.push_back({step.line.line, step.line.text, matching > 1 ? matching : 0,
                                                   toCodePage.convert(row.line).text});
                }
            } catch (const DbError& e) {
                throw DbError(
                    path + " line " + std::to_string(step.line.line) + ": " + displayText(e) +
                        (result.committed > 0
                             ? std::string(" Its transaction was rolled back")
                             : std::string(" Nothing was applied: the statements before it were rolled back")),
                    e.code(), q.name());
            }
        }
        if (watch.progress && end == steps.size())
            watch.progress({total, total});
        transaction.commit();
        result.restored += group.restored;
        result.neverMade += group.neverMade;
        result.restoredBefore += group.restoredBefore;
        result.unmatched.insert(result.unmatched.end(), group.unmatched.begin(), group.unmatched.end());
        result.committed = begin = end;
        if (outline.keepsRecord())
            record.write(result.committed, result.statements);
    }
    if (watch.progress && ends.empty())
        watch.progress({total, total});
}

bool undoWasApplied(const std::string& outcome)
{
    return outcome == "done" || outcome == undoPartlyMatched || outcome == undoPartlyMatchedBefore;
}

void undoAndLog(Session& session, const std::string& path, const std::string& folder, ColumnsOf changedColumns,
                RunSummary& logged, UndoResult& result, const UndoWatch& watch)
{
    logged = RunSummary{};
    logged.operation = "undo";
    logged.undoFile = path;
    result = UndoResult{};
    const std::string started = runLogTime();
    const auto log = [&] { appendToRunLog(folder, started, logged); };
    std::optional<UndoHold> hold; // until the line is logged, which tells a later undo that this one ran
    try {
        hold.emplace(path, folder);
        if (const std::string why = whyUndoneAlready(folder, path); !why.empty())
            throw FileError(path + ": " + why + " Nothing was applied.");
        session.connection().open();
        logged.database = session.connection().database();
        logged.server = session.connection().server();
        applyUndoJournal(session, path, changedColumns, result, watch);
        logged.changed = result.restored;
        logged.leftAlone = static_cast<std::int64_t>(result.unmatched.size());
        logged.outcome = result.unmatched.empty() ? "done" : undoPartlyMatched;
        log();
    } catch (const std::exception& e) {
        if (logged.database.empty())
            logged.database = session.connection().database();
        // What the transactions committed before the failure restored stays so.
        logged.changed = result.restored;
        logged.leftAlone = static_cast<std::int64_t>(result.unmatched.size());
        // A stop asked for is logged as a stopped run is: nothing failed.
        logged.outcome =
            dynamic_cast<const Interrupted*>(&e) ? std::string("stopped as asked") : "error: " + displayText(e);
        if (const std::string partly = partlyUndoneText(result); !partly.empty())
            logged.outcome += " Partly undone: " + partly + ".";
        log();
        throw;
    }
}

namespace {

// A journal that takes nothing back: a run stopped or cut off before its first change. One that
// cannot be read is not known to be empty; the undo itself says what is wrong with it.
bool holdsNoStatement(const std::filesystem::path& journal)
{
    try {
        return UndoJournal::read(journal.string()).statements.empty();
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace

std::string whyNotUndoable(const LoggedRun& run, const std::string& folder, const std::string& database)
{
    if (run.operation == "undo")
        return "An undo keeps no undo journal of its own: run the operation again to make its changes again.";
    if (run.preview)
        return "A preview changes nothing: there is nothing to undo.";
    if (run.undo.empty())
        return "The run kept no undo journal: it could not change data, or ended before its first change.";
    if (!run.undoneAt.empty())
        return undoneAlready(run);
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
    if (run.changed == 0 && (run.outcome == "done" || holdsNoStatement(journal)))
        return "The run changed no rows: there is nothing to undo.";
    return {};
}

} // namespace tess
