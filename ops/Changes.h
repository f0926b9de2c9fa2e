#pragma once

#include "ops/JoinedUpdate.h"
#include "text/ReportFile.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;
class Connection;
class UndoJournal;

// Every change an operation makes goes through here: with an undo journal, the statement that
// takes it back reaches the journal file before the change is sent; in a preview nothing but reads
// reaches the server; and the run's counts of rows changed and left alone are kept.
class Changes {
public:
    // For one run: `journal` may be null (no journal is kept). `commitEvery` per-row changes share
    // one transaction (1: each commits on its own); a ChangeGroups of the operation ends the last.
    // With `joined`, the rows of a group are changed by a JoinedUpdate per batch instead.
    void begin(UndoJournal* journal, bool preview, std::int64_t commitEvery = 1, bool joined = false);
    // After the run: later statements are neither journaled nor held back; the counts stay. A group
    // still open (a failure outside any ChangeGroups) is rolled back.
    void end();
    bool preview() const { return m_preview; }

    // The line a row's statement line is followed by once its answer says it matched `matched` rows;
    // empty for none.
    using AnswerLine = std::function<std::string(std::int64_t matched)>;
    // Sends `statement`, which changes the current row of `read` (a "Select *" of `table`) so that
    // `column` holds `newValue` (code-page text), and no other row; the report's last line is the
    // statement's own. The report's lines and the journal's statement reach the operating system
    // before the statement is sent. Once its answer is in, the line `lineFor` gives follows it. In a
    // preview it counts as changed and nothing is sent.
    //
    // With commitEvery above 1 a group runs with autocommit off and its statements go out without
    // waiting for the answers to the ones before (at most pipelineDepth are due): the server answers
    // in order, and a line for an answer is put in after its statement's line. A statement that failed
    // leaves the report ending at its own line, as if nothing had been sent after it, and the group
    // open, to be rolled back; the server also ran what was sent behind it, all in the group's
    // transaction. Autocommit is off rather than a transaction started: a deadlock ends a started
    // transaction, and the statements behind it would then each commit on their own.
    //
    // With joined updates, a group's rows are held back and changed by one JoinedUpdate per batch
    // (`address` says how `statement` finds its row): at the end of the batch or the group, and before
    // any other statement goes out. The report's lines are on disk before; a failing batch leaves
    // the report ending at its first row's line, and the group open, to be rolled back.
    void changeRow(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                   const std::string& newValue, const std::string& statement, const RowAddress& address,
                   AnswerLine lineFor);
    static constexpr std::size_t pipelineDepth = 256;

    // What a set-based statement puts into its column: a value (code-page text) or the value of
    // another column of the same row.
    struct NewValue {
        std::optional<std::string> text;
        std::string copiedFrom;
    };
    // Sends `statement`, which sets `column` of each row of `table` that `where` selects to
    // `newValue`. With a journal, those rows are read and locked first, in one transaction with the
    // statement, and journaled; in a preview they are only counted.
    void changeRows(Channel& with, std::string_view table, std::string_view where, std::string_view column,
                    const NewValue& newValue, const std::string& statement);

    // A row the operation found but leaves as it is (a NOT UPDATED or NOT FIXED line).
    void leaveAlone()
    {
        ++m_leftAlone;
        ++m_leftAloneByOperation;
    }

    // Rows changed and saved (with groups: committed); rows found and left as they are.
    std::int64_t changed() const { return m_changed; }
    std::int64_t leftAlone() const { return m_leftAlone; }

    // The report lines that say what became of a group that did not commit.
    static std::string rolledBackLine(std::int64_t changes);
    static std::string commitUnknownLine(std::int64_t changes);

private:
    friend class ChangeGroups;
    // Commits the open group: its changes count as changed, its journal statements stay. A COMMIT
    // without an answer leaves the group's fate unknown: the report says so (when there is one),
    // and the journal keeps its statements, which match no row for changes that were not saved.
    void commitGroup();
    // Rolls the open group back and drops its journal statements; the report says so. Never throws.
    void rollBackGroup() noexcept;
    void execute(const char* statement, bool evenWhenStopping);
    void openGroup(Channel& with);
    void rowAnswered(std::int64_t matched, const AnswerLine& lineFor);
    // Puts the lines the answers read so far call for into the report, in one rewrite.
    void placeAnswerLines();
    // Changes the rows held back for a joined update, and places their lines.
    void applyJoined();
    // Gives the journal's statements and the report's lines to the operating system: before every
    // change is sent.
    void handOver();
    // The oldest row whose answer is due failed: the report ends at its statement's line again.
    void rowFailed() noexcept;

    // The statement that gives the current row of `read` back its value in `column`, addressed by
    // the values the row holds once `column` holds `after` (nothing for NULL).
    static std::string undoStatement(const Channel& read, std::string_view table, std::string_view column,
                                     std::optional<std::string_view> after);

    void countForPreview(Channel& with, const std::string& target, const std::string& select);

    UndoJournal* m_journal = nullptr;
    std::map<std::string, std::int64_t> m_previewRows; // rows a preview counted, by all their values
    bool m_preview = false;
    std::int64_t m_changed = 0;
    std::int64_t m_leftAlone = 0;
    std::int64_t m_leftAloneByOperation = 0; // the calls of leaveAlone among them

    // Grouped commits: the channel the group's statements go on, the report of the operation, and
    // the open group's statements, changed rows and first journal statement.
    std::int64_t m_commitEvery = 1;
    Channel* m_groupChannel = nullptr;
    ReportFile* m_report = nullptr;
    bool m_groupOpen = false;
    std::int64_t m_groupStatements = 0;
    std::int64_t m_groupChanged = 0;
    std::size_t m_groupJournalStart = 0;
    // Rows sent and not yet answered, oldest first: where the report's line for each ends, and the
    // operation's rows left alone before it was sent.
    struct RowDue {
        std::uint64_t reportEnd;
        std::int64_t leftAloneByOperation;
    };
    std::deque<RowDue> m_rowsDue;
    std::vector<ReportFile::Insertion> m_answerLines; // answered, not yet in the report

    bool m_joined = false;
    JoinedUpdate m_joinedUpdate;
    std::vector<AnswerLine> m_joinedLines; // of the rows held back, in their order
};

// The per-row changes of one operation, committed in groups when commitEvery is above 1. Declared
// after the operation's report, so that leaving the operation ends the open group while the report
// is still open: finish() commits it at the normal end, a stop asked for commits it too (what was
// done stays, as without groups), any other failure rolls it back; the report says which.
class ChangeGroups {
public:
    ChangeGroups(Changes& changes, ReportFile& report);
    ~ChangeGroups();
    ChangeGroups(const ChangeGroups&) = delete;
    ChangeGroups& operator=(const ChangeGroups&) = delete;
    // Commits the last group; before the report is closed.
    void finish();

private:
    Changes& m_changes;
    int m_uncaughtExceptions;
};

} // namespace tess
