#pragma once

#include "text/FileDescriptor.h"

#include <string>
#include <sys/types.h>

namespace tess {

// Whether a file opened by name may be reached through a symbolic link standing at that name.
enum class Links : bool {
    Follow, // only read: a link the operator made to a file kept elsewhere is fine
    Refuse, // written, or its name keeps a record: a planted link must not send it elsewhere
};

// A file the tool opens by name. Opening never waits on what stands at the name (a named pipe without
// a writer, a device), and only a regular file is kept: anything else is closed again before a byte is
// read or written, and named.
struct RegularFile {
    FileDescriptor file;
    mode_t mode = 0;        // of the file opened
    nlink_t names = 0;      // of the file opened: more than 1 when hard links lead to it from elsewhere
    int error = 0;          // the errno of a failed open, 0 when it opened
    std::string notRegular; // what stands at the name when it is no regular file: "a named pipe (FIFO)"
    explicit operator bool() const { return static_cast<bool>(file); }
    // Why it could not be opened, as a clause: "it is a named pipe (FIFO), not a regular file",
    // "it is a symbolic link, which the tool does not follow here", or the system's words.
    std::string why() const;
};

// Why a file with other names (hard links) is not written, as a clause like RegularFile::why's.
inline constexpr const char* hardLinkRefusal = "it has other names (hard links), which the tool does not write through";

// open() with `flags` (O_RDONLY, O_WRONLY, O_RDWR, O_CREAT, O_APPEND…) and `mode`, without blocking
// and, with Links::Refuse, without following a symbolic link at the name; the file is kept only when it
// is a regular file, and then reads and writes block again as usual.
RegularFile openRegularFile(const std::string& path, int flags, Links links, mode_t mode = 0666);

} // namespace tess
