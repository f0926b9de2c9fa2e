#include "run/UndoHold.h"

#include "os/Files.h"
#include "run/RunLog.h"
#include "text/Error.h"
#include "text/RegularFile.h"

#include <cerrno>
#include <cstring>

namespace tess {

UndoHold::UndoHold(const std::string& journal, const std::string& folder)
{
    // Open for writing, which an undo never does, because a lock that excludes needs it.
    RegularFile file = openRegularFile(journal, {.read = true, .write = true}, Links::Refuse);
    if (!file)
        throw FileError("Cannot open the undo journal " + journal + ": " + file.why() + ". Nothing was applied.");
    // Two locks that never meet: the run's, shared by every undo and the journal's readers, and the
    // undo's own, which only one holds (of the open file, not of the process, so that two undos in one
    // program exclude each other too).
    if (os::tryLockFile(file.file.get(), os::Lock::Shared) == EWOULDBLOCK)
        throw FileError(journal + " is the journal of a run that is still going: undo it once the run has ended. "
                                  "Nothing was applied.");
    if (const int err = os::tryLockFile(file.file.get(), os::Lock::Exclusive, os::LockName::Second)) {
        if (err == EWOULDBLOCK)
            throw FileError(journal + " is being applied by another undo: its run is taken back once. Nothing was "
                                      "applied.");
        throw FileError("Cannot lock the undo journal " + journal + ": " + std::strerror(err) +
                        ". Nothing was applied.");
    }
    if (const std::string problem = runLogProblem(folder); !problem.empty())
        throw FileError("The run log cannot be written (" + problem + "), so the undo of " + journal +
                        " could not record that it ran, and a later undo would apply it again. Nothing was "
                        "applied.");
    m_journal = std::move(file.file);
}

} // namespace tess
