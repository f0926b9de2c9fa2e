#pragma once

#include "db/ServerFacts.h"
#include "run/ActiveRun.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess {

class OperationHost;
struct OperationInfo;

struct RunOptions {
    // Every read, the report byte for byte, and no change: no statement but reads reaches the server.
    bool preview = false;
    // Where the undo folder and the run log go; the working folder.
    std::string folder = ".";
    // Per-row changes committed together; unset: utility.ini's CommitEvery, else 1 (each on its own).
    std::optional<std::int64_t> commitEvery{};
    // With commitEvery above 1: one joined UPDATE per batch of a group's rows instead of one statement
    // each; unset: utility.ini's JoinedUpdates, else no.
    std::optional<bool> joinedUpdates{};
    // With commitEvery 1: statements sent without waiting for the answers to the ones before, at most
    // this many due (1: each waits for its answer); unset: utility.ini's Pipeline, else defaultPipeline.
    std::optional<std::int64_t> pipeline{};
    // With commitEvery 1: the statements spread over this many connections; unset: utility.ini's
    // Connections, else defaultConnections.
    std::optional<std::int64_t> connections{};
    // Whether the run appends its line to the run log (a check appends one line for all its parts).
    bool logged = true;
};

// The most per-row changes one transaction may hold.
inline constexpr std::int64_t maxCommitEvery = 1000000;
// A CommitEvery value (utility.ini or --commit-every) as a number; an Error naming the setting
// unless it is a whole number from 1 to maxCommitEvery.
std::int64_t parseCommitEvery(const std::string& text, const std::string& setting);
// Statements due at once by default, and at most (Pipeline in utility.ini, --pipeline).
inline constexpr std::int64_t defaultPipeline = 64;
inline constexpr std::int64_t maxPipeline = 1024;
std::int64_t parsePipeline(const std::string& text, const std::string& setting);
// Connections the per-row changes spread over by default, and at most (Connections in utility.ini,
// --connections).
inline constexpr std::int64_t defaultConnections = 8;
inline constexpr std::int64_t maxConnections = 64;
std::int64_t parseConnections(const std::string& text, const std::string& setting);

// A change of FIX ITEMS between two passes of a run (the window's check box): the new value, and the
// status line of the progress point from which the operation read it.
struct FixItemsChange {
    bool fix = false;
    std::string from;
};

// What a run did, for the status line, the runner's summary and the run log.
struct RunSummary {
    std::string operation; // as tessarine-run spells it
    std::string database;
    std::string agency;                     // "" for an operation that takes none
    bool fix = false;                       // FIX ITEMS as the run began
    std::vector<FixItemsChange> fixChanges; // and each change read since, in turn
    bool preview = false;
    std::int64_t read = 0;             // rows of the results the run opened
    std::int64_t changed = 0;          // rows changed (in a preview: that would change)
    std::int64_t leftAlone = 0;        // rows found but left as they are
    std::optional<ServerFacts> server; // what the server said of itself, once connected
    std::string report;                // the report file, "" when none
    std::string undoFile;              // the undo journal, "" when none was kept
    RunEnding ending = RunEnding::Failed;
    std::string outcome;        // "done", "stopped as asked", or "error: " and the error that ended the run
    std::string status;         // the last status text the operation set, "" for none
    std::optional<Found> found; // what the operation found, once it ran to its end
    bool fixApplies = false;    // FIX ITEMS decides whether the operation changes data
    std::string logProblem;     // why the run log could not be written, "" when it was
    double seconds = 0;         // from start to end
};

// A file the run wrote, as the operator finds it from anywhere: its absolute path; "" when there is
// no such file (the run failed before making it).
std::string writtenFile(const std::string& file);

// The name a preview's report takes in place of `report`'s, beside it, so that it never takes the
// place of a run's report: "StripPath.txt" gives "StripPath.preview.txt".
std::string previewReportName(const std::string& report);

// "12 rows changed, 3 left alone" ("would change" in a preview).
std::string changesText(const RunSummary& summary);
// What the run did in a few words: for a run that may change data its rows changed and left alone
// (changesText), for an audit what it found ("14 codes without a lookup row in 5 sections").
std::string doneText(const OperationInfo& operation, const RunSummary& summary);
// The runner's last line: "Done: ...", "Preview: ...", "Stopped as asked: ...", "Failed: ..." and doneText.
std::string outcomeLine(const OperationInfo& operation, const RunSummary& summary);
// "14 codes" or "1 code": a count with its noun.
std::string countOf(std::int64_t count, const std::string& one, const std::string& many);

// The status line after a run, the fact that matters first: "Failed: WHY", "Stopped as asked:", or
// "Preview only, nothing was changed:", else the operation's own last status; then the rows changed
// and left alone, the report this run wrote and the undo journal it kept.
std::string statusLineText(const OperationInfo& operation, const RunSummary& summary);
// FIX ITEMS over the run, on one line: "yes" or "no" when it kept its value, else each value in turn
// with the progress point it applied from: `yes; no from "WVN"`.
std::string fixItemsText(const RunSummary& summary);

// Whether a run of `operation` may change data: it writes, FIX ITEMS lets it (where that applies), and
// it is no preview.
bool mayChangeData(const OperationInfo& operation, bool fix, bool preview);

// Why nothing is changed on a read-only server (read_only=ON), for a run and an undo alike: a login
// that may write there anyway (READ ONLY ADMIN) would make a replica differ from its primary.
inline constexpr const char* readOnlyServerRefusal =
    "The server is read-only (read_only=ON): a replica, or a server set so. Connect utility.ini to the primary. "
    "Nothing was changed";

// Runs one operation on the host's session: refuses a run that may change data on a read-only server
// before it makes any file, keeps the undo journal of a run that may change data (created before the
// first statement, so that a folder that cannot hold it stops the run before any change; for a run
// whose FIX ITEMS is clear, where the flag comes on between passes), counts the rows, decides how the
// run ended, and appends one line to the run log. A run that cannot change data (an operation that
// does not write, FIX ITEMS clear where it decides, a preview) keeps no journal.
// `summary` is filled also when the run fails, whose error is then passed on.
void runOperation(const OperationInfo& operation, OperationHost& host, const RunOptions& options, RunSummary& summary);

} // namespace tess
