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
    // Sessions of the cut-off run still on the server, ended before anything was applied.
    std::size_t sessionsEnded = 0;
};

// Called before every hundredth statement and after the last: it may show how far the undo has got,
// and may raise (a stop asked for), which rolls the undo back.
using UndoProgress = std::function<void(const Progress&)>;

// Applies an undo journal to the session's database, all or nothing: in one transaction, which a
// statement the server refuses, or anything `progress` raises, rolls back (the error names its line).
// Nothing is applied on a read-only server (refused as runs are), nor from a file that is no journal of
// this tool, is cut or edited (its statements do not match its header's count), names another database,
// or holds a line that is not one of its statements, a statement for a column its operation never
// changes (`changedColumns`), or one whose address lacks a guard the tool writes for its table (each
// column of the table but those the server sets by itself); the error names the first such line.
// A statement that matches no row is no failure: the row was changed since, and the result lists it.
// Where the table has columns the statement cannot compare (set by the server), the rows it matches are
// counted first, locked: where they differ in those columns it is not applied but listed, since the
// row its run changed is not known.
UndoResult applyUndoJournal(Session& session, const std::string& path, ColumnsOf changedColumns,
                            const UndoProgress& progress = {});

// The run log's outcome of an undo whose transaction was committed although it left some rows as they
// are, and what undos logged so before.
inline constexpr const char* undoPartlyMatched = "error: rows left as they are";
inline constexpr const char* undoPartlyMatchedBefore = "error: statements matched no row";
// Whether an undo with this run log outcome took its journal back (committed).
bool undoWasApplied(const std::string& outcome);

// Applies the journal as applyUndoJournal does, unless the run log of `folder` says the run that kept
// it was undone already (a FileError with whyNotUndoable's words), and appends the undo's line to the run
// log whatever the outcome (the error is then passed on); `logged` is that line.
UndoResult undoAndLog(Session& session, const std::string& path, const std::string& folder, ColumnsOf changedColumns,
                      RunSummary& logged, const UndoProgress& progress = {});

// Why the run of a run log line cannot be undone from `folder` while connected to `database`, for the
// operator: no journal, a preview, undone already, another database, a journal that is gone or lies
// outside the folder's undo folder. "" when its journal may be applied (which still checks all of it).
std::string whyNotUndoable(const LoggedRun& run, const std::string& folder, const std::string& database);

} // namespace tess
