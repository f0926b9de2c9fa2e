#pragma once

#include "change/record/RunRecord.h"
#include "change/send/RowChange.h"
#include "change/send/RowSender.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;
class Connection;
class ReportFile;
class UndoJournal;

// What a run decided about its changes.
struct ChangePlan {
    UndoJournal* journal = nullptr; // none kept when null
    bool preview = false;           // nothing but reads reaches the server; changes are counted
    std::int64_t commitEvery = 1;   // per-row changes committed together (1: each on its own)
    // Each on its own: statements sent without waiting for the answers to the ones before, at most this
    // many due (1: each waits for its answer).
    std::int64_t pipeline = 1;
    bool joined = false; // with commitEvery above 1: a group's rows changed by joined updates
    // Each on its own: the statements spread over this many connections, each pipelined.
    std::int64_t connections = 1;
    // Raises once a stop was asked for; checked before each set-based change.
    void (*stopCheck)() = nullptr;
    // What one transaction may change on the server (a Galera node's wsrep_max_ws_rows and
    // wsrep_max_ws_size); 0 for no limit. Groups stay below them, and a set-based change goes out one
    // row at a time, in groups, when a limit applies.
    std::int64_t rowsPerTransaction = 0;
    std::int64_t bytesPerTransaction = 0;
};

// Every change of one run goes through here: with an undo journal, the statement that takes it back
// reaches the journal file before the change is sent; in a preview nothing but reads reaches the
// server. Per-row changes go out the way the plan chose (RowSender); what became of each is the run's
// record (RunRecord), with the counts, the report's answer lines and the journal's notes.
class Changes {
public:
    Changes(Connection& connection, const ChangePlan& plan);
    ~Changes();
    Changes(const Changes&) = delete;
    Changes& operator=(const Changes&) = delete;

    // The report the operation writes the per-row changes' lines to. The operation's own flush of it
    // (before a statement of its own) first reads the answers due: a change the server refused then
    // ends the run before the lines of what comes after it reach the file.
    void useReport(ReportFile& report);
    // The undo journal of a run that kept none so far (its FIX ITEMS came on between passes), made
    // before the first change it takes back. A preview keeps none.
    void useJournal(UndoJournal& journal)
    {
        m_plan.journal = &journal;
        if (!m_plan.preview)
            m_record.useJournal(journal);
    }
    RunRecord& record() { return m_record; }

    // Why the server could not take the row's change: its statement, or the statement that would take
    // it back, is larger than the server accepts (max_allowed_packet), and sending it would cut the
    // connection; "" when both fit. The operation then leaves the row alone, with a line saying why.
    std::string tooLargeForServer(Channel& with, const RowChange& change);
    // Sends a row's change once the report's lines for it are written; its journal statement and the
    // report's lines reach the operating system before the statement is sent. The line its answer
    // calls for follows the row's lines.
    void changeRow(Channel& with, RowChange change);
    // Sends a set-based change. With a journal, its rows are read and locked first, in one transaction
    // with the statement, and journaled; in a preview they are only counted.
    void changeRows(Channel& with, const SetChange& change);
    // A row the operation found but leaves as it is (a NOT UPDATED or NOT FIXED line).
    void leaveAlone() { m_record.leftAloneByOperation(); }

    std::int64_t changed() const { return m_record.changed(); }
    std::int64_t leftAlone() const { return m_record.leftAlone(); }
    // Rows whose change is sent and not yet answered: a row is done once its answer is in.
    std::size_t answersDue() const { return m_record.answersDue(); }

    // Before any statement of the operation goes out: every answer due is read and its line placed,
    // rows held back go out.
    void settle() { m_rows->settle(); }
    // The ends of a run: completed (what is open is committed; raises like a statement), stopped on
    // request (what was done stays), failed (what is open is rolled back). The last two never raise.
    void finish() { m_rows->finish(); }
    void finishAfterStop() noexcept { m_rows->finishAfterStop(); }
    void abandon() noexcept { m_rows->abandon(); }

private:
    void countForPreview(Channel& with, const SetChange& change, const std::string& select);
    // A set-based change in one transaction with the reading and journaling of its rows.
    void changeRowsJournaled(Channel& with, const SetChange& change, const std::string& select);
    // A set-based change as one guarded statement per row, in groups within the server's limits.
    void changeRowsInGroups(Channel& with, const SetChange& change, const std::string& select);
    // The journal statement of the current row of `read`; nothing when it has no journal.
    std::size_t journal(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                        std::optional<std::string_view> after);
    // The columns of `table` the server changes by itself when a row changes (ON UPDATE, generated):
    // an undo statement that looked for their old values would find no row.
    const std::vector<std::string>& changesByItself(Channel& with, std::string_view table);

    Connection& m_connection;
    ChangePlan m_plan;
    RunRecord m_record;
    std::unique_ptr<RowSender> m_rows;
    std::map<std::string, std::int64_t> m_previewRows;                 // rows a preview counted, by all their values
    std::map<std::string, std::vector<std::string>> m_changesByItself; // by table, once read
};

} // namespace tess
