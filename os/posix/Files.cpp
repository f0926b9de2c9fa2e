/*
 * Does the file work through Linux system calls and turns each result into what callers expect: a
 * count or descriptor with -1 and errno on failure, or a plain 0 or errno value. Nothing is kept
 * between calls; the descriptor or path passed in carries it all. Copying, locking, scratch files
 * and opening take extra steps to hide differences between file systems and kinds of file.
 * Descriptors opened here are close-on-exec, so a program started later does not inherit them.
 */
#include "os/Files.h"

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess::os {

std::int64_t writeSome(int fd, const char* data, std::size_t size) noexcept
{
    return ::write(fd, data, size);
}

std::int64_t readSome(int fd, char* into, std::size_t size) noexcept
{
    return ::read(fd, into, size);
}

std::int64_t readSomeAt(int fd, char* into, std::size_t size, std::uint64_t offset) noexcept
{
    return ::pread(fd, into, size, static_cast<off_t>(offset));
}

int closeFile(int fd) noexcept
{
    return ::close(fd) == 0 ? 0 : errno;
}

int syncFile(int fd) noexcept
{
    return ::fsync(fd) == 0 ? 0 : errno;
}

int syncFolder(const std::string& folder) noexcept
{
    // An empty name stands for the working folder; open itself would refuse it with ENOENT.
    const int fd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errno;
    // errno is read before the close, which could overwrite it.
    const int err = ::fsync(fd) == 0 ? 0 : errno;
    ::close(fd);
    return err;
}

namespace {

int writeAll(int fd, const char* data, std::size_t size) noexcept
{
    // write may take only part of the data, so the loop goes on with the rest.
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return 0;
}

} // namespace

int copyRange(int from, std::uint64_t offset, int to, std::uint64_t length) noexcept
{
    auto in = static_cast<off_t>(offset);
    while (length > 0) {
        // The kernel advances `in` through the pointer, and the null offset makes it use and move
        // the file position of `to`. The buffered path below leaves both in the same state, so the
        // two can alternate within one copy.
        const ssize_t n = ::copy_file_range(from, &in, to, nullptr, static_cast<std::size_t>(length), 0);
        if (n > 0) {
            length -= static_cast<std::uint64_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n == 0)
            return EIO; // the file ended before
        // These errors mean that the kernel cannot copy between this pair of files; another one is
        // a real failure and ends the copy.
        if (errno != EXDEV && errno != ENOSYS && errno != EINVAL && errno != EOPNOTSUPP)
            return errno;
        // Across file systems, or where the kernel cannot: through a buffer.
        char block[1 << 16];
        // At most 64 KiB a turn: 100000 bytes go as 65536 and then 34464, with the kernel copy
        // tried again in between.
        const ssize_t got = ::pread(from, block, length < sizeof block ? length : sizeof block, in);
        if (got <= 0)
            return got == 0 ? EIO : errno;
        if (const int err = writeAll(to, block, static_cast<std::size_t>(got)))
            return err;
        in += got;
        length -= static_cast<std::uint64_t>(got);
    }
    return 0;
}

int cutFile(int fd, std::uint64_t size) noexcept
{
    const auto at = static_cast<off_t>(size);
    // ftruncate leaves the file position alone; without the lseek a later write could start beyond
    // the new end and leave a gap of zeros.
    if (::ftruncate(fd, at) != 0 || ::lseek(fd, at, SEEK_SET) != at)
        return errno;
    return 0;
}

int tryLockFile(int fd, Lock kind, LockName name) noexcept
{
    if (name == LockName::Main)
        return ::flock(fd, (kind == Lock::Shared ? LOCK_SH : LOCK_EX) | LOCK_NB) == 0 ? 0 : errno;
    // l_len stays 0, which covers the file however far it grows, and l_pid stays 0, as F_OFD_SETLK
    // demands. A shared lock needs `fd` open for reading, an exclusive one for writing.
    struct flock whole = {};
    whole.l_type = kind == Lock::Shared ? F_RDLCK : F_WRLCK;
    whole.l_whence = SEEK_SET;
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0)
        return 0;
    return errno == EACCES || errno == EAGAIN ? EWOULDBLOCK : errno;
}

