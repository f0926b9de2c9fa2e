#include "change/record/RunRecord.h"

#include "change/journal/UndoJournal.h"
#include "text/Error.h"
#include "text/ReportFile.h"

#include <algorithm>

namespace tess {

namespace {

// What a transaction's statements may hold in memory for a second attempt.
constexpr std::size_t keptBytesLimit = 64 << 20;
// A report up to this size takes its answer lines at once: replacing it costs little.
constexpr std::uint64_t smallReport = 256 << 10;

} // namespace

std::string RunRecord::refusedLine(const std::string& why)
{
    return "** NOT SAVED: the server refused the change above (" + why + "); the changes sent after it were saved **";
}

std::string RunRecord::unansweredLine(std::int64_t changes)
{
    return "** UNKNOWN: the " + std::to_string(changes) +
           " changes logged last got no answer; the database shows whether they were saved **";
}

std::string RunRecord::rolledBackLine(std::int64_t changes)
{
    return "** ROLLED BACK: the " + std::to_string(changes) + " changes logged since the last commit were not saved **";
}

std::string RunRecord::commitUnknownLine(std::int64_t changes)
{
    return "** UNKNOWN: the commit of the " + std::to_string(changes) +
           " changes logged since the last commit got no answer; the database shows whether they were saved **";
}

std::string RunRecord::retriedLine(std::int64_t changes, const std::string& why, std::size_t sentIn)
{
    return "** RETRIED: the " + std::to_string(changes) + " changes logged since the last commit met a conflict (" +
           why + "); they were sent again" +
           (sentIn > 1 ? ", " + std::to_string(sentIn) + " a transaction" : std::string(", each on its own")) + " **";
}

void RunRecord::leftAloneByOperation()
{
    ++m_leftAlone;
    ++m_leftAloneByOperation;
}

void RunRecord::wouldChange(bool keepsValue)
{
    if (keepsValue)
        ++m_leftAlone;
    else
        ++m_changed;
}

void RunRecord::handOver()
{
    if (m_journal)
        m_journal->handOver();
    if (m_report)
        m_report->handOver();
}

RunRecord::RowId RunRecord::sending(Sending row)
{
    try {
        handOver();
    } catch (...) {
        // The journal may have taken its statement, but the change does not go out.
        if (m_journal && row.journalEntry != noEntry)
            m_journal->notMade(row.journalEntry);
        throw;
    }
    if (m_inTransaction) {
        m_rowsSent = true;
        // Its statement may have gone into the journal before the transaction began.
        if (row.journalEntry < m_transactionFirstEntry)
            m_transactionFirstEntry = row.journalEntry;
        m_keptBytes += row.statement.size();
        if (m_keepingStatements && m_keptBytes > keptBytesLimit) {
            m_keepingStatements = false;
            for (Row& kept : m_rows)
                std::string().swap(kept.statement);
        }
    }
    if (!m_inTransaction || !m_keepingStatements)
        row.statement.clear();
    m_rows.push_back({++m_lastId, m_report ? m_report->size() : 0, m_leftAloneByOperation, std::move(row.lineFor),
                      row.journalEntry, row.keepsValue, std::move(row.statement), State::Due});
    ++m_due;
    return m_lastId;
}

RunRecord::Row& RunRecord::find(RowId id)
{
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                     [](const Row& row, RowId wanted) { return row.id < wanted; });
    if (at == m_rows.end() || at->id != id)
        throw Error("An answer came for a change the run does not know");
    return *at;
}

RunRecord::Row* RunRecord::findDue(RowId id)
{
    if (id == 0)
        return nullptr;
    const auto at = std::lower_bound(m_rows.begin(), m_rows.end(), id,
                                     [](const Row& row, RowId wanted) { return row.id < wanted; });
    if (at != m_rows.end() && at->id == id)
        return &*at;
    // Rows of a transaction that failed leave the record with it: their answers tell nothing more.
    if (m_transactionFailed)
        return nullptr;
    throw Error("An answer came for a change the run does not know");
}

void RunRecord::savedSoFar()
{
    if (!m_journal)
        return;
    // Answers may come in another order than the statements went (several connections): the note
    // covers every change before the oldest whose answer is due, or never came.
    std::size_t through = m_journal->count();
    for (const Row& row : m_rows)
        if (row.state == State::Due && row.journalEntry < through)
            through = row.journalEntry;
    for (const Unknown& row : m_unknown)
        if (row.journalEntry < through)
            through = row.journalEntry;
    m_journal->savedThrough(through);
}

