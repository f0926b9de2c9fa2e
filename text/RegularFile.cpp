/*
 * Opens a file by name and keeps its descriptor only when it proves regular; otherwise the result
 * carries an errno and, if known, the kind found, for why() to word.
 */
#include "text/RegularFile.h"

#include <cerrno>
#include <cstring>

namespace tess {

std::string RegularFile::why() const
{
    if (notRegular == "a symbolic link")
        return "it is a symbolic link, which the tool does not follow here";
    if (!notRegular.empty())
        return "it is " + notRegular + ", not a regular file";
    return std::strerror(error);
}

RegularFile openRegularFile(const std::string& path, OpenFlags how, Links links, unsigned mode)
{
    how.followLinks = links == Links::Follow;
    RegularFile opened;
    opened.file.reset(os::openFile(path, how, mode));
    os::FileFacts facts;
    if (!opened.file) {
        // Saved first, since the look-up below may overwrite errno.
        opened.error = errno;
        // A link refused (ELOOP), a pipe without a reader (ENXIO), a folder (EISDIR): named by what it is.
        if (os::factsAt(path, how.followLinks, facts) == 0)
            opened.notRegular = facts.kind;
        return opened;
    }
    // Asked of the descriptor, so a name replaced meanwhile cannot change the answer.
    if (const int err = os::factsOf(opened.file.get(), facts)) {
        opened.error = err;
        opened.file.reset();
        return opened;
    }
    opened.mode = facts.mode;
    opened.names = facts.names;
    opened.notRegular = facts.kind;
    if (!facts.regular) {
        // No call failed here, so an errno is chosen; osErrorCode turns EISDIR into 5.
        opened.error = facts.kind == "a folder" ? EISDIR : EINVAL;
        opened.file.reset();
    }
    return opened;
}

} // namespace tess