unsigned newFileMode(unsigned wanted) noexcept
{
    // The mask can be read only by setting it, so it is put back at once. With a mask of 022, a
    // wanted 0666 gives 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    return wanted & ~mask;
}

int setFileMode(int fd, unsigned mode) noexcept
{
    return ::fchmod(fd, mode & 07777) == 0 ? 0 : errno;
}

int replaceFile(const std::string& from, const std::string& to, int&) noexcept
{
    // An open descriptor on the old file does not hinder rename and stays valid, so the caller's
    // one is left alone.
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int renameWithoutReplacing(const std::string& from, const std::string& to) noexcept
{
    // link fails with EEXIST when `to` is taken, where rename would replace it. Both names must be
    // on one file system (EXDEV otherwise), and for a moment both lead to the file.
    if (::link(from.c_str(), to.c_str()) != 0)
        return errno;
    ::unlink(from.c_str());
    return 0;
}

int removeFile(const std::string& path) noexcept
{
    return ::unlink(path.c_str()) == 0 ? 0 : errno;
}

int makeFolder(const std::string& path) noexcept
{
    return ::mkdir(path.c_str(), 0777) == 0 || errno == EEXIST ? 0 : errno;
}

int createUniqueFile(std::string& pathTemplate, bool) noexcept
{
    // mkostemp writes the chosen name into the caller's string, which is how the caller learns it.
    return ::mkostemp(pathTemplate.data(), O_CLOEXEC);
}

std::string temporaryFolder()
{
    const char* folder = std::getenv("TMPDIR");
    return folder && *folder ? folder : "/tmp";
}

int createScratchFile(const std::string& folder) noexcept
{
    // O_TMPFILE makes a file that never has a name, so there is none to remove.
    int fd = ::open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd >= 0)
        return fd;
    // A file system without O_TMPFILE: a named file, removed at once.
    std::string name = folder + "/tess-rows.XXXXXX";
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0)
        ::unlink(name.c_str());
    return fd;
}

namespace {

// What a file of this mode is, in words; "" for a regular file.
std::string kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return "a folder";
    if (S_ISFIFO(mode))
        return "a named pipe (FIFO)";
    if (S_ISCHR(mode))
        return "a character device";
    if (S_ISBLK(mode))
        return "a block device";
    if (S_ISSOCK(mode))
        return "a socket";
    if (S_ISLNK(mode))
        return "a symbolic link";
    return "no regular file";
}

void describe(const struct stat& info, FileFacts& facts)
{
    facts.regular = S_ISREG(info.st_mode);
    facts.kind = kindOf(info.st_mode);
    facts.mode = info.st_mode & 07777;
    facts.names = info.st_nlink;
    facts.device = info.st_dev;
    facts.identity = info.st_ino;
}

} // namespace

int sizeOf(int fd, std::uint64_t& size) noexcept
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    size = static_cast<std::uint64_t>(info.st_size);
    return 0;
}

int factsOf(int fd, FileFacts& facts) noexcept
{
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        return errno;
    describe(info, facts);
    return 0;
}

int factsAt(const std::string& path, bool followLinks, FileFacts& facts) noexcept
{
    struct stat info {};
    if ((followLinks ? ::stat(path.c_str(), &info) : ::lstat(path.c_str(), &info)) != 0)
        return errno;
    describe(info, facts);
    return 0;
}

int openFile(const std::string& path, const OpenFlags& how, unsigned mode) noexcept
{
    int flags = how.read && how.write ? O_RDWR : how.write ? O_WRONLY : O_RDONLY;
    if (how.create)
        flags |= O_CREAT | (how.exclusive ? O_EXCL : 0);
    if (how.append)
        flags |= O_APPEND;
    if (!how.followLinks)
        flags |= O_NOFOLLOW;
    // O_NONBLOCK: opening a named pipe would wait for its other end, and a device may wait too.
    const int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, static_cast<mode_t>(mode));
    if (fd < 0)
        return fd;
    // A regular file's reads and writes block again as usual.
    struct stat info {};
    // F_SETFL sets the status flags as a whole, so the current ones are read first; otherwise
    // O_APPEND would be lost.
    if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
        const int status = ::fcntl(fd, F_GETFL);
        if (status != -1)
            ::fcntl(fd, F_SETFL, status & ~O_NONBLOCK);
    }
    return fd;
}

} // namespace tess::os