void RunRecord::notMade(const Row& row)
{
    if (m_journal && row.journalEntry != noEntry)
        m_journal->notMade(row.journalEntry);
}

void RunRecord::addLine(const Row& row, std::string line)
{
    if (!line.empty() && m_report)
        m_waiting.push_back({row.reportEnd, std::move(line)});
}

void RunRecord::appendLine(const std::string& line) noexcept
{
    if (!m_report)
        return;
    try {
        m_report->writeLine(line);
    } catch (const std::exception&) {
        // A report that cannot take the line has failed the run already, or says so as it closes.
    }
}

void RunRecord::forgetSettled()
{
    if (m_inTransaction)
        return;
    while (!m_rows.empty() && m_rows.front().state != State::Due)
        m_rows.pop_front();
}

RunRecord::RowId RunRecord::oldestDue() const
{
    const auto due = std::find_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.state == State::Due; });
    return due == m_rows.end() ? 0 : due->id;
}

void RunRecord::setState(Row& row, State state)
{
    if (row.state == State::Due && state != State::Due)
        --m_due;
    row.state = state;
}

RunRecord::Next RunRecord::take(const Answer& answer)
{
    Row* row = findDue(answer.row);
    if (row && row->state != State::Due)
        // Its outcome is known already (its transaction failed).
        row = nullptr;
    Next next = Next::GoOn;
    if (!answer.error) {
        if (row)
            answered(*row, answer.matched);
    } else if (answer.error->endedForStop()) {
        if (row)
            stopped(*row);
        next = Next::Stop;
    } else if (m_inTransaction && answer.error->isConflict() && !m_transactionFailed) {
        // The group goes back and out again (ChangeGroup asks the record for its rows).
        m_conflict = answer.error;
        return Next::Conflict;
    } else {
        const bool noAnswer = answer.error->connectionLost() || answer.error->outcomeUnknown();
        if (m_inTransaction)
            transactionFails(row);
        else if (row && noAnswer)
            unanswered(*row);
        else if (row)
            refused(*row, answer.error->what());
        if (!m_failure)
            m_failure = answer.error;
        next = Next::Fail;
    }
    forgetSettled();
    return next;
}

void RunRecord::answersRead() noexcept
{
    try {
        placeLines();
    } catch (const std::exception& e) {
        // The report cannot take the lines: the run fails, but every answer due is still read, so that
        // the counts and the journal say what became of each change.
        if (!m_failure)
            m_failure = DbError(e.what(), 0, {});
    }
}

void RunRecord::throwIfFailed() const
{
    if (m_failure)
        throw *m_failure;
}

void RunRecord::answered(Row& row, std::int64_t matched)
{
    const bool again = row.state == State::Made; // sent again after a conflict
    if (matched == 1 && row.keepsValue) {
        setState(row, State::Kept);
        ++m_leftAlone;
    } else if (matched == 1) {
        setState(row, State::Made);
        if (!m_inTransaction) {
            ++m_changed;
            if (m_journal && row.journalEntry != noEntry)
                m_journal->saved(row.journalEntry);
            savedSoFar();
        }
    } else {
        setState(row, State::NotMade);
        ++m_leftAlone;
        notMade(row);
    }
    if (!again || row.state == State::NotMade)
        addLine(row, row.lineFor ? row.lineFor(matched) : std::string());
}

void RunRecord::refused(Row& row, const std::string& why)
{
    setState(row, State::NotMade);
    ++m_leftAlone;
    notMade(row);
    // Only where other rows' lines follow its own does the report need to say it was not saved.
    if (row.id != m_lastId)
        addLine(row, refusedLine(why));
}

void RunRecord::transactionFails(Row* row)
{
    if (m_transactionFailed)
        return;
    if (!row || row->state != State::Due) {
        const RowId first = oldestDue();
        row = first == 0 ? nullptr : &find(first);
    }
    m_transactionFailed = true;
    if (!row)
        return;
    setState(*row, State::Failed);
    cutAfter(row->id);
}

void RunRecord::unanswered(Row& row)
{
    setState(row, State::Unknown);
    // Neither counted nor noted: the finished journal lists its statement apart, as unanswered.
    m_unknown.push_back({row.id, row.reportEnd, row.journalEntry});
}

