#include "change/journal/UndoJournal.h"

#include "change/journal/UndoStatement.h"
#include "os/Files.h"
#include "text/Error.h"
#include "text/RegularFile.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace tess {

namespace {

std::optional<std::int64_t> wholeCount(std::string_view text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(text));
}

// The text after `key` when `line` begins with it.
std::optional<std::string_view> valueAfter(std::string_view line, std::string_view key)
{
    if (!line.starts_with(key))
        return std::nullopt;
    return line.substr(key.size());
}

std::string notAJournal(const std::string& path)
{
    return path + " is not an undo journal of this tool: its first line is not \"" + UndoJournal::firstLine +
           "\". Nothing was applied.";
}

// The bytes of the journal at `path`: a regular file of that name, not reached through a link (its
// record of progress and the run log know it by that name, so a second name must not apply it again),
// never a named pipe or a device, which would keep the undo waiting.
std::string readWhole(const std::string& path)
{
    const RegularFile journal = openRegularFile(path, forReading, Links::Refuse);
    if (!journal)
        throw FileError("Cannot open the undo journal " + path + ": " + journal.why() + ". Nothing was applied.");
    // A run holds its unfinished journal locked until it ends: undone meanwhile, its next changes would
    // come after the undo.
    if (os::tryLockFile(journal.file.get(), os::Lock::Shared) == EWOULDBLOCK)
        throw FileError(path + " is the journal of a run that is still going: undo it once the run has ended. "
                               "Nothing was applied.");
    std::string text;
    std::string chunk(1 << 16, '\0');
    // Any other file is refused once its first line is in, whatever its size.
    const std::string firstLine = std::string(UndoJournal::firstLine) + "\n";
    for (;;) {
        const std::int64_t n = os::readSome(journal.file.get(), chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw FileError("Cannot read the undo journal " + path + ": " + std::strerror(errno));
        if (n == 0)
            return text;
        const bool firstLineIn = text.size() >= firstLine.size();
        text.append(chunk, 0, static_cast<std::size_t>(n));
        if (!firstLineIn && text.size() >= firstLine.size() && !text.starts_with(firstLine))
            throw FileError(notAJournal(path));
    }
}

// Reads one journal file into its Contents, step by step: the lines, the header, the body (notes and
// statements), and what the header or the notes say of the statements.
class JournalReader {
public:
    explicit JournalReader(std::string path) : m_path(std::move(path)) {}

    UndoJournal::Contents read()
    {
        readLines();
        if (m_lines.empty() || m_lines.front() != UndoJournal::firstLine)
            throw FileError(notAJournal(m_path));
        // A file cut short: what its last line said is not known. Of an unfinished journal, that is a run
        // killed as it handed a line over, before anything the line tells of was sent: a statement whose
        // change was never sent, or a note of answers (a statement it would settle stays in flight). It
        // is left out. A finished journal is written whole and renamed into place: cut, it is refused.
        if (!m_lastLineWhole) {
            if (m_lines.size() < 2 || std::find(m_lines.begin(), m_lines.end() - 1,
                                                std::string_view(UndoJournal::unfinishedGuard)) == m_lines.end() - 1)
                refuse("ends in the middle of a line (line " + std::to_string(m_lines.size()) + "): it was cut");
            m_lines.pop_back();
        }
        std::size_t i = readHeader();
        for (; i < m_lines.size(); ++i)
            readBodyLine(i);
        if (m_contents.header.operation.empty())
            refuse("has no operation in its header");
        m_contents.finished = !m_unfinished;
        if (m_contents.finished)
            checkDeclaredCount();
        else
            orderUnfinished();
        return std::move(m_contents);
    }

private:
    [[noreturn]] void refuse(const std::string& why) const
    {
        throw FileError(m_path + " " + why + ". Nothing was applied.");
    }
    [[noreturn]] void lineError(std::size_t i, const std::string& what) const
    {
        refuse("line " + std::to_string(i + 1) + " " + what);
    }

    void readLines()
    {
        m_text = readWhole(m_path);
        for (std::size_t start = 0; start < m_text.size();) {
            const std::size_t end = m_text.find('\n', start);
            m_lastLineWhole = end != std::string::npos;
            m_lines.push_back(std::string_view(m_text).substr(start, (m_lastLineWhole ? end : m_text.size()) - start));
            start = m_lastLineWhole ? end + 1 : m_text.size();
        }
    }

    // The comment lines after the first; gives back the first line of the body.
    std::size_t readHeader()
    {
        UndoJournal::Header& header = m_contents.header;
        std::size_t i = 1;
        for (; i < m_lines.size() && m_lines[i].starts_with("--"); ++i) {
            const std::string_view line = m_lines[i];
            std::optional<std::string_view> v;
            if ((v = valueAfter(line, "-- Database: "))) {
                const auto database = unescapedHeaderValue(*v);
                if (!database)
                    lineError(i, "holds a database name that is not written as the tool writes it");
                header.database = *database;
            } else if ((v = valueAfter(line, "-- Agency: "))) {
                header.agency = unescapedHeaderValue(*v).value_or(std::string(*v));
            } else if ((v = valueAfter(line, "-- Operation: "))) {
                header.operation = std::string(*v);
            } else if ((v = valueAfter(line, "-- FIX ITEMS: "))) {
                // "yes", "no", or where the flag changed between passes "yes; no from ...": as it began.
                header.fix = *v == "yes" || v->starts_with("yes;");
            } else if ((v = valueAfter(line, "-- Changes: "))) {
                if (!(m_contents.changes = wholeCount(*v)))
                    lineError(i, "holds a count that is not a number");
            } else if ((v = valueAfter(line, "-- Unanswered: "))) {
                if (!(m_contents.unanswered = wholeCount(*v)))
                    lineError(i, "holds a count that is not a number");
            } else if ((v = valueAfter(line, "-- Session: "))) {
                readSession(i, *v);
            } else if ((v = valueAfter(line, "-- Columns of "))) {
                readColumns(i, *v);
            }
        }
        return i;
    }

    void readBodyLine(std::size_t i)
    {
        const std::string_view line = m_lines[i];
        if (line.empty())
            return;
        if (line == UndoJournal::unfinishedGuard) {
            m_unfinished = true;
            return;
        }
        if (line.starts_with("--")) {
            if (m_unfinished)
                readNote(i);
            return;
        }
        if (!UndoStatement::parse(line))
            lineError(i, "is not a statement of an undo journal (edited or damaged?)");
        m_contents.statements.push_back({i + 1, std::string(line)});
    }

    // What an unfinished journal notes of its statements as the answers came.
    void readNote(std::size_t i)
    {
        std::optional<std::string_view> v;
        if ((v = valueAfter(m_lines[i], "-- Not made: "))) {
            const std::size_t dash = v->find('-');
            const auto first = wholeCount(v->substr(0, dash));
            const auto last = dash == std::string_view::npos ? first : wholeCount(v->substr(dash + 1));
            if (!first || !last || *first < 1 || *last < *first)
                lineError(i, "is a damaged note");
            m_notMade.emplace_back(static_cast<std::size_t>(*first), static_cast<std::size_t>(*last));
        } else if ((v = valueAfter(m_lines[i], "-- Saved through: "))) {
            const auto through = wholeCount(*v);
            if (!through)
                lineError(i, "is a damaged note");
            m_savedThrough = std::max(m_savedThrough, static_cast<std::size_t>(*through));
        } else if ((v = valueAfter(m_lines[i], "-- Session: "))) {
            readSession(i, *v);
        } else if ((v = valueAfter(m_lines[i], "-- Columns of "))) {
            readColumns(i, *v);
        }
    }

    void readColumns(std::size_t i, std::string_view text)
    {
        const auto unescaped = unescapedHeaderValue(text);
        const auto columns = unescaped ? parseColumnsText(*unescaped) : std::nullopt;
        if (!columns || columns->names.empty())
            lineError(i, "names a table's columns in a way the tool does not write");
        if (m_contents.columnsOf(columns->table))
            lineError(i, "names the columns of " + printableText(columns->table) + " a second time");
        m_contents.columns.push_back(*columns);
    }

    void readSession(std::size_t i, std::string_view text)
    {
        const auto unescaped = unescapedHeaderValue(text);
        const auto mark = unescaped ? SessionMark::parse(*unescaped) : std::nullopt;
        if (!mark)
            lineError(i, "names a session of the server in a way the tool does not write");
        m_contents.sessions.push_back(*mark);
    }

    void checkDeclaredCount() const
    {
        const std::int64_t declared = m_contents.changes.value_or(-1);
        if (declared != static_cast<std::int64_t>(m_contents.statements.size()))
            refuse("holds " + std::to_string(m_contents.statements.size()) + " statements, but its header says " +
                   (declared < 0 ? std::string("nothing of them") : std::to_string(declared)) +
                   ": it was cut or edited");
    }

    // An unfinished journal: in the order of the changes, less those not made, the last first.
    void orderUnfinished()
    {
        std::vector<UndoJournal::Contents::Statement>& statements = m_contents.statements;
        std::vector<bool> made(statements.size(), true);
        for (const auto& [first, last] : m_notMade)
            for (std::size_t k = first; k <= std::min(last, made.size()); ++k)
                made[k - 1] = false;
        std::vector<UndoJournal::Contents::Statement> kept;
        for (std::size_t k = 0; k < statements.size(); ++k) {
            if (!made[k])
                continue;
            if (k >= m_savedThrough)
                ++m_contents.inFlight;
            kept.push_back(std::move(statements[k]));
        }
        std::reverse(kept.begin(), kept.end());
        statements = std::move(kept);
    }

    std::string m_path;
    std::string m_text;
    std::vector<std::string_view> m_lines;
    bool m_lastLineWhole = true;
    bool m_unfinished = false;
    std::vector<std::pair<std::size_t, std::size_t>> m_notMade; // statement numbers, from 1
    std::size_t m_savedThrough = 0;
    UndoJournal::Contents m_contents;
};

} // namespace

UndoJournal::Contents UndoJournal::read(const std::string& path)
{
    return JournalReader(path).read();
}

} // namespace tess
