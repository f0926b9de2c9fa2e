/*
 * Implements file operations on the Win32 API while its callers see C runtime descriptors and
 * errno codes. openFile and the two create functions make a HANDLE with CreateFileW and pass it to
 * descriptorOf; later calls borrow it back through handleOf. Reads, writes and calls that yield a
 * descriptor return -1 and set errno, while calls with a plain status return 0 or the errno code
 * itself. Paths come in as UTF-8 and go through widePath, and Windows error codes go through
 * errnoOf.
 */
#include "os/Files.h"
#include "os/windows/Wide.h"

#include <cerrno>
#include <fcntl.h>
#include <io.h>
#include <random>
#include <windows.h>

namespace tess::os {

namespace {

// The HANDLE is only borrowed: the descriptor still owns it, so it must not be passed to
// CloseHandle.
HANDLE handleOf(int fd) noexcept
{
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// A HANDLE as a C runtime descriptor, which then owns it; -1 with errno set.
int descriptorOf(HANDLE handle, bool append) noexcept
{
    if (handle == INVALID_HANDLE_VALUE) {
        errno = errnoOf(::GetLastError());
        return -1;
    }
    // Binary mode keeps the runtime from translating line ends.
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | (append ? _O_APPEND : 0));
    // The runtime took no ownership, so the handle is closed here or it would leak; errno is set
    // after that.
    if (fd < 0) {
        ::CloseHandle(handle);
        errno = EMFILE;
    }
    return fd;
}

// Call it straight after the failing call, since another API call may overwrite the thread's last
// error.
int lastErrno() noexcept
{
    return errnoOf(::GetLastError());
}

// Each lock covers one byte of its own far beyond any data: Windows' locks also stop reads and writes of
// the bytes they cover.
OVERLAPPED lockPlace(LockName name) noexcept
{
    OVERLAPPED place{};
    place.OffsetHigh = 0x7fffffff;
    // The two offsets are four bytes apart and each lock is one byte long, so holding one name
    // never blocks the other.
    place.Offset = name == LockName::Main ? 0xfffffff0u : 0xfffffff4u;
    return place;
}

} // namespace

// May write less than asked, so callers loop as copyRange does.
std::int64_t writeSome(int fd, const char* data, std::size_t size) noexcept
{
    DWORD written = 0;
    // WriteFile takes a 32-bit count. Without the cap a size of 4 GiB would be cut to 0; with it,
    // a 3 GiB request writes at most 1 GiB in one call.
    const auto chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!::WriteFile(handleOf(fd), data, chunk, &written, nullptr)) {
        errno = lastErrno();
        return -1;
    }
    return written;
}

std::int64_t readSome(int fd, char* into, std::size_t size) noexcept
{
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    if (!::ReadFile(handleOf(fd), into, chunk, &got, nullptr)) {
        const DWORD error = ::GetLastError();
        // A pipe whose writer has closed reports a broken pipe; it counts as end of input, as on
        // Linux, so it gives 0 and not an error.
        if (error == ERROR_HANDLE_EOF || error == ERROR_BROKEN_PIPE)
            return 0;
        errno = errnoOf(error);
        return -1;
    }
    return got;
}

