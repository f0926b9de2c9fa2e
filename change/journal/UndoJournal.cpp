#include "change/journal/UndoJournal.h"

#include "change/journal/UndoStatement.h"
#include "change/sql/RowGuard.h"
#include "os/Files.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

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
    if (const int err = os::makeFolder(undoFolder))
        fail("Cannot create the undo folder", "undo", err);
    const std::time_t now = std::time(nullptr);
    m_started = LocalTimeText(now, "%Y-%m-%d %H:%M:%S");
    // Written beside its name first and given it whole: a journal is never found without its header,
    // whenever the run is cut off. It also takes a name nobody holds, never one that is there.
    const std::string base = "undo/" + header.operation + "-" + LocalTimeText(now, "%Y%m%d-%H%M%S");
    std::string temporary = undoFolder + "/.journal-XXXXXX";
    FileDescriptor file(os::createUniqueFile(temporary, true));
    if (!file)
        fail("Cannot create the undo journal", base + ".sql", errno);
    // Held until the run ends: `tessarine-run undo` refuses a journal whose run is still going.
    os::tryLockFile(file.get(), os::Lock::Exclusive);
    try {
        if (const int err = os::setFileMode(file.get(), os::newFileMode(0644)))
            fail("Cannot create the undo journal", base + ".sql", err);
        for (int attempt = 1;; ++attempt) {
            m_path = base + (attempt > 1 ? "-" + std::to_string(attempt) : std::string()) + ".sql";
            m_header = headerText();
            const std::string unfinished = m_header + unfinishedGuard + "\n";
            if (const int err = os::cutFile(file.get(), 0))
                fail("Cannot write the undo journal", m_path, err);
            writeAll(file.get(), unfinished);
            m_size = m_written = unfinished.size();
            const int err = os::renameWithoutReplacing(temporary, folder + "/" + m_path);
            if (err == 0)
                break;
            if (err != EEXIST || attempt == 1000)
                fail("Cannot create the undo journal", m_path, err);
        }
    } catch (...) {
        os::removeFile(temporary);
        throw;
    }
    m_file = std::move(file);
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
    if (const int err = tess::writeAll(fd, bytes))
        fail("Cannot write the undo journal", m_path, err);
}

// The table's name as the statement quotes it ("`T`"), without reading the rest of it.
std::string_view quotedTableOf(std::string_view statement)
{
    constexpr std::string_view update = "UPDATE ";
    if (!statement.starts_with(update) || statement.size() <= update.size() || statement[update.size()] != '`')
        return {};
    for (std::size_t i = update.size() + 1; i < statement.size(); ++i) {
        if (statement[i] != '`')
            continue;
        if (i + 1 < statement.size() && statement[i + 1] == '`') {
            ++i;
            continue;
        }
        return statement.substr(update.size(), i + 1 - update.size());
    }
    return {};
}

void UndoJournal::noteColumns(const std::string& statement)
{
    const std::string_view table = quotedTableOf(statement);
    // In any letter case, as an undo looks a table's columns up.
    if (table.empty() || std::any_of(m_tablesNoted.begin(), m_tablesNoted.end(),
                                     [&](const std::string& noted) { return equalsIgnoringCase(noted, table); }))
        return;
    m_tablesNoted.emplace_back(table);
    const std::optional<UndoStatement> parsed = UndoStatement::parse(statement);
    if (!parsed)
        return;
    Contents::Columns columns{parsed->table, {}};
    for (const UndoStatement::Condition& c : parsed->where)
        if (c.compare != UndoStatement::Compare::Equal)
            columns.names.push_back(c.column);
    m_columnLines.push_back("-- Columns of " + escapedHeaderValue(columnsText(columns)));
    note(m_columnLines.back());
}

std::size_t UndoJournal::add(const std::string& statement)
{
    // The first statement for a table says which columns its statements compare: an undo checks them
    // against those, whatever columns the table has gained since.
    noteColumns(statement);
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
        os::cutFile(m_file.get(), m_written);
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

void UndoJournal::saved(std::size_t index)
{
    if (index < m_statements.size() && m_statements[index].state == State::Pending)
        m_statements[index].state = State::Saved;
}

void UndoJournal::savedFrom(std::size_t index)
{
    for (std::size_t i = index; i < m_statements.size(); ++i)
        saved(i);
}

void UndoJournal::savedThrough(std::size_t count)
{
    if (count <= m_savedThrough)
        return;
    m_savedThrough = std::min(count, m_statements.size());
    // Written with the next statements: a run killed before counts these as in flight, which they were.
    note("-- Saved through: " + std::to_string(m_savedThrough));
}

void UndoJournal::session(const SessionMark& mark)
{
    m_sessions.push_back(mark);
    note("-- Session: " + escapedHeaderValue(mark.text()));
    // Before anything is sent on it.
    handOver();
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
        int held = m_file.get();
        const int err = os::replaceFile(temporary, finishedPath, held);
        if (held < 0)
            m_file.release();
        if (err != 0)
            fail("Cannot write the undo journal", m_path, err);
    } catch (...) {
        os::removeFile(temporary);
        throw;
    }
    m_file.reset();
}

