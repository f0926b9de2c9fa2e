#include "change/UnansweredLines.h"

#include "change/ChangeRecord.h"
#include "text/ReportFile.h"

#include <exception>

namespace tess {

void UnansweredLines::sent(AnswerLine lineFor, std::size_t journalEntry)
{
    m_rows.push_back({m_record.report->size(), m_record.leftAloneByOperation, std::move(lineFor), journalEntry});
}

void UnansweredLines::answered(std::int64_t matched)
{
    Row row = std::move(m_rows.front());
    m_rows.pop_front();
    if (matched != 1)
        m_record.notMade(row.journalEntry);
    std::string line = row.lineFor(matched);
    if (!line.empty())
        m_answerLines.push_back({row.reportEnd, std::move(line)});
}

void UnansweredLines::place()
{
    if (m_answerLines.empty())
        return;
    ReportFile& report = *m_record.report;
    const std::uint64_t first = m_answerLines.front().offset;
    const std::uint64_t before = report.size();
    const std::string after = report.readBack(first);
    report.cutBackTo(first);
    for (std::size_t i = 0; i < m_answerLines.size(); ++i) {
        report.writeLine(m_answerLines[i].line);
        const std::uint64_t from = m_answerLines[i].offset - first;
        const std::uint64_t to = i + 1 < m_answerLines.size() ? m_answerLines[i + 1].offset - first : after.size();
        report.writeLines(
            std::string_view(after).substr(static_cast<std::size_t>(from), static_cast<std::size_t>(to - from)));
    }
    report.flush();
    m_answerLines.clear();
    const std::uint64_t added = report.size() - before;
    for (Row& later : m_rows)
        later.reportEnd += added;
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
        m_record.report->cutBackTo(failed.reportEnd);
    } catch (const std::exception&) {
        // Raised at the report's next check, if ever.
    }
    return 1;
}

} // namespace tess
