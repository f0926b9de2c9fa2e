/*
 * Turns partial and interrupted system calls into whole transfers that report 0 or an errno value,
 * and closes descriptors.
 */
#include "text/FileDescriptor.h"

#include "os/Files.h"

#include <cerrno>

namespace tess {

int writeAll(int fd, std::string_view bytes) noexcept
{
    while (!bytes.empty()) {
        const std::int64_t n = os::writeSome(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return errno;
        // After a short write the loop goes on with the rest: 4 of 10 bytes taken leaves 6.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return 0;
}

void FileDescriptor::reset(int fd) noexcept
{
    if (m_fd >= 0)
        os::closeFile(m_fd);
    m_fd = fd;
}

int FileDescriptor::readAt(std::string& into, std::uint64_t offset) const noexcept
{
    std::size_t done = 0;
    while (done < into.size()) {
        const std::int64_t n = os::readSomeAt(m_fd, into.data() + done, into.size() - done, offset + done);
        if (n < 0 && errno == EINTR)
            continue;
        // End of file before the buffer is full is EIO, so 0 means every byte was read.
        if (n <= 0)
            return n < 0 ? errno : EIO;
        done += static_cast<std::size_t>(n);
    }
    return 0;
}

int FileDescriptor::close() noexcept
{
    const int fd = release();
    return fd >= 0 ? os::closeFile(fd) : 0;
}

} // namespace tess