void UndoJournal::writeFinished(const std::string& temporary) const
{
    // Made anew, never through what stands at its name: a link placed there would send the journal
    // onto another file.
    os::removeFile(temporary);
    FileDescriptor out(
        os::openFile(temporary, {.write = true, .create = true, .exclusive = true, .followLinks = false}, 0644));
    if (!out)
        fail("Cannot write the undo journal", m_path + ".tmp", errno);
    // Statements never handed over were never sent: their changes were not made.
    std::vector<std::size_t> saved, unanswered;
    for (std::size_t i = 0; i < m_statements.size(); ++i) {
        const Statement& s = m_statements[i];
        if (s.state == State::NotMade || s.end > m_written)
            continue;
        (s.state == State::Saved ? saved : unanswered).push_back(i);
    }
    std::string buffer = m_header;
    for (const std::string& line : m_columnLines)
        buffer += line + "\n";
    buffer += "-- Changes: " + std::to_string(saved.size() + unanswered.size()) + "\n";
    if (!unanswered.empty())
        buffer += "-- Unanswered: " + std::to_string(unanswered.size()) + "\n-- The next " +
                  std::to_string(unanswered.size()) +
                  " statements take back changes whose answer never came: each finds its row only if its"
                  "\n-- change was made, or if another writer made the same change.\n";
    // The server may still run what was sent on them: tessarine-run undo ends them first.
    if (!unanswered.empty())
        for (const SessionMark& mark : m_sessions)
            buffer += "-- Session: " + escapedHeaderValue(mark.text()) + "\n";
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
    if (const int err = os::syncFile(out.get()))
        fail("Cannot write the undo journal", m_path, err);
    if (const int err = out.close())
        fail("Cannot write the undo journal", m_path, err);
}

void UndoJournal::readAt(std::string& into, std::uint64_t offset) const
{
    if (const int err = m_file.readAt(into, offset))
        fail("Cannot read back the undo journal", m_path, err);
}

std::string columnsText(const UndoJournal::Contents::Columns& columns)
{
    std::string text = quotedName(columns.table) + ":";
    for (std::size_t i = 0; i < columns.names.size(); ++i)
        text += (i == 0 ? " " : ", ") + quotedName(columns.names[i]);
    return text;
}

std::optional<UndoJournal::Contents::Columns> parseColumnsText(std::string_view text)
{
    // `name` with `` for a backtick inside it; `text` then starts after it.
    const auto name = [&text]() -> std::optional<std::string> {
        if (!text.starts_with('`'))
            return std::nullopt;
        std::string value;
        for (std::size_t i = 1; i < text.size(); ++i) {
            if (text[i] != '`') {
                value += text[i];
            } else if (i + 1 < text.size() && text[i + 1] == '`') {
                value += '`';
                ++i;
            } else {
                text.remove_prefix(i + 1);
                return value;
            }
        }
        return std::nullopt;
    };
    UndoJournal::Contents::Columns columns;
    const auto table = name();
    if (!table || !text.starts_with(":"))
        return std::nullopt;
    columns.table = *table;
    text.remove_prefix(1);
    while (!text.empty()) {
        if (!text.starts_with(columns.names.empty() ? " " : ", "))
            return std::nullopt;
        text.remove_prefix(columns.names.empty() ? 1 : 2);
        const auto column = name();
        if (!column)
            return std::nullopt;
        columns.names.push_back(*column);
    }
    return columns;
}

const std::vector<std::string>* UndoJournal::Contents::columnsOf(std::string_view table) const
{
    for (const Columns& c : columns)
        if (equalsIgnoringCase(c.table, table))
            return &c.names;
    return nullptr;
}

void noteSession(UndoJournal& journal, Connection& connection)
{
    try {
        const SessionMark mark = sessionMarkOf(connection);
        if (mark.id != 0)
            journal.session(mark);
    } catch (const DbError& e) {
        if (e.connectionLost() || e.outcomeUnknown())
            throw;
    }
}

} // namespace tess
