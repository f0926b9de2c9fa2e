#include "text/ReportFile.h"

#include "text/Error.h"
#include "text/OsError.h"

#include <algorithm>
#include <cerrno>
#include <exception>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess {

ReportFile::ReportFile(std::string codeSet) : m_codeSet(std::move(codeSet)), m_keepsAscii(keepsAscii(m_codeSet)) {}

ReportFile::~ReportFile()
{
    closeAfterFailure();
}

void ReportFile::closeAfterFailure(std::string_view lastLine) noexcept
{
    if (!m_file)
        return;
    // The complete lines still waiting go out; a partly written line stays behind.
    m_used = m_brokenCode == 0 && m_completed > m_written ? static_cast<std::size_t>(m_completed - m_written) : 0;
    writeOut();
    cutToWholeLines();
    // Not after a failed write, whose file takes nothing more.
    if (!lastLine.empty() && m_brokenCode == 0) {
        write(lastLine);
        write("\r\n");
        markLineEnd();
        writeOut();
        cutToWholeLines();
    }
    // Closing the descriptor also releases the lock.
    m_file.reset();
    m_pendingError = 0;
}

void ReportFile::cutToWholeLines()
{
    if (m_written == m_kept)
        return;
    // A device such as /dev/full cannot be cut; nothing more is written to it.
    if (::ftruncate(m_file.get(), static_cast<off_t>(m_kept)) != 0 ||
        ::lseek(m_file.get(), static_cast<off_t>(m_kept), SEEK_SET) != static_cast<off_t>(m_kept)) {
        if (m_brokenCode == 0)
            m_brokenCode = osErrorCode(errno);
        return;
    }
    m_written = m_kept;
}

void ReportFile::fail(int code)
{
    if (m_pendingError == 0)
        m_pendingError = code;
}

void ReportFile::check()
{
    if (m_pendingError != 0) {
        const int code = m_pendingError;
        m_pendingError = 0;
        throw IoError(code);
    }
}

void ReportFile::create(const std::string& fileName)
{
    m_file.reset();
    m_used = 0;
    m_written = 0;
    m_completed = 0;
    m_kept = 0;
    m_lineEnds.clear();
    m_brokenCode = 0;
    m_pendingError = 0;
    // Open without truncating: a file another writer holds must stay as it is. Readable, so that
    // lines already handed over can be read back (readBack).
    FileDescriptor file(::open(fileName.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file && errno == EACCES)
        file.reset(::open(fileName.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY, 0666));
    if (!file) {
        fail(osErrorCode(errno));
        check();
    }
    struct stat info {};
    const bool regular = ::fstat(file.get(), &info) == 0 && S_ISREG(info.st_mode);
    if (regular && (info.st_mode & 0222) == 0) {
        fail(osError::accessDenied); // a file nobody may write counts as read-only, also for root
        check();
    }
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) {
        fail(osErrorCode(errno));
        check();
    }
    if (regular && ::ftruncate(file.get(), 0) != 0) {
        fail(osErrorCode(errno));
        check();
    }
    m_file = std::move(file);
}

void ReportFile::writeOut()
{
    std::size_t done = 0;
    if (m_brokenCode != 0 && m_used > 0)
        fail(m_brokenCode); // the bytes are dropped: a file with a gap would lie
    while (m_brokenCode == 0 && done < m_used) {
        if (!m_file) {
            m_brokenCode = osError::fileNotOpen;
            fail(m_brokenCode);
            break;
        }
        const ssize_t n = ::write(m_file.get(), m_buffer.data() + done, m_used - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            m_brokenCode = osErrorCode(errno);
            fail(m_brokenCode);
            break;
        }
        done += static_cast<std::size_t>(n);
    }
    m_written += done;
    // A write cut short leaves the lines that ended within what it wrote.
    for (const std::uint64_t end : m_lineEnds)
        if (end <= m_written)
            m_kept = end;
    m_lineEnds.clear();
    m_used = 0;
}

void ReportFile::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const std::size_t room = m_buffer.size() - m_used;
        const std::size_t take = bytes.size() < room ? bytes.size() : room;
        bytes.copy(m_buffer.data() + m_used, take);
        m_used += take;
        bytes.remove_prefix(take);
        if (m_used == m_buffer.size())
            writeOut();
    }
}

std::string ReportFile::readBack(std::uint64_t offset)
{
    flush();
    if (offset > m_written)
        throw Error("A report cannot read back bytes it has not written");
    std::string bytes(static_cast<std::size_t>(m_written - offset), '\0');
    if (const int err = m_file.readAt(bytes, offset)) {
        fail(err == EIO ? osError::readBeyondEnd : osErrorCode(err));
        check();
    }
    return bytes;
}

void ReportFile::cutBackTo(std::uint64_t offset)
{
    if (offset >= m_written) {
        // Still in the buffer.
        m_used = static_cast<std::size_t>(std::min<std::uint64_t>(offset - m_written, m_used));
        std::erase_if(m_lineEnds, [offset](std::uint64_t end) { return end > offset; });
        m_completed = std::min(m_completed, offset);
        return;
    }
    m_used = 0;
    m_lineEnds.clear();
    if (m_brokenCode != 0)
        return; // the file takes nothing more
    m_kept = offset;
    cutToWholeLines();
    m_completed = m_written;
    if (m_brokenCode != 0)
        fail(m_brokenCode);
}

void ReportFile::writeWide(std::u16string_view text)
{
    if (text.empty())
        return;
    if (!m_fromWide)
        m_fromWide = std::make_unique<TextConverter>(nativeUtf16(), m_codeSet, TextConverter::Substitute::BestFit);
    write(m_fromWide
              ->convert(std::string_view(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(char16_t)))
              .text);
}

void ReportFile::writeChar(char16_t c)
{
    // The separators the operations write are ASCII; they need no trip through iconv.
    if (c < 0x80 && m_keepsAscii) {
        const char byte = static_cast<char>(c);
        write(std::string_view(&byte, 1));
        return;
    }
    writeWide(std::u16string_view(&c, 1));
}

void ReportFile::writeInt(std::int32_t value, int width)
{
    const std::string digits = std::to_string(value);
    if (width > 0 && static_cast<std::size_t>(width) > digits.size())
        write(std::string(static_cast<std::size_t>(width) - digits.size(), ' '));
    write(digits);
}

void ReportFile::endLine()
{
    write("\r\n");
    markLineEnd();
    check();
}

void ReportFile::writeLines(std::string_view bytes)
{
    write(bytes);
    markLineEnd();
}

void ReportFile::markLineEnd()
{
    m_completed = m_written + m_used;
    if (m_used > 0)
        m_lineEnds.push_back(m_completed);
    else if (m_brokenCode == 0)
        m_kept = m_completed; // the line end filled the buffer and went out with it
}

void ReportFile::flush()
{
    writeOut();
    check();
}

void ReportFile::close()
{
    writeOut();
    if (m_brokenCode != 0) {
        fail(m_brokenCode);
        if (m_file)
            cutToWholeLines();
    }
    if (const int err = m_file.close())
        fail(osErrorCode(err));
    check();
}

} // namespace tess
