#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Where the tool meets the operating system's files. Every function takes and gives the C runtime's
// file descriptors and errno values, on every platform, so that the callers above never branch: on
// Windows a descriptor wraps a HANDLE made by CreateFileW and each error is translated to its errno.
// Paths are UTF-8 on Windows (wide at every call there) and the locale's bytes elsewhere.
namespace tess::os {

// Writes up to `size` bytes; how many, or -1 with errno set.
std::int64_t writeSome(int fd, const char* data, std::size_t size) noexcept;
// Reads up to `size` bytes at the file position; how many (0 at the end), or -1 with errno set.
std::int64_t readSome(int fd, char* into, std::size_t size) noexcept;
// Reads up to `size` bytes at `offset` without moving the file position; how many (0 at the end), or -1
// with errno set.
std::int64_t readSomeAt(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept;
// Closes `fd`; 0, or the errno of a failing close.
int closeFile(int fd) noexcept;
// Makes what was written to `fd` durable; 0 or errno.
int syncFile(int fd) noexcept;
// Makes the names in `folder` durable (a rename, a new file); 0 or errno. Windows writes names
// through with each rename (MOVEFILE_WRITE_THROUGH), so there it does nothing.
int syncFolder(const std::string& folder) noexcept;
// Copies `length` bytes of `from` at `offset` to `to` at its file position, in the kernel where it
// can; 0, or errno (EIO when `from` ends before).
int copyRange(int from, std::uint64_t offset, int to, std::uint64_t length) noexcept;
// Cuts the file to `size` bytes and puts the file position there; 0 or errno.
int cutFile(int fd, std::uint64_t size) noexcept;

// A lock on a whole file, between programs, never waited for: 0 when taken, EWOULDBLOCK when another
// holds one that excludes it, or another errno. It ends when the file is closed. On Windows it covers
// one byte far beyond any data, so that it never stops anyone reading the file.
// A file carries two such locks that never meet: the `Main` one and a `Second` one (which, on Linux, is
// a lock of the open file rather than of the process, so two holders in one program exclude each other).
enum class Lock { Shared, Exclusive };
enum class LockName { Main, Second };
int tryLockFile(int fd, Lock kind, LockName name = LockName::Main) noexcept;

// Permission bits for a new file: `wanted` less what the process's mask takes away. Windows keeps no
// such bits: files inherit their folder's rights there.
unsigned newFileMode(unsigned wanted) noexcept;
// Gives `fd` the permission bits `mode`; 0 or errno (0 on Windows).
int setFileMode(int fd, unsigned mode) noexcept;

// Gives the file at `from` the name `to`, in one step; whatever stood at `to` is gone. `heldAtTo` is a
// descriptor the caller holds on the file at `to`, or -1: Windows cannot take a name whose file is open
// (without POSIX rename semantics, as under Wine), so there it is closed first when it must be, and
// set to -1; the caller then must not use it. 0 or errno.
int replaceFile(const std::string& from, const std::string& to, int& heldAtTo) noexcept;
// Gives the file at `from` the name `to` only when no file has that name (EEXIST otherwise); `from` no
// longer names it afterwards. 0 or errno.
int renameWithoutReplacing(const std::string& from, const std::string& to) noexcept;
// Removes the name `path`; 0 or errno.
int removeFile(const std::string& path) noexcept;
// Makes the folder `path` if it is not there; 0 or errno.
int makeFolder(const std::string& path) noexcept;

// Creates a new, empty file from `pathTemplate`, whose last six characters "XXXXXX" are replaced by a
// name nobody holds; opened for reading and writing, with permission bits 0600. On Windows others may
// read it and rename it, and write it too when `othersMayWrite`. The descriptor, or -1 with errno set.
int createUniqueFile(std::string& pathTemplate, bool othersMayWrite) noexcept;
// The folder for temporary files: TMPDIR or /tmp on Linux, GetTempPath on Windows.
std::string temporaryFolder();
// A file for spilled data in `folder`, gone when closed or when the program ends; the descriptor, or -1
// with errno set.
int createScratchFile(const std::string& folder) noexcept;

// What a name or an open file is.
struct FileFacts {
    bool regular = false;
    std::string kind;         // "" for a regular file, else "a folder", "a named pipe (FIFO)", …
    unsigned mode = 0;        // permission bits (all set on Windows unless the file is read-only)
    std::uint64_t names = 1;  // hard links that lead to the file
    std::uint64_t device = 0; // with `identity`, tells one file from another
    std::uint64_t identity = 0;
    bool sameFileAs(const FileFacts& other) const { return device == other.device && identity == other.identity; }
};
// The size of an open file; 0 or errno.
int sizeOf(int fd, std::uint64_t& size) noexcept;
// Of an open file; 0 or errno.
int factsOf(int fd, FileFacts& facts) noexcept;
// Of the file at `path`; of a symbolic link itself (as "a symbolic link") unless `followLinks`; 0 or errno.
int factsAt(const std::string& path, bool followLinks, FileFacts& facts) noexcept;

// How a file is opened by name.
struct OpenFlags {
    bool read = false;
    bool write = false;
    bool create = false;    // made when missing
    bool exclusive = false; // with create: fails (EEXIST) when the name is taken
    bool append = false;    // every write at the end
    bool followLinks = true;
    bool othersMayWrite = true; // false: on Windows a second writer gets EWOULDBLOCK while it is open
};
// Opens `path` without waiting on what stands there (a named pipe, a device): a descriptor of anything
// but a regular file may still be non-blocking. The descriptor, or -1 with errno set.
int openFile(const std::string& path, const OpenFlags& how, unsigned mode) noexcept;

} // namespace tess::os