void RunRecord::noMoreAnswers()
{
    if (m_inTransaction) {
        transactionFails(nullptr);
        return;
    }
    for (Row& row : m_rows)
        if (row.state == State::Due)
            unanswered(row);
    forgetSettled();
}

void RunRecord::placeUnknownLines() noexcept
{
    if (m_unknown.empty() || !m_report)
        return;
    std::sort(m_unknown.begin(), m_unknown.end(), [](const Unknown& a, const Unknown& b) { return a.id < b.id; });
    const auto count = static_cast<std::int64_t>(m_unknown.size());
    // The changes logged last, with nothing after their lines: one line after them names them all.
    const bool loggedLast = m_unknown.front().id + m_unknown.size() - 1 == m_lastId &&
                            m_unknown.back().id == m_lastId && m_report->size() == m_unknown.back().reportEnd;
    try {
        if (loggedLast) {
            placeLines(true);
            appendLine(count == 1 ? std::string(unansweredRowLine) : unansweredLine(count));
        } else {
            for (const Unknown& row : m_unknown)
                m_waiting.push_back({row.reportEnd, std::string(unansweredRowLine)});
            placeLines(true);
        }
    } catch (const std::exception&) {
        // The report has failed the run already; what it could not take is in the journal.
    }
    m_unknown.clear();
}

void RunRecord::stopped(Row& row)
{
    setState(row, State::NotMade);
    ++m_leftAlone;
    notMade(row);
    addLine(row, std::string(stoppedLine));
}

void RunRecord::rowsDueFailed()
{
    if (!m_inTransaction) {
        noMoreAnswers();
        return;
    }
    for (Row& row : m_rows)
        setState(row, row.state == State::Due ? State::Failed : row.state);
    m_transactionFailed = true;
}

void RunRecord::rowsDueStopped()
{
    for (Row& row : m_rows)
        if (row.state == State::Due)
            stopped(row);
    forgetSettled();
}

void RunRecord::cutAfter(RowId id)
{
    const auto failed = std::find_if(m_rows.begin(), m_rows.end(), [id](const Row& row) { return row.id == id; });
    const std::uint64_t end = failed->reportEnd;
    // The rows the operation left alone after it no longer count: their lines go too.
    m_leftAlone -= m_leftAloneByOperation - failed->leftAloneByOperation;
    m_leftAloneByOperation = failed->leftAloneByOperation;
    for (auto later = failed + 1; later != m_rows.end(); ++later)
        setState(*later, State::Failed);
    m_rows.erase(failed + 1, m_rows.end());
    std::erase_if(m_waiting, [end](const Waiting& waiting) { return waiting.offset > end; });
    if (!m_report)
        return;
    try {
        // Lines of changes sent after it in the same transaction, which goes back with it: none was saved.
        m_report->cutBackTo(end);
        placeLines(true);
    } catch (const std::exception&) {
        // Raised at the report's next check, if ever: the run has failed already.
    }
}

void RunRecord::madeRows(std::int64_t rows)
{
    if (m_inTransaction)
        m_madeRows += rows;
    else
        m_changed += rows;
}

void RunRecord::beginTransaction()
{
    m_inTransaction = true;
    m_transactionFailed = false;
    m_transactionFirstEntry = m_journal ? m_journal->count() : noEntry;
    m_madeRows = 0;
    m_rowsSent = false;
    m_keepingStatements = true;
    m_keptBytes = 0;
}

void RunRecord::committed()
{
    std::int64_t made = m_madeRows;
    for (const Row& row : m_rows)
        if (row.state == State::Made)
            ++made;
    m_changed += made;
    if (m_journal && m_transactionFirstEntry != noEntry) {
        m_journal->savedFrom(m_transactionFirstEntry);
        m_journal->savedThrough(m_journal->count());
    }
    m_rows.clear();
    m_due = 0;
    m_inTransaction = false;
    m_transactionFailed = false;
}

void RunRecord::rolledBack() noexcept
{
    if (!m_inTransaction)
        return;
    const auto notSaved = static_cast<std::int64_t>(std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) {
        return row.state == State::Made || row.state == State::Due || row.state == State::Failed;
    }));
    try {
        if (m_journal && m_transactionFirstEntry != noEntry)
            m_journal->notMadeFrom(m_transactionFirstEntry);
    } catch (const std::exception&) {
        // The notes stay in memory: the finished journal leaves the statements out all the same.
    }
    // Found, and as they were: left alone.
    m_leftAlone += notSaved;
    if (m_rowsSent)
        appendLine(rolledBackLine(notSaved));
    m_rows.clear();
    m_due = 0;
    m_inTransaction = false;
    m_transactionFailed = false;
}

