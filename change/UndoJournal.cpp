/*
 * Keeps a run's undo statements in one file while the run goes on. add() only buffers a statement
 * and notes its offset, handOver() writes the buffer out, and discardFrom() cuts both back after a
 * rollback. Until the end the statements stand in the order of the changes, behind a guard;
 * finish() copies them in reverse into a temporary file and renames that over the journal. The
 * offsets in m_starts, with m_size and m_written, tie these steps together.
 */
#include "change/UndoJournal.h"

#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tess {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err)
{
    throw FileError(what + " " + path + ": " + std::strerror(err));
}

} // namespace

UndoJournal::UndoJournal(const std::string& folder, const Header& header) : m_folder(folder)
{
    const std::string undoFolder = folder + "/undo";
    if (::mkdir(undoFolder.c_str(), 0777) != 0 && errno != EEXIST)
        fail("Cannot create the undo folder", "undo", errno);
    const std::time_t now = std::time(nullptr);
    const std::string base = "undo/" + header.operation + "-" + LocalTimeText(now, "%Y%m%d-%H%M%S");
    for (int attempt = 1; !m_file; ++attempt) {
        m_path = base;
        if (attempt > 1)
            m_path.append("-").append(std::to_string(attempt));
        m_path += ".sql";
        // O_EXCL refuses a name already taken, so runs started within the same second get
        // NAME.sql, NAME-2.sql and so on. The file is opened for reading too, since
        // writeFinished() reads the statements back from it.
        m_file.reset(::open((folder + "/" + m_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
        if (!m_file && (errno != EEXIST || attempt == 1000))
            fail("Cannot create the undo journal", m_path, errno);
    }
    // A line break in a value would end its comment line and make the rest a statement.
    const std::string database = OneLine(header.database, '?');
    m_header = std::string(firstLine) + "\n-- Database: " + database + "\n-- Agency: " + OneLine(header.agency, '?') +
               "\n-- Operation: " + header.operation + "\n-- FIX ITEMS: " + (header.fix ? "yes" : "no") +
               "\n-- Started: " + LocalTimeText(now, "%Y-%m-%d %H:%M:%S") + "\n-- Program: Tessarine Utilities " +
               TESS_VERSION + "\n-- Apply with: mariadb " + database + " < " + m_path +
               "\n--   or: tessarine-run undo " + m_path +
               "\n-- Each statement puts back one row the run changed, addressed by the values the row holds"
               "\n-- after the change (hex literals: the same under every character set and sql_mode), the last"
               "\n-- change first. A change that was journaled but never made matches no row and changes nothing.\n";
    const std::string unfinished = m_header + unfinishedGuard + "\n";
    writeAll(m_file.get(), unfinished);
    // Both sizes start past the header and guard, so the offsets in m_starts are true file
    // positions.
    m_size = m_written = unfinished.size();
}

UndoJournal::~UndoJournal()
{
    try {
        finish();
    } catch (...) {
        // The unfinished journal stays: `tessarine-run undo` applies it.
    }
}

void UndoJournal::writeAll(int fd, std::string_view bytes) const
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail("Cannot write the undo journal", m_path, errno);
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
}

void UndoJournal::add(const std::string& statement)
{
    // With m_size at 500, a statement of 40 characters starts at 500 and the next one at 541, the
    // line break included.
    m_starts.push_back(m_size);
    m_pending += statement;
    m_pending += '\n';
    m_size += statement.size() + 1;
}

void UndoJournal::handOver()
{
    if (m_pending.empty())
        return;
    try {
        writeAll(m_file.get(), m_pending);
    } catch (...) {
        // Nothing half-written stays behind for finish() to read back.
        if (::ftruncate(m_file.get(), static_cast<off_t>(m_written)) == 0)
            ::lseek(m_file.get(), static_cast<off_t>(m_written), SEEK_SET);
        // m_written and m_pending are unchanged, so finish() still treats these statements as
        // never handed over.
        throw;
    }
    m_written = m_size;
    m_pending.clear();
}

void UndoJournal::discardFrom(std::size_t count)
{
    if (count >= m_starts.size())
        return;
    const std::uint64_t size = m_starts[count];
    // The cut falls in the part not yet written: with m_written 900 and size 1000, the first 100
    // pending bytes stay.
    if (size >= m_written) {
        m_pending.resize(static_cast<std::size_t>(size - m_written));
    } else {
        // The next statement is written where the dropped ones began, not after a hole.
        if (::ftruncate(m_file.get(), static_cast<off_t>(size)) != 0 ||
            ::lseek(m_file.get(), static_cast<off_t>(size), SEEK_SET) < 0)
            fail("Cannot write the undo journal", m_path, errno);
        m_pending.clear();
        m_written = size;
    }
    m_starts.resize(count);
    m_size = size;
}

void UndoJournal::finish()
{
    if (m_finished || !m_file)
        return;
    // Set before the work, so a failure here is not tried again by the destructor; the unfinished
    // file then stays in place.
    m_finished = true;
    // Offsets ascend, so a start at or past m_written belongs to a statement still pending: with
    // starts 500 and 541 and m_written 541, only the first is kept.
    m_starts.erase(std::lower_bound(m_starts.begin(), m_starts.end(), m_written), m_starts.end());
    m_pending.clear();
    m_size = m_written;
    const std::string finishedPath = m_folder + "/" + m_path;
    const std::string temporary = finishedPath + ".tmp";
    try {
        writeFinished(temporary);
        if (::rename(temporary.c_str(), finishedPath.c_str()) != 0)
            fail("Cannot write the undo journal", m_path, errno);
    } catch (...) {
        ::unlink(temporary.c_str());
        throw;
    }
    m_file.reset();
}

void UndoJournal::writeFinished(const std::string& temporary) const
{
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
    if (!out)
        fail("Cannot write the undo journal", m_path + ".tmp", errno);
    std::string buffer = m_header + "-- Changes: " + std::to_string(m_starts.size()) + "\n";
    // The statements last first, read back from the end of the unfinished file a block at a time.
    constexpr std::uint64_t window = 1 << 20;
    std::string block;
    std::uint64_t blockStart = m_size;
    for (std::size_t i = m_starts.size(); i-- > 0;) {
        const std::uint64_t start = m_starts[i];
        const std::uint64_t end = i + 1 < m_starts.size() ? m_starts[i + 1] : m_size;
        if (start < blockStart) {
            // The block ends with this statement and reaches back up to 1 MiB, so earlier ones
            // come from memory: with end 3000000 it starts at 1951424. A statement longer than
            // that is read whole from its own start.
            blockStart = std::min(start, end >= window ? end - window : 0);
            block.resize(end - blockStart);
            readAt(block, blockStart);
        }
        buffer.append(block, start - blockStart, end - start);
        if (buffer.size() >= (1u << 16)) {
            writeAll(out.get(), buffer);
            buffer.clear();
        }
    }
    writeAll(out.get(), buffer);
    // The bytes must be on disk before finish() renames this file over the journal, or a crash
    // could leave the name on incomplete contents.
    if (::fsync(out.get()) != 0)
        fail("Cannot write the undo journal", m_path, errno);
    if (const int err = out.close())
        fail("Cannot write the undo journal", m_path, err);
}

void UndoJournal::readAt(std::string& into, std::uint64_t offset) const
{
    if (const int err = m_file.readAt(into, offset))
        fail("Cannot read back the undo journal", m_path, err);
}

} // namespace tess
