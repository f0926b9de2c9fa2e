#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

class Channel;
class Connection;
class ReportFile;
class UndoJournal;

// Every change an operation makes goes through here: with an undo journal, the statement that
// takes it back reaches the journal file before the change is sent; in a preview nothing but reads
// reaches the server; and the run's counts of rows changed and left alone are kept.
class Changes {
public:
    // For one run: `journal` may be null (no journal is kept). `commitEvery` per-row changes share
    // one transaction (1: each commits on its own); a ChangeGroups of the operation ends the last.
    void begin(UndoJournal* journal, bool preview, std::int64_t commitEvery = 1);
    // After the run: later statements are neither journaled nor held back; the counts stay. A group
    // still open (a failure outside any ChangeGroups) is rolled back.
    void end();
    bool preview() const { return m_preview; }

    // Sends `statement`, which changes the current row of `read` (a "Select *" of `table`) so that
    // `column` holds `newValue` (code-page text), and no other row. Returns the rows it matched;
    // in a preview 1, as if it had run. With commitEvery above 1 it opens a transaction for the
    // first change of a group and commits after the last.
    std::int64_t changeRow(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                           const std::string& newValue, const std::string& statement);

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
    void leaveAlone() { ++m_leftAlone; }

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

    // Grouped commits: the channel the group's statements go on, the report of the operation, and
    // the open group's statements, changed rows and first journal statement.
    std::int64_t m_commitEvery = 1;
    Channel* m_groupChannel = nullptr;
    ReportFile* m_report = nullptr;
    bool m_groupOpen = false;
    std::int64_t m_groupStatements = 0;
    std::int64_t m_groupChanged = 0;
    std::size_t m_groupJournalStart = 0;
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
