#include "text/FileDescriptor.h"

#include <cerrno>
#include <unistd.h>

namespace tess {

void FileDescriptor::reset(int fd) noexcept
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = fd;
}

int FileDescriptor::close() noexcept
{
    const int fd = release();
    if (fd >= 0 && ::close(fd) != 0)
        return errno;
    return 0;
}

} // namespace tess
