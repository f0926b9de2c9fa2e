#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

class Channel;
class Connection;
class UndoJournal;

// Every change an operation makes goes through here: with an undo journal, the statement that
// takes it back reaches the journal file before the change is sent; in a preview nothing but reads
// reaches the server; and the run's counts of rows changed and left alone are kept.
class Changes {
public:
    // For one run: `journal` may be null (no journal is kept).
    void begin(UndoJournal* journal, bool preview);
    // After the run: later statements are neither journaled nor held back; the counts stay.
    void end()
    {
        m_journal = nullptr;
        m_preview = false;
    }
    bool preview() const { return m_preview; }

    // Sends `statement`, which changes the current row of `read` (a "Select *" of `table`) so that
    // `column` holds `newValue` (code-page text), and no other row. Returns the rows it matched;
    // in a preview 1, as if it had run.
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

    std::int64_t changed() const { return m_changed; }
    std::int64_t leftAlone() const { return m_leftAlone; }

private:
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
};

} // namespace tess
