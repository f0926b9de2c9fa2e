#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
    // The answer to the row's statement: it matched `matched` rows. Outside a transaction the change,
    // if made, is saved with it.
    void answered(RowId row, std::int64_t matched);
    // The server refused the row's statement. Outside a transaction the rows sent after it ran, each
    // on its own: a line after its lines says so. In a transaction everything since its begin goes
    // back, and the report ends at the row's lines again, as if nothing had been sent after it.
    void refused(RowId row, const std::string& why);
    // No row due gets an answer the run reads (the connection is gone, or the run fails). Outside a
    // transaction their fate is unknown and a line says how many; in a transaction they go back with
    // it, and the report ends at the lines of the first of them.
    void rowsDueUnanswered();
    // Outside a transaction: the row's answer will not come, or does not tell what became of its change;
    // a line after its lines says so, and the journal keeps its statement apart, as unanswered.
    void unanswered(RowId row);
    static constexpr std::string_view unansweredRowLine =
        "** UNKNOWN: the change above got no answer; the database shows whether it was saved **";
    // The statements of the rows due failed together (a joined batch): in a transaction that goes back;
    // the rows' lines stay.
    void rowsDueFailed();
    // The server ended the row's statement as the run was stopped (KILL QUERY): its change was not
    // made, a line after its lines says so, and the run ends as a stop asked for; the rows due, all
    // of them.
    void stopped(RowId row);
    void rowsDueStopped();
    // Rows whose answer is still due, and the oldest of them (0: none).
    std::size_t rowsDue() const { return m_due; }
    RowId oldestDue() const;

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

    // Lines for answers, not yet in the report.
    struct Waiting {
        std::uint64_t offset;
        std::string line;
    };
    std::vector<Waiting> m_waiting;
    std::uint64_t m_sizeAtLastReplacement = 0;
};

} // namespace tess
