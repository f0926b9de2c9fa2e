#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text/Error.h"

namespace tess {

class ReportFile;
class UndoJournal;

// The line a row's lines are followed by once its answer says it matched `matched` rows; empty for none.
using AnswerLine = std::function<std::string(std::int64_t matched)>;

// How a run ended.
enum class RunEnding {
    Done,    // the operation ran to its end
    Stopped, // a stop asked for ended it (Cancel, Esc, Ctrl-C): what was done stays
    Failed,  // an error ended it
};

// The record of one run: the one place that turns what the server answered to a change (or that no
// answer came) into the change's outcome, the report line the outcome calls for, the run's counts
// and the undo journal's notes, and that decides how the run ended. Senders hand it what they sent
// and what came back; the operation hands it the rows it leaves alone itself and writes its own lines
// to the report. A change counts as changed once its transaction committed, never before.
//
// The report is only ever appended to, or replaced whole: a line that an answer puts after its row's
// lines, with the lines of rows sent since already in the file, goes in with the file written anew
// beside itself and renamed into its place (ReportFile::insert). Such lines wait while the report is
// large and grows (each replacement copies the file), and all go in before the report ends; the lines
// of every change that may have been saved are in the file at every instant.
class RunRecord {
public:
    using RowId = std::uint64_t; // 0: no row

private:
    enum class State : std::uint8_t {
        Due,     // sent, not answered
        Made,    // changed in a transaction not yet committed
        Kept,    // matched, holding the new value already
        NotMade, // matched no row, or refused
        Failed,  // its transaction fails with it, unanswered
        Unknown, // outside a transaction: no answer came; it may have been saved
    };
    struct Row {
        RowId id;
        std::uint64_t reportEnd;           // where its lines end in the report
        std::int64_t leftAloneByOperation; // the operation's count as it was sent
        AnswerLine lineFor;
        std::size_t journalEntry;
        bool keepsValue;
        std::string statement;
        State state = State::Due;
    };

public:
    // No journal statement.
    static constexpr std::size_t noEntry = static_cast<std::size_t>(-1);

    RunRecord() = default;
    RunRecord(const RunRecord&) = delete;
    RunRecord& operator=(const RunRecord&) = delete;

    void useReport(ReportFile& report) { m_report = &report; }
    void useJournal(UndoJournal& journal) { m_journal = &journal; }
    ReportFile* report() const { return m_report; }
    UndoJournal* journal() const { return m_journal; }

    std::int64_t changed() const { return m_changed; }
    std::int64_t leftAlone() const { return m_leftAlone; }
    // Rows whose change is sent and whose answer has not come yet.
    std::size_t answersDue() const { return m_due; }

    // What the operation decided on its own: a row it found and leaves as it is (its NOT UPDATED or
    // NOT FIXED line is written).
    void leftAloneByOperation();
    // A preview's changes, counted as the run would count them; nothing is sent.
    void wouldChange(bool keepsValue);
    void wouldChangeRows(std::int64_t rows) { m_changed += rows; }

