#include "change/journal/UndoJournal.h"

#include "change/journal/UndoStatement.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <unistd.h>

namespace tess {

namespace {

[[noreturn]] void fail(const std::string& what, const std::string& path, int err)
{
    throw FileError(what + " " + path + ": " + std::strerror(err));
}

} // namespace

std::string escapedHeaderValue(std::string_view value)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    for (const char c : value) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\') {
            text += "\\\\";
        } else if (byte < 0x20 || byte == 0x7F) {
            text += "\\x";
            text += digits[byte >> 4];
            text += digits[byte & 15];
        } else {
            text += c;
        }
    }
    return text;
}

std::optional<std::string> unescapedHeaderValue(std::string_view text)
{
    const auto digit = hexDigitValue;
    std::string value;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            value += text[i];
            continue;
        }
        if (i + 1 < text.size() && text[i + 1] == '\\') {
            value += '\\';
            ++i;
        } else if (i + 3 < text.size() && text[i + 1] == 'x' && digit(text[i + 2]) >= 0 && digit(text[i + 3]) >= 0) {
            value += static_cast<char>(digit(text[i + 2]) * 16 + digit(text[i + 3]));
            i += 3;
        } else {
            return std::nullopt;
        }
    }
    return value;
}

UndoJournal::UndoJournal(const std::string& folder, const Header& header, std::string fixChanged)
    : m_folder(folder), m_fields(header), m_fixChanged(std::move(fixChanged))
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
        m_file.reset(::open((folder + "/" + m_path).c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
        if (!m_file && (errno != EEXIST || attempt == 1000))
            fail("Cannot create the undo journal", m_path, errno);
    }
    m_started = LocalTimeText(now, "%Y-%m-%d %H:%M:%S");
    m_header = headerText();
    const std::string unfinished = m_header + unfinishedGuard + "\n";
    writeAll(m_file.get(), unfinished);
    m_size = m_written = unfinished.size();
}

std::string UndoJournal::headerText() const
{
    const std::string fixItems = !m_fixChanged.empty() ? OneLine(m_fixChanged, ' ') : m_fields.fix ? "yes" : "no";
    // Values on one line each: a line break would end its comment line and make the rest a statement.
    const std::string database = escapedHeaderValue(m_fields.database);
    return std::string(firstLine) + "\n-- Database: " + database +
           "\n-- Agency: " + escapedHeaderValue(m_fields.agency) + "\n-- Operation: " + m_fields.operation +
           "\n-- FIX ITEMS: " + fixItems + "\n-- Started: " + m_started + "\n-- Program: Tessarine Utilities " +
           TESS_VERSION + "\n-- Apply with: mariadb " + database + " < " + m_path + "\n--   or: tessarine-run undo " +
           m_path +
           "\n-- Each statement puts back one row the run changed, addressed by the values the row holds"
           "\n-- after the change (hex literals: the same under every character set and sql_mode), the last"
           "\n-- change first. It holds the changes the server acknowledged as made and saved; changes whose"
           "\n-- answer never came (the run was cut off) come first and are counted apart.\n";
}

