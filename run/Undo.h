#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Session;

struct UndoResult {
    std::int64_t restored = 0;
    struct Unmatched {
        std::size_t line;
        std::string statement;
    };
    std::vector<Unmatched> unmatched; // statements that matched no row
    bool unfinished = false;          // the journal of a run that was cut off, applied last first
    // Statements for changes whose answer never came (the run was cut off with them in flight): each
    // finds its row only if its change was made, or if another writer made the same change.
    std::size_t unanswered = 0;
};

// Applies an undo journal to the session's database, all or nothing: in one transaction, which a
// statement the server refuses rolls back (the error names its line). Nothing is applied from a file
// that is no journal of this tool, is cut or edited (its statements do not match its header's count),
// names another database, or holds a line that is not one of its statements or a statement for a
// column its operation never changes (`changedColumns`: "Table.Column" entries joined by ", "; the
// error names the first such line). A statement that matches no row is no failure: the row was
// changed since, and the result lists it.
UndoResult applyUndoJournal(Session& session, const std::string& path,
                            std::string_view (*changedColumns)(std::string_view operation));

} // namespace tess
