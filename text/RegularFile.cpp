#include "text/RegularFile.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace tess {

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

} // namespace

std::string RegularFile::why() const
{
    if (notRegular == "a symbolic link")
        return "it is a symbolic link, which the tool does not follow here";
    if (!notRegular.empty())
        return "it is " + notRegular + ", not a regular file";
    return std::strerror(error);
}

RegularFile openRegularFile(const std::string& path, int flags, Links links, mode_t mode)
{
    const int nofollow = links == Links::Refuse ? O_NOFOLLOW : 0;
    RegularFile opened;
    // O_NONBLOCK: opening a named pipe would wait for its other end, and a device may wait too.
    opened.file.reset(::open(path.c_str(), flags | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | nofollow, mode));
    struct stat info {};
    if (!opened.file) {
        opened.error = errno;
        // A link refused (ELOOP), a pipe without a reader (ENXIO), a folder (EISDIR): named by what it is.
        const int found = links == Links::Refuse ? ::lstat(path.c_str(), &info) : ::stat(path.c_str(), &info);
        if (found == 0)
            opened.notRegular = kindOf(info.st_mode);
        return opened;
    }
    if (::fstat(opened.file.get(), &info) != 0) {
        opened.error = errno;
        opened.file.reset();
        return opened;
    }
    opened.mode = info.st_mode;
    opened.names = info.st_nlink;
    opened.notRegular = kindOf(info.st_mode);
    if (!opened.notRegular.empty()) {
        opened.error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        opened.file.reset();
        return opened;
    }
    const int status = ::fcntl(opened.file.get(), F_GETFL);
    if (status != -1)
        ::fcntl(opened.file.get(), F_SETFL, status & ~O_NONBLOCK);
    return opened;
}

} // namespace tess
