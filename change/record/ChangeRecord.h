#pragma once

#include <cstddef>
#include <cstdint>

namespace tess {

class ReportFile;
class UndoJournal;

// What the ways of sending a run's changes share: the report the operation writes the changes'
// lines to, the undo journal (none in a preview or a run without one), and the counts.
struct ChangeRecord {
    ReportFile* report = nullptr;
    UndoJournal* journal = nullptr;
    std::int64_t changed = 0;   // rows changed and saved (with groups: committed)
    std::int64_t leftAlone = 0; // rows found and left as they are
    // The rows the operation itself left alone (a NOT UPDATED or NOT FIXED line before any statement),
    // among leftAlone.
    std::int64_t leftAloneByOperation = 0;

    // The journal's statements and the report's lines to the operating system: before every change
    // goes out, so that both describe it should the run be cut off.
    void handOver();

    // No journal statement.
    static constexpr std::size_t noEntry = static_cast<std::size_t>(-1);
    // What the answers said of the changes, for the journal (which keeps exactly what was made and
    // saved): a change not made (its statement matched no row or was refused), a group rolled back
    // from its journal entry on, every change so far saved.
    void notMade(std::size_t entry);
    void notMadeFrom(std::size_t entry);
    void allSaved();
    // The change of journal entry `entry`, and every one before it that was made, is saved.
    void savedThrough(std::size_t entry);
    // The journal's next entry (where a group begins).
    std::size_t nextEntry() const;
};

} // namespace tess
