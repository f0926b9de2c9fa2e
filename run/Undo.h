#pragma once

#include <cstdint>
#include <string>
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
};

// Applies an undo journal to the session's database. Nothing is applied from a file that is no
// journal of this tool, names another database, or holds a line that is not one of its statements
// (the error names the first such line); a statement the server refuses ends the run with its line.
UndoResult applyUndoJournal(Session& session, const std::string& path);

} // namespace tess
