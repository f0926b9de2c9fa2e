#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tess {

struct RunSummary;

// The name of the run log in the working folder.
inline constexpr const char* runLogName = "tessarine.log";

// The local time as the run log writes it, "YYYY-MM-DD HH:MM:SS".
std::string runLogTime();
// Appends the run's line to the run log in `folder`: `started`, and the summary's database, agency,
// operation, FIX ITEMS, preview, rows, files and outcome. Sets summary.logProblem when it cannot.
void appendToRunLog(const std::string& folder, const std::string& started, RunSummary& summary);

// Why a line could not be appended to the run log in `folder` now ("tessarine.log: Permission
// denied"); "" when it could (the log is made when missing, and nothing is written).
std::string runLogProblem(const std::string& folder);

// One line of the run log as read back: the fields as the line holds them.
struct LoggedRun {
    std::string started; // "YYYY-MM-DD HH:MM:SS"
    std::string database;
    std::string agency;
    std::string operation; // as tessarine-run spells it, or "undo"
    std::string fix;       // "yes", "no", or each value in turn
    bool preview = false;
    std::int64_t changed = 0; // of an undo: rows restored
    std::int64_t leftAlone = 0;
    std::string report;
    std::string undo; // the undo journal (of an undo: the journal it applied), "" when none
    std::string server;
    std::string found; // what an audit found, in words; "" when the line says nothing of it
    std::string outcome;
    // When a later undo applied this run's journal: that undo's time; "" while it stands.
    std::string undoneAt;
};

// The runs of the run log in `folder`, newest first; empty when there is no log. Only the log's last
// `tailBytes` are read, so that a log of years reads at once; a line that is no run's (cut short,
// edited) is left out. A FileError when the log exists but cannot be read.
std::vector<LoggedRun> readRunLog(const std::string& folder, std::uint64_t tailBytes = 4u << 20);

// A journal as a run log line names it (relative to `folder`, or absolute), as one absolute spelling.
std::filesystem::path loggedJournalPath(const std::string& folder, const std::string& journal);

} // namespace tess
