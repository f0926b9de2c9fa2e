#include "text/ReportFile.h"

#include "text/Error.h"
#include "text/OsError.h"
#include "text/RegularFile.h"

#include "os/Files.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <filesystem>

namespace tess {

namespace {

// A name beside `path`, in its folder, for a file that is renamed into its place once written.
std::string besideTemplate(const std::string& path)
{
    const std::filesystem::path name(path);
    return (name.parent_path() / ("." + name.filename().string() + ".XXXXXX")).string();
}

// Gives the file written at `temporary` (beside `path`) the name `path`, locked first: nobody else may
// write it the moment it carries the name. `err` is the errno of a step before, 0 for none; where any
// step failed the temporary goes and the name keeps its file. Gives back that errno, or 0.
// `held` is the caller's own descriptor of the file at `path`, which may have to be closed first (see
// os::replaceFile).
int putInPlace(const std::string& temporary, const std::string& path, const FileDescriptor& out, int err,
               FileDescriptor& held)
{
    if (err == 0)
        err = os::tryLockFile(out.get(), os::Lock::Exclusive);
    if (err == 0) {
        int heldAtPath = held.get();
        err = os::replaceFile(temporary, path, heldAtPath);
        if (heldAtPath < 0)
            held.release();
    }
    if (err != 0)
        os::removeFile(temporary);
    return err;
}

// Puts an empty file of `mode` in the place of `path`, locked before it carries the name, and holds it in
// `into`; 0, or the errno of the step that failed (the name then keeps its file).
int replaceByEmptyFile(const std::string& path, unsigned mode, FileDescriptor& into)
{
    std::string temporary = besideTemplate(path);
    FileDescriptor out(os::createUniqueFile(temporary, false));
    if (!out)
        return errno;
    const int err = putInPlace(temporary, path, out, os::setFileMode(out.get(), mode), into);
    if (err == 0)
        into = std::move(out);
    return err;
}

} // namespace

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
    // A file that cannot be cut takes nothing more.
    if (const int err = os::cutFile(m_file.get(), m_kept)) {
        if (m_brokenCode == 0)
            m_brokenCode = osErrorCode(err);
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
    m_path = fileName;
    // Open without truncating: a file another writer holds must stay as it is. Readable, so that
    // lines already handed over can be copied into a file that replaces it (insert). Never through a
    // link standing at the name (it would have the run write over whatever file it leads to), never
    // waiting on a named pipe or a device.
    // Shared with readers only: another program may read the report while it is written, not write it.
    RegularFile opened = openRegularFile(
        fileName, {.read = true, .write = true, .create = true, .othersMayWrite = false}, Links::Refuse);
    if (!opened && opened.error == EACCES)
        opened = openRegularFile(fileName, {.write = true, .create = true, .othersMayWrite = false}, Links::Refuse);
    if (!opened) {
        // A folder keeps the code the message table gives it; anything else that is no file is named.
        if (!opened.notRegular.empty() && opened.error != EISDIR)
            throw FileError("Cannot write the report " + fileName + ": " + opened.why());
        fail(osErrorCode(opened.error));
        check();
    }
    FileDescriptor file = std::move(opened.file);
    if ((opened.mode & 0222) == 0) {
        fail(osError::accessDenied); // a file nobody may write counts as read-only, also for root
        check();
    }
    if (const int err = os::tryLockFile(file.get(), os::Lock::Exclusive)) {
        fail(osErrorCode(err));
        check();
    }
    if (opened.names > 1) {
        // Other names lead to this file too (hard links): emptying it would empty them all. A new file
        // takes this name's place instead, and the other names keep what they hold.
        if (const int err = replaceByEmptyFile(fileName, opened.mode, file)) {
            fail(osErrorCode(err));
            check();
        }
    } else if (const int err = os::cutFile(file.get(), 0)) {
        fail(osErrorCode(err));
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
        const std::int64_t n = os::writeSome(m_file.get(), m_buffer.data() + done, m_used - done);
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

void ReportFile::insert(std::vector<Insertion> insertions)
{
    std::erase_if(insertions, [](const Insertion& insertion) { return insertion.lines.empty(); });
    if (insertions.empty())
        return;
    if (m_brokenCode != 0) {
        fail(m_brokenCode); // the file takes nothing more
        check();
    }
    std::stable_sort(insertions.begin(), insertions.end(),
                     [](const Insertion& a, const Insertion& b) { return a.offset < b.offset; });
    if (insertions.back().offset > m_kept)
        throw Error("A report line can only go in after lines handed over whole");
    std::uint64_t added = 0;
    for (const Insertion& insertion : insertions)
        added += insertion.lines.size();
    if (insertions.front().offset == m_written) {
        for (const Insertion& insertion : insertions)
            appendAtHandOver(insertion.lines);
    } else {
        replaceWith(insertions);
    }
    // What waits in the buffer follows what went in.
    m_written += added;
    m_kept += added;
    m_completed += added;
    for (std::uint64_t& end : m_lineEnds)
        end += added;
}

void ReportFile::appendAtHandOver(const std::string& lines)
{
    std::string_view rest = lines;
    while (!rest.empty()) {
        const std::int64_t n = os::writeSome(m_file.get(), rest.data(), rest.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int code = osErrorCode(errno);
            // A part of a line is no line: the file ends where it ended.
            if (rest.size() < lines.size())
                os::cutFile(m_file.get(), m_written);
            fail(code);
            check();
        }
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
}

void ReportFile::replaceWith(const std::vector<Insertion>& insertions)
{
    // The name must still lead to this very file: the new one takes the name's place.
    os::FileFacts own, named;
    if (os::factsOf(m_file.get(), own) != 0 || os::factsAt(m_path, false, named) != 0 || !named.regular ||
        !own.sameFileAs(named))
        throw FileError("Cannot put lines in their place in the report " + m_path +
                        ": the name no longer leads to the file this run writes");
    std::string temporary = besideTemplate(m_path);
    FileDescriptor out(os::createUniqueFile(temporary, false));
    if (!out) {
        fail(osErrorCode(errno));
        check();
    }
    std::uint64_t from = 0;
    int err = os::setFileMode(out.get(), own.mode);
    for (const Insertion& insertion : insertions) {
        if (err == 0)
            err = os::copyRange(m_file.get(), from, out.get(), insertion.offset - from);
        if (err == 0)
            err = writeAll(out.get(), insertion.lines);
        from = insertion.offset;
    }
    if (err == 0)
        err = os::copyRange(m_file.get(), from, out.get(), m_written - from);
    if ((err = putInPlace(temporary, m_path, out, err, m_file)) != 0) {
        fail(osErrorCode(err));
        check();
    }
    m_file = std::move(out);
}

void ReportFile::dropUnhanded() noexcept
{
    m_used = 0;
    m_lineEnds.clear();
    m_completed = m_kept;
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
    if (!m_flushGate || m_written != m_kept) {
        // (A line partly handed over already cannot wait aside: its start is in the file.)
        if (m_flushGate) {
            try {
                m_flushGate();
            } catch (...) {
                dropUnhanded();
                throw;
            }
        }
        handOver();
        return;
    }
    // The lines written since the last hand-over wait aside while the gate runs: what the gate has
    // written meanwhile comes first, and when it raises they stay out.
    const std::string aside(m_buffer.data(), m_used);
    std::vector<std::uint64_t> ends;
    for (const std::uint64_t end : m_lineEnds)
        ends.push_back(end - m_written);
    const std::uint64_t complete = m_completed - m_written;
    dropUnhanded();
    m_flushGate();
    std::uint64_t from = 0;
    for (const std::uint64_t end : ends) {
        write(std::string_view(aside).substr(from, end - from));
        markLineEnd();
        from = end;
    }
    write(std::string_view(aside).substr(from));
    if (complete > from)
        markLineEnd();
    handOver();
}

void ReportFile::handOver()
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
