#include "change/record/UnansweredLines.h"

#include "change/record/ChangeRecord.h"
#include "db/Channel.h"
#include "text/ReportFile.h"

#include <algorithm>
#include <exception>

namespace tess {

namespace {

// What a group's statements may hold in memory for a second attempt.
constexpr std::size_t keptBytesLimit = 64 << 20;

} // namespace

void UnansweredLines::sent(AnswerLine lineFor, std::size_t journalEntry, const std::string& statement)
{
    const std::uint64_t end = m_record.report ? m_record.report->size() : 0;
    m_rows.push_back({end, m_record.leftAloneByOperation, std::move(lineFor), journalEntry, statement, false});
}

std::vector<std::string> UnansweredLines::dueStatements() const
{
    std::vector<std::string> statements;
    for (const Row& row : m_rows)
        statements.push_back(row.statement);
    return statements;
}

void UnansweredLines::answerLine(const Row& row, std::int64_t matched)
{
    std::string line = row.lineFor ? row.lineFor(matched) : std::string();
    if (!line.empty())
        m_answerLines.push_back({row.reportEnd, std::move(line)});
}

std::size_t UnansweredLines::answered(std::int64_t matched)
{
    Row row = std::move(m_rows.front());
    m_rows.pop_front();
    if (matched != 1)
        m_record.notMade(row.journalEntry);
    answerLine(row, matched);
    row.changed = matched == 1;
    const std::size_t entry = row.journalEntry;
    // Kept for a second attempt while the group's statements fit in memory.
    m_keptBytes += row.statement.size();
    m_keeping = m_keeping && m_keptBytes <= keptBytesLimit;
    if (!m_keeping)
        m_answered.clear();
    else
        m_answered.push_back(std::move(row));
    return entry;
}

void UnansweredLines::refused(const std::string& line)
{
    const Row row = std::move(m_rows.front());
    m_rows.pop_front();
    m_record.notMade(row.journalEntry);
    m_answerLines.push_back({row.reportEnd, line});
}

void UnansweredLines::place()
{
    if (m_answerLines.empty() || !m_record.report) {
        m_answerLines.clear();
        return;
    }
    std::sort(m_answerLines.begin(), m_answerLines.end(),
              [](const Insertion& a, const Insertion& b) { return a.offset < b.offset; });
    ReportFile& report = *m_record.report;
    const std::uint64_t first = m_answerLines.front().offset;
    const std::string after = report.readBack(first);
    report.cutBackTo(first);
    std::vector<std::uint64_t> added; // bytes put in at each insertion's offset
    for (std::size_t i = 0; i < m_answerLines.size(); ++i) {
        const std::uint64_t before = report.size();
        report.writeLine(m_answerLines[i].line);
        added.push_back(report.size() - before);
        const std::uint64_t from = m_answerLines[i].offset - first;
        const std::uint64_t to = i + 1 < m_answerLines.size() ? m_answerLines[i + 1].offset - first : after.size();
        report.writeLines(
            std::string_view(after).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    report.flush();
    // A row's lines move down by what was put in before their end.
    const auto shift = [&](Row& row) {
        const std::uint64_t end = row.reportEnd;
        for (std::size_t i = 0; i < m_answerLines.size() && m_answerLines[i].offset < end; ++i)
            row.reportEnd += added[i];
    };
    std::for_each(m_rows.begin(), m_rows.end(), shift);
    std::for_each(m_answered.begin(), m_answered.end(), shift);
    m_answerLines.clear();
}

std::int64_t UnansweredLines::failAll() noexcept
{
    try {
        // The rows answered before them keep their lines.
        place();
    } catch (const std::exception&) {
        // A report that cannot take them has failed the run already.
    }
    m_answerLines.clear();
    const auto failed = static_cast<std::int64_t>(m_rows.size());
    m_rows.clear();
    return failed;
}

std::int64_t UnansweredLines::failOldest() noexcept
{
    try {
        // The rows answered before it keep their lines.
        place();
    } catch (const std::exception&) {
        // A report that cannot take them has failed the run already.
    }
    m_answerLines.clear();
    if (m_rows.empty())
        return 0;
    const Row failed = std::move(m_rows.front());
    m_rows.clear();
    m_record.leftAlone -= m_record.leftAloneByOperation - failed.leftAloneByOperation;
    m_record.leftAloneByOperation = failed.leftAloneByOperation;
    try {
        if (m_record.report)
            m_record.report->cutBackTo(failed.reportEnd);
    } catch (const std::exception&) {
        // Raised at the report's next check, if ever.
    }
    return 1;
}

std::int64_t UnansweredLines::sendAgain(Channel& with)
{
    std::int64_t unmatched = 0;
    const Connection::GateBypass own(with.connection());
    for (Row& row : m_answered) {
        if (!row.changed)
            continue;
        with.setSql(row.statement);
        with.execSql();
        if (with.rowsAffected() == 1)
            continue;
        // Another writer changed it meanwhile: left alone, as if the first answer had said so.
        row.changed = false;
        m_record.notMade(row.journalEntry);
        answerLine(row, with.rowsAffected());
        ++unmatched;
    }
    place();
    return unmatched;
}

void UnansweredLines::groupEnded()
{
    m_answered.clear();
    m_keeping = true;
    m_keptBytes = 0;
}

} // namespace tess