std::int64_t readSomeAt(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept
{
    const HANDLE file = handleOf(fd);
    // A read at an offset moves a synchronous handle's position: it is put back after.
    LARGE_INTEGER position{};
    if (!::SetFilePointerEx(file, LARGE_INTEGER{}, &position, FILE_CURRENT)) {
        errno = lastErrno();
        return -1;
    }
    OVERLAPPED at{};
    // The offset is split into 32-bit halves: 0x100000010 becomes Offset 0x10 and OffsetHigh 1.
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD got = 0;
    const auto chunk = static_cast<DWORD>(size > (1u << 30) ? (1u << 30) : size);
    const bool read = ::ReadFile(file, into, chunk, &got, &at);
    // Saved now because putting the position back may overwrite the last error.
    const DWORD error = read ? 0 : ::GetLastError();
    ::SetFilePointerEx(file, position, nullptr, FILE_BEGIN);
    // A read at or past the end fails with ERROR_HANDLE_EOF when an OVERLAPPED is given; it falls
    // through and returns 0 bytes.
    if (!read && error != ERROR_HANDLE_EOF) {
        errno = errnoOf(error);
        return -1;
    }
    return got;
}

int closeFile(int fd) noexcept
{
    return ::_close(fd) == 0 ? 0 : errno;
}

// FlushFileBuffers needs a handle opened with write access.
int syncFile(int fd) noexcept
{
    return ::FlushFileBuffers(handleOf(fd)) ? 0 : lastErrno();
}

// Does nothing here and reports success, so callers need no Windows case.
int syncFolder(const std::string&) noexcept
{
    return 0;
}

// Copies `length` bytes from `offset` in `from` to the current position of `to`. The position of
// `from` ends where it was, because readSomeAt restores it.
int copyRange(int from, std::uint64_t offset, int to, std::uint64_t length) noexcept
{
    char block[1 << 16];
    while (length > 0) {
        // The last block is shortened: 70000 bytes are asked for as 65536 and then 4464.
        const std::int64_t got = readSomeAt(from, block, length < sizeof block ? length : sizeof block, offset);
        // The source ending before `length` bytes were read is an error, EIO, not a short copy.
        if (got <= 0)
            return got == 0 ? EIO : errno;
        for (std::int64_t done = 0; done < got;) {
            const std::int64_t n = writeSome(to, block + done, static_cast<std::size_t>(got - done));
            if (n < 0)
                return errno;
            done += n;
        }
        offset += static_cast<std::uint64_t>(got);
        length -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

// SetEndOfFile cuts at the current position, so the position must be moved first. It stays at
// `size` afterwards, and a later write without append starts there.
int cutFile(int fd, std::uint64_t size) noexcept
{
    LARGE_INTEGER at{};
    at.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(handleOf(fd), at, nullptr, FILE_BEGIN) || !::SetEndOfFile(handleOf(fd)))
        return lastErrno();
    return 0;
}

// Never waits: a lock held elsewhere comes back as EWOULDBLOCK, which callers can tell from a real
// failure.
int tryLockFile(int fd, Lock kind, LockName name) noexcept
{
    OVERLAPPED place = lockPlace(name);
    const DWORD flags = LOCKFILE_FAIL_IMMEDIATELY | (kind == Lock::Exclusive ? LOCKFILE_EXCLUSIVE_LOCK : 0);
    if (::LockFileEx(handleOf(fd), flags, 0, 1, 0, &place))
        return 0;
    const DWORD error = ::GetLastError();
    return error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING ? EWOULDBLOCK : errnoOf(error);
}

unsigned newFileMode(unsigned wanted) noexcept
{
    return wanted;
}

int setFileMode(int, unsigned) noexcept
{
    return 0;
}

namespace {

// Renames with POSIX semantics (Windows 10 1709 and later, on NTFS): the name is taken even while its
// old file is open, as on Linux. False where the system cannot.
bool renameOverOpenFile(const std::wstring& from, const std::wstring& to) noexcept
{
    // Renaming through a handle needs DELETE access to the source. FILE_FLAG_OPEN_REPARSE_POINT
    // makes a link itself move, not its target.
    const HANDLE file =
        ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    wchar_t full[32768];
    const DWORD length = ::GetFullPathNameW(to.c_str(), 32768, full, nullptr);
    bool renamed = false;
    if (length > 0 && length < 32768) {
        // Mirrors the layout the system expects for FileRenameInfoEx, with room for the longest
        // path, so the order and types of the fields must stay.
        struct RenameInformation {
            ULONG flags;
            HANDLE root;
            ULONG nameLength;
            WCHAR name[32768];
        };
        // Over 64 KiB, so it goes on the heap; if that fails, `renamed` stays false and the caller
        // falls back.
        auto* info = new (std::nothrow) RenameInformation{};
        if (info) {
            info->flags = 0x1 /* FILE_RENAME_FLAG_REPLACE_IF_EXISTS */ | 0x2 /* FILE_RENAME_FLAG_POSIX_SEMANTICS */;
            // Counted in bytes, not characters: a 10-character name gives 20.
            info->nameLength = length * sizeof(WCHAR);
            std::copy(full, full + length, info->name);
            const auto infoClass = static_cast<FILE_INFO_BY_HANDLE_CLASS>(22); // FileRenameInfoEx
            // Passes the header plus only the used part of the name.
            renamed = ::SetFileInformationByHandle(file, infoClass, info,
                                                   sizeof(RenameInformation) - sizeof info->name + info->nameLength);
            delete info;
        }
    }
    ::CloseHandle(file);
    return renamed;
}

} // namespace

// Tries the POSIX rename, then a plain replacing move, then the same move with the caller's
// descriptor closed. `heldAtTo` is -1 on return if it was closed, even when the last move failed,
// so the caller must look at it again.
int replaceFile(const std::string& from, const std::string& to, int& heldAtTo) noexcept
{
    const std::wstring source = widePath(from);
    const std::wstring target = widePath(to);
    if (renameOverOpenFile(source, target))
        return 0;
    constexpr DWORD flags = MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH;
    if (::MoveFileExW(source.c_str(), target.c_str(), flags))
        return 0;
    const DWORD error = ::GetLastError();
    if ((error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION) && heldAtTo >= 0) {
        // Without POSIX semantics the name of an open file cannot be taken: the caller's own file goes
        // first.
        ::_close(heldAtTo);
        heldAtTo = -1;
        if (::MoveFileExW(source.c_str(), target.c_str(), flags))
            return 0;
        return lastErrno();
    }
    return errnoOf(error);
}

// Without MOVEFILE_REPLACE_EXISTING a taken target name makes the move fail, and the caller gets
// EEXIST.
int renameWithoutReplacing(const std::string& from, const std::string& to) noexcept
{
    return ::MoveFileExW(widePath(from).c_str(), widePath(to).c_str(), MOVEFILE_WRITE_THROUGH) ? 0 : lastErrno();
}

int removeFile(const std::string& path) noexcept
{
    return ::DeleteFileW(widePath(path).c_str()) ? 0 : lastErrno();
}

int makeFolder(const std::string& path) noexcept
{
    if (::CreateDirectoryW(widePath(path).c_str(), nullptr))
        return 0;
    const DWORD error = ::GetLastError();
    // A name already there counts as success, so the call can be repeated.
    return error == ERROR_ALREADY_EXISTS ? 0 : errnoOf(error);
}

namespace {

// Creates a file at a new name made from `pathTemplate` ("…XXXXXX"); the HANDLE, or INVALID_HANDLE_VALUE.
HANDLE createAtNewName(std::string& pathTemplate, DWORD access, DWORD share, DWORD flags) noexcept
{
    static constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    if (pathTemplate.size() < 6 || pathTemplate.compare(pathTemplate.size() - 6, 6, "XXXXXX") != 0) {
        ::SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    std::random_device seed;
    // The random value fills the low 32 bits and the process id the high ones, so two processes
    // drawing the same value still get different seeds.
    std::mt19937_64 random(seed() ^ (static_cast<std::uint64_t>(::GetCurrentProcessId()) << 32));
    for (int attempt = 0; attempt < 1000; ++attempt) {
        // Only the last six characters change, each drawn from 62 letters and digits; the -1
        // leaves out the string's ending null.
        for (std::size_t i = pathTemplate.size() - 6; i < pathTemplate.size(); ++i)
            pathTemplate[i] = letters[random() % (sizeof letters - 1)];
        const HANDLE file =
            ::CreateFileW(widePath(pathTemplate).c_str(), access, share, nullptr, CREATE_NEW, flags, nullptr);
        // CREATE_NEW makes the check and the creation one step. Only a taken name is worth another
        // try; other errors return at once with the last error left for descriptorOf.
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS)
            return file;
    }
    return INVALID_HANDLE_VALUE;
}

} // namespace

// On success `pathTemplate` holds the name of the file created.
int createUniqueFile(std::string& pathTemplate, bool othersMayWrite) noexcept
{
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (othersMayWrite ? FILE_SHARE_WRITE : 0);
    return descriptorOf(
        createAtNewName(pathTemplate, GENERIC_READ | GENERIC_WRITE | DELETE, share, FILE_ATTRIBUTE_NORMAL), false);
}

std::string temporaryFolder()
{
    wchar_t folder[MAX_PATH + 1];
    const DWORD length = ::GetTempPathW(MAX_PATH + 1, folder);
    // A result above MAX_PATH is the size needed, not a length written, so the buffer cannot be
    // used.
    if (length == 0 || length > MAX_PATH)
        return ".";
    std::wstring name(folder, length);
    // Stops at three characters to keep a root such as "C:\" whole, while "C:\Temp\" becomes
    // "C:\Temp".
    while (name.size() > 3 && (name.back() == L'\\' || name.back() == L'/'))
        name.pop_back();
    return utf8Of(name);
}

// The file shares nothing and disappears when its descriptor is closed, so the name is not handed
// back.
int createScratchFile(const std::string& folder) noexcept
{
    std::string name = folder + "\\tess-rows-XXXXXX";
    return descriptorOf(createAtNewName(name, GENERIC_READ | GENERIC_WRITE | DELETE, 0,
                                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE),
                        false);
}

namespace {

// Pipes and character devices return early with only `kind` set, as they have no file information
// to ask for.
int describe(HANDLE file, FileFacts& facts) noexcept
{
    facts = FileFacts{};
    const DWORD type = ::GetFileType(file);
    if (type == FILE_TYPE_PIPE) {
        facts.kind = "a named pipe (FIFO)";
        return 0;
    }
    if (type == FILE_TYPE_CHAR) {
        facts.kind = "a character device";
        return 0;
    }
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(file, &info))
        return lastErrno();
    // Tested before the folder attribute, because a link to a folder carries both.
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        facts.kind = "a symbolic link";
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        facts.kind = "a folder";
    facts.regular = facts.kind.empty();
    facts.mode = (info.dwFileAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
    facts.names = info.nNumberOfLinks;
    facts.device = info.dwVolumeSerialNumber;
    // Both halves form one number: high 1 and low 5 give 0x100000005. It identifies a file only
    // together with `device`.
    facts.identity = (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    return 0;
}

} // namespace

int sizeOf(int fd, std::uint64_t& size) noexcept
{
    LARGE_INTEGER length{};
    if (!::GetFileSizeEx(handleOf(fd), &length))
        return lastErrno();
    size = static_cast<std::uint64_t>(length.QuadPart);
    return 0;
}

int factsOf(int fd, FileFacts& facts) noexcept
{
    return describe(handleOf(fd), facts);
}

int factsAt(const std::string& path, bool followLinks, FileFacts& facts) noexcept
{
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const HANDLE file =
        ::CreateFileW(widePath(path).c_str(), FILE_READ_ATTRIBUTES,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return lastErrno();
    const int err = describe(file, facts);
    ::CloseHandle(file);
    return err;
}

int openFile(const std::string& path, const OpenFlags& how, unsigned) noexcept
{
    DWORD access = how.read ? GENERIC_READ : 0;
    // Append access without general write access makes the system put each write at the end of the
    // file.
    if (how.write)
        access |= how.append ? FILE_APPEND_DATA | SYNCHRONIZE : GENERIC_WRITE;
    // `exclusive` counts only together with `create`.
    const DWORD disposition = !how.create ? OPEN_EXISTING : how.exclusive ? CREATE_NEW : OPEN_ALWAYS;
    // Without FILE_SHARE_WRITE this open also fails if another handle already has the file open
    // for writing; errnoOf turns that into EWOULDBLOCK.
    const DWORD share = FILE_SHARE_READ | FILE_SHARE_DELETE | (how.othersMayWrite ? FILE_SHARE_WRITE : 0);
    const DWORD flags = FILE_ATTRIBUTE_NORMAL | (how.followLinks ? 0 : FILE_FLAG_OPEN_REPARSE_POINT);
    const std::wstring name = widePath(path);
    const HANDLE file = ::CreateFileW(name.c_str(), access, share, nullptr, disposition, flags, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        // Read before GetFileAttributesW, which may replace it.
        const DWORD error = ::GetLastError();
        const DWORD attributes = ::GetFileAttributesW(name.c_str());
        // A folder, as Linux names it.
        errno = error == ERROR_ACCESS_DENIED && attributes != INVALID_FILE_ATTRIBUTES &&
                        (attributes & FILE_ATTRIBUTE_DIRECTORY)
                    ? EISDIR
                    : errnoOf(error);
        return -1;
    }
    // The flag opens a link itself instead of refusing it, so the link is detected here and
    // reported as ELOOP, like O_NOFOLLOW on Linux.
    if (!how.followLinks) {
        BY_HANDLE_FILE_INFORMATION info{};
        if (::GetFileInformationByHandle(file, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)) {
            ::CloseHandle(file);
            errno = ELOOP;
            return -1;
        }
    }
    return descriptorOf(file, how.append);
}

} // namespace tess::os
