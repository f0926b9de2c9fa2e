#pragma once

#include <string>

namespace tess {

// The operating-system error codes that report file errors carry, by name: the codes the message
// table speaks of and the few the writer raises itself. Any other code stands for itself.
namespace osError {
inline constexpr int fileNotFound = 2;
inline constexpr int tooManyOpenFiles = 4;
inline constexpr int accessDenied = 5;
inline constexpr int sharingViolation = 32; // another writer holds the file
inline constexpr int readBeyondEnd = 100;
inline constexpr int diskFull = 101;
inline constexpr int fileNotOpen = 103;
inline constexpr int invalidNumericInput = 106;
inline constexpr int noSpaceLeft = 112; // a full device, as the system reports it
} // namespace osError

// The code an errno value stands for: ENOENT 2, EMFILE/ENFILE 4, EACCES/EPERM/EROFS/EISDIR 5,
// EWOULDBLOCK 32, ENOSPC/EDQUOT 112; any other errno as itself.
int osErrorCode(int err);
// The message of the table for a code; "I/O error N" for a code it does not list.
std::string osErrorMessage(int code);

} // namespace tess
