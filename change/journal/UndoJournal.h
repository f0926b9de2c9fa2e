#pragma once

#include "db/SessionMark.h"
#include "text/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Connection;

// The undo journal of one run: undo/<operation>-<YYYYMMDD-HHMMSS>.sql in the working folder, one
// statement per changed row that puts back exactly that row's old value, the last change first, so
// that `mariadb DATABASE < FILE` takes the run back.
//
// Each statement reaches the operating system before its change is sent; what the answers then say of
// it is noted after it (not made, saved). Until finish() the file starts with a statement that stops
// the mariadb client (its statements are still in the order of the changes); `tessarine-run undo`
// applies such a file from its last statement to its first. finish() writes the finished journal:
// exactly the changes the server acknowledged as made and saved, and apart from them those whose
// answer never came (the connection was lost), which match no row unless the change was made.
class UndoJournal {
public:
    struct Header {
        std::string database;
        std::string agency;
        std::string operation; // as tessarine-run spells it
        bool fix = false;      // FIX ITEMS as the run began
    };

    // The first line of every journal, by which `tessarine-run undo` knows one.
    static constexpr const char* firstLine = "-- Tessarine Utilities undo journal";
    // The statement that keeps an unfinished journal from being applied in the wrong order.
    static constexpr const char* unfinishedGuard =
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'This undo journal is unfinished (the run was cut off): "
        "apply it with tessarine-run undo, which applies its statements from the last to the first';";

    // Creates the file in `folder`/undo (made when missing) and writes its header; a FileError naming
    // the file when it cannot. `fixChanged`: where FIX ITEMS changed between passes before the journal
    // was made, what the header says of it in place of "yes" or "no" ("no; yes from \"WVN\"").
    UndoJournal(const std::string& folder, const Header& header, std::string fixChanged = {});
    ~UndoJournal();
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // The path as the operator gives it to the mariadb client: undo/NAME.sql.
    const std::string& path() const { return m_path; }
    // Where FIX ITEMS changed between passes, what the finished journal's header says of it in place of
    // "yes" or "no".
    void setFixChanged(std::string text);
    // Appends one statement (one line, ending in ";") and gives back its number, from 0; handOver gives
    // it to the operating system, before the change it takes back is sent.
    std::size_t add(const std::string& statement);
    void handOver();
    std::size_t count() const { return m_statements.size(); }
    // The change of statement `index` was not made: its statement matched no row, was refused, or was
    // never sent.
    void notMade(std::size_t index);
    // A group was rolled back: no change from statement `index` on was made.
    void notMadeFrom(std::size_t index);
    // The change of statement `index` was made and saved: its answer matched its row (and its
    // transaction committed). The finished journal keeps exactly such statements, and apart from them
    // those handed over whose answer never came.
    void saved(std::size_t index);
    // A transaction committed: every change from statement `index` on that was not noted as not made.
    void savedFrom(std::size_t index);
    // Notes in the unfinished file that no change before statement `count` is still unanswered: a run
    // killed after it counts only the statements after it as in flight.
    void savedThrough(std::size_t count);
    // A session of the server the run sends changes on, noted before the first of them: were the run cut
    // off, the server may still run what it sent there, and the undo ends such a session first.
    void session(const SessionMark& mark);
    // Writes the finished journal in place of the unfinished one. Called at the end of every run, also
    // one that failed.
    void finish();

    // A journal file as `tessarine-run undo` reads it.
    struct Contents {
        Header header;
        bool finished = false;
        std::optional<std::int64_t> changes;    // the count the finished header declares
        std::optional<std::int64_t> unanswered; // of which this many never got an answer
        struct Statement {
            std::size_t line; // in the file, from 1
            std::string text;
        };
        // In the order to apply them: the last change first.
        std::vector<Statement> statements;
        // Of an unfinished journal: statements whose answer had not come when the run was cut off,
        // among `statements`.
        std::size_t inFlight = 0;
        // The sessions the run sent its changes on (a finished journal names them only when some
        // answers never came).
        std::vector<SessionMark> sessions;
        // Each table's columns as its statements compare them, as the run found them; a journal of an
        // older version names none.
        struct Columns {
            std::string table;
            std::vector<std::string> names;
        };
        std::vector<Columns> columns;
        // The columns recorded for `table` (in any letter case); null where the journal names none.
        const std::vector<std::string>* columnsOf(std::string_view table) const;
    };
    // Reads a journal; a FileError naming the line when the file is no journal of this tool, is
    // damaged, or holds a line that is not one of its statements.
    static Contents read(const std::string& path);

private:
    enum class State : std::uint8_t { Pending, Saved, NotMade };
    struct Statement {
        std::uint64_t start; // in the unfinished file
        std::uint64_t end;
        State state;
    };

    void note(const std::string& line);
    void noteColumns(const std::string& statement);
    void writeAll(int fd, std::string_view bytes) const;
    void writeFinished(const std::string& temporary) const;
    void readAt(std::string& into, std::uint64_t offset) const;

    std::string headerText() const;

    std::string m_folder;
    Header m_fields;
    std::string m_fixChanged;
    std::string m_started;
    std::string m_path;
    std::string m_header;
    FileDescriptor m_file;
    std::uint64_t m_size = 0;    // bytes of the unfinished journal, handed over or not
    std::uint64_t m_written = 0; // bytes handed to the operating system
    std::string m_pending;       // what was added since the last handOver
    std::vector<Statement> m_statements;
    std::size_t m_savedThrough = 0; // statements before this one are settled
    std::vector<SessionMark> m_sessions;
    std::vector<std::string> m_columnLines; // "-- Columns of ...", one a table, in the order first met
    std::vector<std::string> m_tablesNoted; // the tables' names as their statements quote them
    bool m_finished = false;
};

// Notes the session of `connection` in `journal` (one query, with no answers due on it). A server
// that will not tell leaves it unnoted: the undo then cannot end it, as with a journal of an older
// version. A lost connection raises.
void noteSession(UndoJournal& journal, Connection& connection);

// "-- Columns of `T`: `a`, `b`" without its key, and back: how a journal names the columns a table's
// statements compare.
std::string columnsText(const UndoJournal::Contents::Columns& columns);
std::optional<UndoJournal::Contents::Columns> parseColumnsText(std::string_view text);

// A header value on one line, and back: a backslash and every control character as \\ and \xHH.
std::string escapedHeaderValue(std::string_view value);
std::optional<std::string> unescapedHeaderValue(std::string_view text);

} // namespace tess
