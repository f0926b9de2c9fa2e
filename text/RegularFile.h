#pragma once

#include "os/Files.h"
#include "text/FileDescriptor.h"

#include <string>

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
    unsigned mode = 0;       // permission bits of the file opened
    std::uint64_t names = 0; // of the file opened: more than 1 when hard links lead to it from elsewhere
    int error = 0;           // the errno of a failed open, 0 when it opened
    std::string notRegular;  // what stands at the name when it is no regular file: "a named pipe (FIFO)"
    explicit operator bool() const { return static_cast<bool>(file); }
    // Why it could not be opened, as a clause: "it is a named pipe (FIFO), not a regular file",
    // "it is a symbolic link, which the tool does not follow here", or the system's words.
    std::string why() const;
};

// Why a file with other names (hard links) is not written, as a clause like RegularFile::why's.
inline constexpr const char* hardLinkRefusal = "it has other names (hard links), which the tool does not write through";

// How a file is opened: for reading, writing, both; made when missing or not; appended to or not.
using OpenFlags = os::OpenFlags;
inline constexpr OpenFlags forReading{.read = true};

// Opens `path` as `how` says, without blocking and, with Links::Refuse, without following a symbolic
// link at the name; the file is kept only when it is a regular file. `mode` is a new file's permission.
RegularFile openRegularFile(const std::string& path, OpenFlags how, Links links, unsigned mode = 0666);

} // namespace tess