void UndoJournal::setFixChanged(std::string text)
{
    m_fixChanged = std::move(text);
    // The unfinished file keeps its header; the finished journal is written with this one.
    m_header = headerText();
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

std::size_t UndoJournal::add(const std::string& statement)
{
    m_statements.push_back({m_size, m_size + statement.size() + 1, State::Pending});
    m_pending += statement;
    m_pending += '\n';
    m_size += statement.size() + 1;
    return m_statements.size() - 1;
}

void UndoJournal::note(const std::string& line)
{
    m_pending += line;
    m_pending += '\n';
    m_size += line.size() + 1;
}

void UndoJournal::handOver()
{
    if (m_pending.empty() || m_finished)
        return;
    try {
        writeAll(m_file.get(), m_pending);
    } catch (...) {
        // Nothing half-written stays behind for finish() to read back.
        if (::ftruncate(m_file.get(), static_cast<off_t>(m_written)) == 0)
            ::lseek(m_file.get(), static_cast<off_t>(m_written), SEEK_SET);
        m_size = m_written;
        m_pending.clear();
        throw;
    }
    m_written = m_size;
    m_pending.clear();
}

void UndoJournal::notMade(std::size_t index)
{
    if (index >= m_statements.size() || m_statements[index].state == State::NotMade)
        return;
    m_statements[index].state = State::NotMade;
    note("-- Not made: " + std::to_string(index + 1));
    // At once: a run killed now must not leave the statement as if it might have been made.
    handOver();
}

void UndoJournal::notMadeFrom(std::size_t index)
{
    if (index >= m_statements.size())
        return;
    for (std::size_t i = index; i < m_statements.size(); ++i)
        m_statements[i].state = State::NotMade;
    note("-- Not made: " + std::to_string(index + 1) + "-" + std::to_string(m_statements.size()));
    handOver();
}

void UndoJournal::savedThrough(std::size_t count)
{
    if (count <= m_savedThrough)
        return;
    m_savedThrough = std::min(count, m_statements.size());
    // Written with the next statements: a run killed before counts these as in flight, which they were.
    note("-- Saved through: " + std::to_string(m_savedThrough));
}

void UndoJournal::finish()
{
    if (m_finished || !m_file)
        return;
    m_finished = true;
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
    // Made anew, never through what stands at its name: a link placed there would send the journal
    // onto another file.
    ::unlink(temporary.c_str());
    FileDescriptor out(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
    if (!out)
        fail("Cannot write the undo journal", m_path + ".tmp", errno);
    // Statements never handed over were never sent: their changes were not made.
    std::vector<std::size_t> saved, unanswered;
    for (std::size_t i = 0; i < m_statements.size(); ++i) {
        const Statement& s = m_statements[i];
        if (s.state == State::NotMade || s.end > m_written)
            continue;
        (i < m_savedThrough ? saved : unanswered).push_back(i);
    }
    std::string buffer = m_header + "-- Changes: " + std::to_string(saved.size() + unanswered.size()) + "\n";
    if (!unanswered.empty())
        buffer += "-- Unanswered: " + std::to_string(unanswered.size()) + "\n-- The next " +
                  std::to_string(unanswered.size()) +
                  " statements take back changes whose answer never came: each finds its row only if its"
                  "\n-- change was made, or if another writer made the same change.\n";
    // The statements last first, read back from the end of the unfinished file a block at a time.
    constexpr std::uint64_t window = 1 << 20;
    std::string block;
    std::uint64_t blockStart = m_written;
    std::uint64_t blockEnd = m_written;
    const auto append = [&](std::size_t i) {
        const Statement& s = m_statements[i];
        if (s.start < blockStart || s.end > blockEnd) {
            blockEnd = s.end;
            blockStart = std::min(s.start, s.end >= window ? s.end - window : 0);
            block.resize(blockEnd - blockStart);
            readAt(block, blockStart);
        }
        buffer.append(block, s.start - blockStart, s.end - s.start);
        if (buffer.size() >= (1u << 16)) {
            writeAll(out.get(), buffer);
            buffer.clear();
        }
    };
    for (auto i = unanswered.rbegin(); i != unanswered.rend(); ++i)
        append(*i);
    for (auto i = saved.rbegin(); i != saved.rend(); ++i)
        append(*i);
    writeAll(out.get(), buffer);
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

namespace {

[[noreturn]] void refuse(const std::string& path, const std::string& why)
{
    throw FileError(path + " " + why + ". Nothing was applied.");
}

std::optional<std::int64_t> wholeCount(std::string_view text)
{
    if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string_view::npos)
        return std::nullopt;
    return std::stoll(std::string(text));
}

} // namespace

UndoJournal::Contents UndoJournal::read(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw FileError("Cannot open the undo journal " + path + ": " + std::strerror(errno));
    std::stringstream content;
    content << in.rdbuf();
    const std::string text = content.str();

    std::vector<std::string_view> lines;
    bool lastLineWhole = true;
    for (std::size_t start = 0; start < text.size();) {
        const std::size_t end = text.find('\n', start);
        lastLineWhole = end != std::string::npos;
        lines.push_back(std::string_view(text).substr(start, (lastLineWhole ? end : text.size()) - start));
        start = lastLineWhole ? end + 1 : text.size();
    }
    if (lines.empty() || lines.front() != firstLine)
        refuse(path, std::string("is not an undo journal of this tool: its first line is not \"") + firstLine + "\"");

    Contents contents;
    bool unfinished = false;
    bool inHeader = true;
    std::vector<std::pair<std::size_t, std::size_t>> notMade; // statement numbers, from 1
    std::size_t savedThrough = 0;
    const auto lineError = [&](std::size_t i, const std::string& what) {
        refuse(path, "line " + std::to_string(i + 1) + " " + what);
    };
    for (std::size_t i = 1; i < lines.size(); ++i) {
        const std::string_view line = lines[i];
        const auto value = [&](std::string_view key) -> std::optional<std::string_view> {
            if (!line.starts_with(key))
                return std::nullopt;
            return line.substr(key.size());
        };
        if (inHeader && line.starts_with("--")) {
            std::optional<std::string_view> v;
            if ((v = value("-- Database: "))) {
                const auto database = unescapedHeaderValue(*v);
                if (!database)
                    lineError(i, "holds a database name that is not written as the tool writes it");
                contents.header.database = *database;
            } else if ((v = value("-- Agency: "))) {
                contents.header.agency = unescapedHeaderValue(*v).value_or(std::string(*v));
            } else if ((v = value("-- Operation: "))) {
                contents.header.operation = std::string(*v);
            } else if ((v = value("-- FIX ITEMS: "))) {
                // "yes", "no", or where the flag changed between passes "yes; no from ...": as it began.
                contents.header.fix = *v == "yes" || v->starts_with("yes;");
            } else if ((v = value("-- Changes: "))) {
                if (!(contents.changes = wholeCount(*v)))
                    lineError(i, "holds a count that is not a number");
            } else if ((v = value("-- Unanswered: "))) {
                if (!(contents.unanswered = wholeCount(*v)))
                    lineError(i, "holds a count that is not a number");
            }
            continue;
        }
        inHeader = false;
        if (line.empty())
            continue;
        if (line == unfinishedGuard) {
            unfinished = true;
            continue;
        }
        if (line.starts_with("--")) {
            std::optional<std::string_view> v;
            if (unfinished && (v = value("-- Not made: "))) {
                const std::size_t dash = v->find('-');
                const auto first = wholeCount(v->substr(0, dash));
                const auto last = dash == std::string_view::npos ? first : wholeCount(v->substr(dash + 1));
                if (!first || !last || *first < 1 || *last < *first)
                    lineError(i, "is a damaged note");
                notMade.emplace_back(static_cast<std::size_t>(*first), static_cast<std::size_t>(*last));
            } else if (unfinished && (v = value("-- Saved through: "))) {
                const auto through = wholeCount(*v);
                if (!through)
                    lineError(i, "is a damaged note");
                savedThrough = std::max(savedThrough, static_cast<std::size_t>(*through));
            }
            continue;
        }
        // The last statement of a run that was cut off may be cut too; its change was never sent. A
        // finished journal was cut after it was written.
        if (i + 1 == lines.size() && !lastLineWhole) {
            if (unfinished)
                continue;
            refuse(path, "ends in the middle of a line: it was cut");
        }
        if (!UndoStatement::parse(line))
            lineError(i, "is not a statement of an undo journal (edited or damaged?)");
        contents.statements.push_back({i + 1, std::string(line)});
    }
    if (contents.header.operation.empty())
        refuse(path, "has no operation in its header");

    contents.finished = !unfinished;
    if (contents.finished) {
        const std::int64_t declared = contents.changes.value_or(-1);
        if (declared != static_cast<std::int64_t>(contents.statements.size()))
            refuse(path, "holds " + std::to_string(contents.statements.size()) + " statements, but its header says " +
                             (declared < 0 ? std::string("nothing of them") : std::to_string(declared)) +
                             ": it was cut or edited");
        return contents;
    }
    // An unfinished journal: in the order of the changes, less those not made, the last first.
    std::vector<bool> made(contents.statements.size(), true);
    for (const auto& [first, last] : notMade)
        for (std::size_t k = first; k <= std::min(last, made.size()); ++k)
            made[k - 1] = false;
    std::vector<Contents::Statement> statements;
    for (std::size_t k = 0; k < contents.statements.size(); ++k) {
        if (!made[k])
            continue;
        if (k >= savedThrough)
            ++contents.inFlight;
        statements.push_back(std::move(contents.statements[k]));
    }
    std::reverse(statements.begin(), statements.end());
    contents.statements = std::move(statements);
    return contents;
}

} // namespace tess