void RunRecord::commitUnanswered() noexcept
{
    if (!m_inTransaction)
        return;
    const auto made = static_cast<std::int64_t>(
        std::count_if(m_rows.begin(), m_rows.end(), [](const Row& row) { return row.state == State::Made; }));
    if (m_rowsSent)
        appendLine(commitUnknownLine(made));
    m_rows.clear();
    m_due = 0;
    m_inTransaction = false;
    m_transactionFailed = false;
}

std::vector<RunRecord::Resend> RunRecord::conflicted(const std::string& why, std::size_t sentIn)
{
    std::vector<Resend> again;
    for (Row& row : m_rows)
        if (row.state == State::Made || row.state == State::Due || row.state == State::Failed) {
            setState(row, State::Due);
            again.push_back(Resend(std::move(row)));
        }
    m_rows.clear();
    m_due = 0;
    m_inTransaction = false;
    m_transactionFailed = false;
    appendLine(retriedLine(static_cast<std::int64_t>(again.size()), why, sentIn));
    return again;
}

RunRecord::RowId RunRecord::sendingAgain(Resend resend)
{
    Row row = std::move(resend.m_row);
    row.id = ++m_lastId;
    row.state = State::Due;
    if (row.journalEntry < m_transactionFirstEntry)
        m_transactionFirstEntry = row.journalEntry;
    m_rowsSent = true;
    m_rows.push_back(std::move(row));
    ++m_due;
    return m_lastId;
}

void RunRecord::notSentAgain(std::vector<Resend> rows) noexcept
{
    for (Resend& resend : rows) {
        ++m_leftAlone;
        try {
            notMade(resend.m_row);
        } catch (const std::exception&) {
            // The notes stay in memory: the finished journal leaves the statement out all the same.
        }
    }
}

void RunRecord::placeLines(bool now)
{
    if (m_waiting.empty())
        return;
    const std::uint64_t size = m_report->handedOver();
    const bool atTheEnd = std::all_of(m_waiting.begin(), m_waiting.end(),
                                      [size](const Waiting& waiting) { return waiting.offset == size; });
    // Each replacement copies the report: while it is large, one only each time it has doubled.
    if (!now && !atTheEnd && size > smallReport && size < 2 * m_sizeAtLastReplacement)
        return;
    std::stable_sort(m_waiting.begin(), m_waiting.end(),
                     [](const Waiting& a, const Waiting& b) { return a.offset < b.offset; });
    std::vector<ReportFile::Insertion> insertions;
    for (const Waiting& waiting : m_waiting) {
        if (insertions.empty() || insertions.back().offset != waiting.offset)
            insertions.push_back({waiting.offset, {}});
        insertions.back().lines += waiting.line + "\r\n";
    }
    m_report->insert(insertions);
    // A row's lines move down by what went in before their end.
    const auto moveDown = [&insertions](std::uint64_t& reportEnd) {
        const std::uint64_t end = reportEnd;
        for (const ReportFile::Insertion& insertion : insertions)
            if (insertion.offset < end)
                reportEnd += insertion.lines.size();
    };
    for (Row& row : m_rows)
        moveDown(row.reportEnd);
    for (Unknown& row : m_unknown)
        moveDown(row.reportEnd);
    m_waiting.clear();
    if (!atTheEnd)
        m_sizeAtLastReplacement = m_report->handedOver();
}

RunEnding RunRecord::endingOf(const std::exception_ptr& failure) noexcept
{
    if (!failure)
        return RunEnding::Done;
    try {
        std::rethrow_exception(failure);
    } catch (const Interrupted&) {
        return RunEnding::Stopped;
    } catch (...) {
        return RunEnding::Failed;
    }
}

void RunRecord::closeReport(RunEnding ending)
{
    if (!m_report || !m_report->isOpen())
        return;
    placeUnknownLines();
    if (ending == RunEnding::Done) {
        placeLines(true);
        m_report->close();
        return;
    }
    try {
        placeLines(true);
    } catch (const std::exception&) {
        // The lines that could not go in are those of changes not made; the rest stays whole.
    }
    m_report->closeAfterFailure(ending == RunEnding::Stopped ? interruptedLine : std::string_view());
}

} // namespace tess
