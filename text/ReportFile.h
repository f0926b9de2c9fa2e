#pragma once

#include "text/FileDescriptor.h"
#include "text/TextConverter.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// A plain-text report in the working folder: single-byte text in the code page, CR LF after
// every line, an 8 KiB buffer. A failure is remembered with its operating-system code and
// raised as IoError at the next check (after create, each end of line, flush and close). After a
// failed write nothing more goes to the file, and close raises the failure again: the file lacks lines.
class ReportFile {
public:
    // Large enough that a report of many rows costs few system calls (a 128-byte buffer made
    // write() the biggest cost of a long Clean Paths run), small enough that little waits unwritten.
    static constexpr std::size_t bufferSize = 8192;

    explicit ReportFile(std::string codeSet);
    // Releases the file as closeAfterFailure does.
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    void create(const std::string& fileName);
    void write(std::string_view bytes);
    void writeWide(std::u16string_view text);
    void writeChar(char16_t c);
    void writeInt(std::int32_t value, int width = 0);
    void endLine();
    // A whole line of single-byte text, then the end of line.
    void writeLine(std::string_view bytes)
    {
        write(bytes);
        endLine();
    }
    // The operation's flush, before a statement of its own: the flush gate first (see setFlushGate),
    // then everything written so far to the operating system; a failure raises here.
    void flush();
    // Hands everything written so far to the operating system, gate or no gate: before a statement that
    // changes data, so that the lines describing the change are in the file first.
    void handOver();
    void close();
    bool isOpen() const { return static_cast<bool>(m_file); }

    // Consulted by flush() before the lines go out: whoever runs the operation settles there what the
    // lines must follow. When it raises, the lines written since the last hand-over stay out of the
    // file: they tell of what will not happen now.
    void setFlushGate(std::function<void()> gate) { m_flushGate = std::move(gate); }

    // Bytes written so far, waiting or handed to the file: where the next line starts.
    std::uint64_t size() const { return m_written + m_used; }
    // Bytes handed to the file so far.
    std::uint64_t handedOver() const { return m_written; }

    // Lines that belong before others already in the file: `lines` (whole lines, each ending in CR
    // LF) go in at `offset`, a line end handed over already. Lines that all go at the end of what was
    // handed over are appended; otherwise the file is written anew beside itself and renamed into its
    // place, so that at every instant the file holds either all the lines it held or all of these
    // too, never fewer. Raises IoError when it cannot (the file keeps its lines).
    struct Insertion {
        std::uint64_t offset;
        std::string lines;
    };
    void insert(std::vector<Insertion> insertions);
    // Takes back everything after `offset`, a line end: only for lines of changes that were not saved
    // (a transaction rolled back). A failure is raised at the next check.
    void cutBackTo(std::uint64_t offset);

    // Ends the file of a run that did not complete, without raising: the complete lines go to the file,
    // a partly written line is cut off, also when it was partly handed over already, and `lastLine`
    // (unless empty) follows them as a line of its own. After a failed write nothing is added.
    void closeAfterFailure(std::string_view lastLine = {}) noexcept;

private:
    void writeOut();
    void dropUnhanded() noexcept;
    void appendAtHandOver(const std::string& lines);
    void replaceWith(const std::vector<Insertion>& insertions);
    void markLineEnd();
    void cutToWholeLines();
    void check();
    void fail(int code);

    std::string m_codeSet;
    std::string m_path; // as created: the name the file is replaced at
    std::function<void()> m_flushGate;
    bool m_keepsAscii;
    std::unique_ptr<TextConverter> m_fromWide; // made on first use, then kept: opening one is costly
    FileDescriptor m_file;
    int m_pendingError = 0;
    std::array<char, bufferSize> m_buffer{};
    std::size_t m_used = 0;
    std::uint64_t m_written = 0;   // bytes handed to the file so far
    std::uint64_t m_completed = 0; // bytes up to the end of the last complete line, written or waiting
    std::uint64_t m_kept = 0;      // bytes up to the end of the last line handed to the file whole
    // Where each line waiting in the buffer ends, counted from the start of the file. Counted, not
    // searched for: a stored value may hold a line feed of its own.
    std::vector<std::uint64_t> m_lineEnds;
    int m_brokenCode = 0; // the code of the write that failed; nothing is written after it
};

} // namespace tess
