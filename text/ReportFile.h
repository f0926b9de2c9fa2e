#pragma once

#include "text/FileDescriptor.h"
#include "text/TextConverter.h"

#include <array>
#include <cstdint>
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
    // The last line of the report of a run that was stopped on request (Interrupted).
    static constexpr std::string_view interruptedLine = "** INTERRUPTED: the run was stopped before its end **";

    explicit ReportFile(std::string codeSet);
    // Releases the file without raising. A run that ended in an error keeps exactly the lines it
    // completed: waiting bytes are written and a partly written line is cut off, also when that
    // last write is itself cut short. A run stopped on request ends with interruptedLine.
    ~ReportFile();
    ReportFile(const ReportFile&) = delete;
    ReportFile& operator=(const ReportFile&) = delete;

    void create(const std::string& fileName);
    void write(std::string_view bytes);
    void writeWide(std::u16string_view text);
    void writeChar(char16_t c);
    void writeInt(std::int32_t value, int width = 0);
    void endLine();
    // Hands everything written so far to the operating system. An operation calls it before a
    // statement that changes data, so that the lines describing the change are in the file first;
    // a failure raises here, before the change.
    void flush();
    void close();

    // Bytes written so far, waiting or handed to the file: where the next line starts.
    std::uint64_t size() const { return m_written + m_used; }
    // Keeps a copy of what is written from `offset` on (a line end, no earlier than one asked for
    // before; the first time, the end), so that insertLines can put lines there later.
    void keepFrom(std::uint64_t offset);
    void stopKeeping();
    // Lines to put in, each at an offset (a line end kept since keepFrom), in the order of their offsets.
    struct Insertion {
        std::uint64_t offset;
        std::string line;
    };
    // Puts each line at its offset, the lines after it moving down, in one rewrite of what follows
    // the first; the whole goes to the operating system. Returns the bytes added.
    std::uint64_t insertLines(const std::vector<Insertion>& insertions);
    // Takes back everything after `offset`, a line end. A failure is raised at the next check.
    void cutBackTo(std::uint64_t offset);

    // A whole line of single-byte text, then the end of line.
    void writeLine(std::string_view bytes)
    {
        write(bytes);
        endLine();
    }

private:
    void writeOut();
    void markLineEnd();
    void cutToWholeLines();
    void check();
    void fail(int code);

    std::string m_codeSet;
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
    // What keepFrom asked for: the bytes from m_keptFrom on, while m_keeping.
    bool m_keeping = false;
    std::uint64_t m_keptFrom = 0;
    std::string m_keptBytes;
    int m_brokenCode = 0;     // the code of the write that failed; nothing is written after it
    int m_uncaughtExceptions; // exceptions on their way up when the writer was made
};

// Maps an errno value to the operating-system code the error table speaks of.
int osErrorCode(int err);

} // namespace tess
