#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace tess {

// Owns one open file descriptor and closes it once; -1 means none.
class FileDescriptor {
public:
    FileDescriptor() = default;
    explicit FileDescriptor(int fd) noexcept : m_fd(fd) {}
    ~FileDescriptor() { reset(); }
    FileDescriptor(FileDescriptor&& other) noexcept : m_fd(other.release()) {}
    FileDescriptor& operator=(FileDescriptor&& other) noexcept
    {
        reset(other.release());
        return *this;
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;

    int get() const { return m_fd; }
    explicit operator bool() const { return m_fd >= 0; }
    int release() noexcept { return std::exchange(m_fd, -1); }
    // Closes the descriptor held, if any, without looking at the outcome, and holds `fd` instead.
    void reset(int fd = -1) noexcept;
    // Closes the descriptor now; 0, or the errno of a failing close, which a writer must report.
    int close() noexcept;
    // Reads `into.size()` bytes from `offset` on into `into`; 0, or the errno of the failing read (EIO
    // when the file ends before).
    int readAt(std::string& into, std::uint64_t offset) const noexcept;

private:
    int m_fd = -1;
};

// Writes all of `bytes` to `fd`, again after an interrupted or short write; 0, or the errno of the
// failing write.
int writeAll(int fd, std::string_view bytes) noexcept;

} // namespace tess
