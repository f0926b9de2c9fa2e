#pragma once

#include "text/FileDescriptor.h"

#include <string>

namespace tess {

// What an undo holds from before it looks at its journal until its line is in the run log: the
// journal, open and locked, so that a second undo of it (in this program or another, on this computer
// or another sharing the folder) is refused at once instead of applying it again. Taken only where the
// undo can record that it ran: a run log that cannot be written would leave the next undo unaware of
// it.
class UndoHold {
public:
    // Refuses, with a FileError naming the journal, a journal that another undo holds, one whose run is
    // still going (the run holds it locked), and a folder whose run log cannot be written.
    UndoHold(const std::string& journal, const std::string& folder);

private:
    FileDescriptor m_journal;
};

} // namespace tess