    // --- Per-row changes ---------------------------------------------------------------------------
    struct Sending {
        AnswerLine lineFor;
        std::size_t journalEntry = noEntry; // its undo statement, if it has one
        // The row holds the new value already: its statement matches, and it stays as it is.
        bool keepsValue = false;
        // In a transaction: kept to be sent again after a conflict, while the statements fit in memory.
        std::string statement;
    };
    // A row's change about to go out: its report lines are written and its journal statement added;
    // both reach the operating system here, before the statement is sent.
    RowId sending(Sending row);
    // The journal's statements and the report's lines to the operating system.
    void handOver();
    // What came back for a row's statement: it matched `matched` rows, or `error` (also a connection
    // lost before or while it was answered, or a statement that could not be sent). Row 0: a statement
    // of no row, such as the one that turns autocommit off before a group's first row.
    struct Answer {
        RowId row = 0;
        std::int64_t matched = 0;
        std::optional<DbError> error;
    };
    // What the sender does once the record has taken an answer.
    enum class Next : std::uint8_t {
        GoOn,     // nothing ended
        Stop,     // the server ended the statement for a stop: what else is due is read, then the run stops
        Fail,     // the run fails: what else is due is read (it tells what became of those changes), then
                  // throwIfFailed raises the first error
        Conflict, // in a transaction, another session's met it: the group goes back and out again
    };
    // The one reader of answers: turns what came back for a row, or that nothing will, into the row's
    // outcome, the line its outcome calls for, the run's counts and the journal's notes.
    //  - matched one row: changed (counted once saved), or kept where it held the new value already;
    //    matched none: left alone, as another writer left it.
    //  - ended for a stop: not made, a line says so.
    //  - no answer (the connection is gone, or a cluster node cannot tell): outside a transaction its
    //    fate is unknown, and the report names it (one line for the changes logged last, or a line after
    //    the row's lines); in a transaction everything since its begin goes back with it.
    //  - refused: not made; outside a transaction the rows sent after it ran each on its own, and a line
    //    after its lines says so; in a transaction the report ends at its lines again.
    // Answers for rows of a transaction that failed already are taken as gone with it.
    Next take(const Answer& answer);
    // The answers taken so far are read: their lines go into the report when that is cheap (see the
    // class comment). A report that cannot take them fails the run (throwIfFailed).
    void answersRead() noexcept;
    // Raises the error that failed the run's changes, once every answer due is read.
    void throwIfFailed() const;
    bool failed() const { return m_failure.has_value(); }
    // No answer due will be read: the run fails with them, or the group they belong to goes back.
    // Outside a transaction their fate is unknown (as take says); in a transaction the report ends at
    // the lines of the first of them.
    void noMoreAnswers();
    static constexpr std::string_view unansweredRowLine =
        "** UNKNOWN: the change above got no answer; the database shows whether it was saved **";
    // The conflict take() answered Next::Conflict for.
    const DbError& conflict() const { return *m_conflict; }
    // The statements of the rows due failed together (a joined batch): in a transaction that goes back;
    // the rows' lines stay.
    void rowsDueFailed();
    // The server ended the statement of the rows due as the run was stopped (a joined batch): none of
    // their changes was made, a line after each row's lines says so.
    void rowsDueStopped();

    // --- Set-based changes -------------------------------------------------------------------------
    // A statement that changed `rows` rows at once: saved with its transaction, or at once.
    void madeRows(std::int64_t rows);

    // --- Transactions ------------------------------------------------------------------------------
    // From here the changes are saved together, by committed(); outside one each is saved as made.
    void beginTransaction();
    bool inTransaction() const { return m_inTransaction; }
    // Its changes are saved: counted, and kept by the journal.
    void committed();
    // It went back: its changes were not saved. For rows sent on their own a line says how many.
    // Never raises.
    void rolledBack() noexcept;
    // Its COMMIT got no answer: a line says that the database shows whether its changes were saved;
    // the journal keeps them as unanswered. Never raises.
    void commitUnanswered() noexcept;
    // Whether its rows' statements are all known, so that it can be sent again.
    bool canSendAgain() const { return m_keepingStatements; }
    // A row of a transaction a conflict took back, to go out again (sendingAgain) in a new one.
    class Resend {
    public:
        const std::string& statement() const { return m_row.statement; }

    private:
        friend class RunRecord;
        explicit Resend(Row row) : m_row(std::move(row)) {}
        Row m_row;
    };
    // The server took the transaction back for a conflict with another session (a deadlock, a cluster's
    // certification conflict, a lock wait given up): a line says so, `sentIn` (rows a transaction) as
    // it goes out again. Its rows that changed or may have changed go back, in their order, to be sent
    // again; those that matched nothing keep their outcome. Nothing of them is counted yet.
    std::vector<Resend> conflicted(const std::string& why, std::size_t sentIn);
    // A row taken back by a conflict goes out again, in the transaction begun: its lines and journal
    // statement are on disk already.
    RowId sendingAgain(Resend row);
    // Rows taken back that will not go out again (the run ends): counted as left alone, and what the
    // journal holds of them not made.
    void notSentAgain(std::vector<Resend> rows) noexcept;

