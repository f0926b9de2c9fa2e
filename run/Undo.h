#pragma once

#include "run/OperationInfo.h"
#include "run/Progress.h"

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Session;
struct LoggedRun;
struct RunSummary;

// The columns an operation may change, by its name (see OperationInfo::changes).
using ColumnsOf = std::span<const ChangedColumn> (*)(std::string_view operation);

struct UndoResult {
    std::int64_t restored = 0;
    // A statement not applied: it matched no row (the row was changed or deleted since), or the rows its
    // address matches differ in columns it cannot compare (alike rows: which of them the run changed is
    // not known).
    struct Unmatched {
        std::size_t line;
        std::string statement;
        std::int64_t rowsMatching = 0; // 0, or the alike rows
        std::string row;               // the row and what was found there, one line in the code page
    };
    std::vector<Unmatched> unmatched; // in the order they were met
    bool unfinished = false;          // the journal of a run that was cut off, applied last first
    // Statements for changes whose answer never came (the run was cut off with them in flight): each
    // finds its row only if its change was made, or if another writer made the same change.
    std::size_t unanswered = 0;
    // Of those, the statements whose row holds what it held before the run: their change was never
    // made. Counted apart from the rows another writer changed; none of them is listed in `unmatched`.
    std::size_t neverMade = 0;
    // Of an undo that goes on after one cut off part-way: the rows its transaction after the record's
    // count had restored already (it committed, and was cut off before it recorded so). Counted apart,
    // and not listed in `unmatched`.
    std::int64_t restoredBefore = 0;
    // Sessions of the cut-off run still on the server, ended before anything was applied.
    std::size_t sessionsEnded = 0;
    // Of an undo in several transactions (see UndoOutline): the journal's statements, those an undo cut
    // off before had committed, and those committed now, by it and by this one; the record's name. The
    // counts and rows above are of the transactions committed.
    std::size_t statements = 0;
    std::size_t committedBefore = 0;
    std::size_t committed = 0;
    std::string record; // "" when the undo kept none (one transaction, all or nothing)
};

// How an undo will go, known before its first statement. Where the server cannot hold the journal in one
// transaction (a Galera node's wsrep_max_ws_rows or wsrep_max_ws_size), it goes in groups within the
// limits, each committed on its own, and a record beside the journal (UndoRecord) keeps how far it came;
// an undo that finds such a record goes on after the statements it counts.
struct UndoOutline {
    std::string journal;
    std::size_t statements = 0;          // the journal's
    std::size_t committedBefore = 0;     // by an undo cut off part-way, as its record says
    std::size_t transactions = 1;        // the statements left go in
    std::int64_t rowsPerTransaction = 0; // the server's limits that make them several; 0 for none
    std::int64_t bytesPerTransaction = 0;
    std::string record;       // the record's name
    bool recordFound = false; // a record stands there already

    // Whether it keeps a record: not all or nothing, but each transaction for itself.
    bool keepsRecord() const { return transactions > 1 || committedBefore > 0 || recordFound; }
    // What the operator is told before it starts (the runner's first line, the window's question); ""
    // for an undo in one transaction from the journal's first statement.
    std::string text() const;
};

// The outline of applying the journal at `path` on the session's server: read from the journal and its
// record only where the server limits a transaction or a record is there; else one transaction.
UndoOutline outlineUndo(Session& session, const std::string& path);

// Called before every hundredth statement and after the last: it may show how far the undo has got,
// and may raise (a stop asked for), which rolls back the transaction that is open.
using UndoProgress = std::function<void(const Progress&)>;

// What an undo tells as it goes: `starting` once the journal is read and checked, before its first
// statement; `progress` as above.
struct UndoWatch {
    std::function<void(const UndoOutline&)> starting;
    UndoProgress progress;
};

// Applies an undo journal to the session's database, all or nothing: in one transaction, which a
// statement the server refuses, or anything `progress` raises, rolls back (the error names its line).
// Where the server's limits cannot hold the journal in one transaction, it goes in groups instead, each
// committed on its own and recorded (UndoOutline); a failure then rolls back the group it fell in, and
// `result` holds what the groups before it restored. Nothing is applied on a read-only server (refused as
// runs are), nor from a file that is no journal of this tool, is cut or edited (its statements do not
// match its header's count), names another database, or holds a line that is not one of its statements,
// a statement for a column its operation never changes (`changedColumns`), one whose address lacks a
// guard the tool writes for its table (each column the journal's header names for that table that the
// table still has; for an older journal that names none, each column of the table but those the server
// sets by itself), or one larger than the server accepts (max_allowed_packet); the error names the first
// such line. Nor is anything applied while sessions of a run cut off may still change rows and cannot
// be ended as the run's own (see endSessionsOfTheRun).
// A statement that matches no row is no failure: the row was changed since, and the result lists it,
// unless its row holds what the statement puts back and the change was unanswered (never made) or in
// the transaction after an interrupted undo's record (restored by it): those are counted apart.
// Where the table has columns the statement cannot compare (set by the server, or added since the run),
// the rows it matches are counted first, locked: where they differ in those columns it is not applied
// but listed, since the row its run changed is not known.
void applyUndoJournal(Session& session, const std::string& path, ColumnsOf changedColumns, UndoResult& result,
                      const UndoWatch& watch = {});
inline UndoResult applyUndoJournal(Session& session, const std::string& path, ColumnsOf changedColumns,
                                   const UndoProgress& progress = {})
{
    UndoResult result;
    applyUndoJournal(session, path, changedColumns, result, UndoWatch{{}, progress});
    return result;
}

// Of an undo that ended with part of its journal committed: "20 of the 45 statements of undo/X.sql are
// committed (undo/X.sql.done): running the undo again goes on after them"; "" otherwise.
std::string partlyUndoneText(const UndoResult& result);

// The run log's outcome of an undo whose transaction was committed although it left some rows as they
// are, and what undos logged so before.
inline constexpr const char* undoPartlyMatched = "error: rows left as they are";
inline constexpr const char* undoPartlyMatchedBefore = "error: statements matched no row";
// Whether an undo with this run log outcome took its journal back (committed).
bool undoWasApplied(const std::string& outcome);

// Applies the journal as applyUndoJournal does, unless the run log of `folder` says the run that kept
// it was undone already (a FileError with whyNotUndoable's words), and appends the undo's line to the run
// log whatever the outcome (the error is then passed on; the line of an undo that ended part-way says
// so); `logged` is that line.
void undoAndLog(Session& session, const std::string& path, const std::string& folder, ColumnsOf changedColumns,
                RunSummary& logged, UndoResult& result, const UndoWatch& watch = {});

// Why the run of a run log line cannot be undone from `folder` while connected to `database`, for the
// operator: no journal, a preview, undone already, another database, a journal that is gone or lies
// outside the folder's undo folder. "" when its journal may be applied (which still checks all of it).
std::string whyNotUndoable(const LoggedRun& run, const std::string& folder, const std::string& database);

} // namespace tess
