/*
 * Translates in two separate steps, errno to report code and report code to message text, so an
 * errno has to go through the first switch before the second can word it.
 */
#include "text/OsError.h"

#include <cerrno>

namespace tess {

int osErrorCode(int err)
{
    switch (err) {
    case ENOENT: return osError::fileNotFound;
    case EMFILE:
    case ENFILE: return osError::tooManyOpenFiles;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR: return osError::accessDenied;
    case EWOULDBLOCK: return osError::sharingViolation;
    case ENOSPC: return osError::noSpaceLeft;
#ifdef EDQUOT // no quotas on Windows
    case EDQUOT: return osError::noSpaceLeft;
#endif
    default: return err;
    }
}

std::string osErrorMessage(int code)
{
    switch (code) {
    case osError::fileNotFound: return "The specified file was not found";
    case osError::tooManyOpenFiles: return "Too many open files";
    case osError::accessDenied: return "File access denied";
    case osError::readBeyondEnd: return "Read beyond end of file";
    case osError::diskFull: return "Disk full";
    case osError::invalidNumericInput: return "Invalid numeric input";
    // Named codes can land here too: ENOSPC becomes 112, which has no case above, and reads "I/O
    // error 112".
    default: return "I/O error " + std::to_string(code);
    }
}

} // namespace tess