    // --- The report --------------------------------------------------------------------------------
    // The answers handed over so far are settled: their lines go into the report when that is cheap
    // (see the class comment), or `now`.
    void placeLines(bool now = false);

    // How a run ended, from what ended it (nothing: it ran to its end).
    static RunEnding endingOf(const std::exception_ptr& failure) noexcept;
    // Ends the report of a run that ended so: every line in its place; after a stop or a failure the
    // whole lines kept and, after a stop, the line that says so last. A Done run's report is closed as
    // usual, and raises like a write. Does nothing when the run has no open report.
    void closeReport(RunEnding ending);

    // The lines that say what became of changes whose fate is not what their own lines suggest.
    static std::string refusedLine(const std::string& why);
    static constexpr std::string_view stoppedLine =
        "** NOT SAVED: the server ended the change above as the run was stopped **";
    static std::string unansweredLine(std::int64_t changes);
    static std::string rolledBackLine(std::int64_t changes);
    static std::string commitUnknownLine(std::int64_t changes);
    static std::string retriedLine(std::int64_t changes, const std::string& why, std::size_t sentIn);
    static constexpr std::string_view interruptedLine = "** INTERRUPTED: the run was stopped before its end **";

private:
    Row& find(RowId id);
    Row* findDue(RowId id);
    RowId oldestDue() const;
    void answered(Row& row, std::int64_t matched);
    void refused(Row& row, const std::string& why);
    void stopped(Row& row);
    void unanswered(Row& row);
    // In a transaction: it fails at `row` (none: at the first row due).
    void transactionFails(Row* row);
    // The lines that name the changes whose answer never came (see take).
    void placeUnknownLines() noexcept;
    // Outside a transaction: the journal told which changes are saved, so far as the answers say.
    void savedSoFar();
    void setState(Row& row, State state);
    // The line for a row's answer goes in after its lines.
    void addLine(const Row& row, std::string line);
    void appendLine(const std::string& line) noexcept;
    void notMade(const Row& row);
    // Outside a transaction: the rows answered leave the record.
    void forgetSettled();
    // In a transaction: the report ends at the row's lines again; the rows after it go.
    void cutAfter(RowId id);

    ReportFile* m_report = nullptr;
    UndoJournal* m_journal = nullptr;
    std::int64_t m_changed = 0;
    std::int64_t m_leftAlone = 0;
    std::int64_t m_leftAloneByOperation = 0;

    // Outside a transaction the rows due; in one, every row sent in it. Oldest first.
    std::deque<Row> m_rows;
    std::size_t m_due = 0; // of them, rows whose answer is due
    RowId m_lastId = 0;
    bool m_inTransaction = false;
    std::size_t m_transactionFirstEntry = noEntry;
    std::int64_t m_madeRows = 0; // by set-based statements of the transaction
    bool m_rowsSent = false;     // per-row changes went out in the transaction
    bool m_keepingStatements = true;
    std::size_t m_keptBytes = 0;

    // Rows whose answer never came, outside a transaction: where their lines end, and their journal
    // statement, which is neither saved nor not made.
    struct Unknown {
        RowId id;
        std::uint64_t reportEnd;
        std::size_t journalEntry;
    };
    std::vector<Unknown> m_unknown;
    std::optional<DbError> m_failure; // the first error that failed the run's changes
    std::optional<DbError> m_conflict;
    bool m_transactionFailed = false;

    // Lines for answers, not yet in the report.
    struct Waiting {
        std::uint64_t offset;
        std::string line;
    };
    std::vector<Waiting> m_waiting;
    std::uint64_t m_sizeAtLastReplacement = 0;
};

} // namespace tess
