/*
 * Carries one operation from start to end and records it as a tab-separated line in the run log,
 * on the normal path and on the error path alike. The summary fills up on the way: settings first,
 * then the outcome, and the totals just before the line is written. The host's Changes object is
 * opened before the operation and ended after it, with an undo journal behind it when rows may
 * really be written.
 */
#include "ops/Run.h"

#include "ops/OperationHost.h"
#include "ops/Operations.h"
#include "ops/UndoJournal.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <memory>
#include <unistd.h>

namespace tess {

std::string runLogTime()
{
    return LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

namespace {

// Appends a line to the run log with one write, so that lines of runs in other processes never
// interleave.
std::string appendLine(const std::string& folder, const std::string& line)
{
    const std::string path = folder + "/" + runLogName;
    // O_APPEND puts each write at the current end of the file, even when another process has just
    // added a line.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(runLogName) + ": " + std::strerror(errno);
    const ssize_t written = ::write(fd, line.data(), line.size());
    // Kept at once, because close may overwrite errno.
    const int err = written < 0 ? errno : 0;
    const bool whole = written == static_cast<ssize_t>(line.size());
    if (::close(fd) != 0 && whole)
        return std::string(runLogName) + ": " + std::strerror(errno);
    // A short write sets no errno, so it gets a text of its own.
    if (!whole)
        return std::string(runLogName) + ": " + (err ? std::strerror(err) : "the line was cut short");
    return {};
}

} // namespace

// An error inside the try block is logged and then thrown on, so the caller sees the exception and
// finds the details in summary.
void runOperation(const OperationInfo& operation, OperationHost& host, const RunOptions& options, RunSummary& summary)
{
    summary = RunSummary{};
    summary.operation = operation.name;
    summary.report = operation.report;
    summary.preview = options.preview;
    const std::string started = runLogTime();
    const auto startTime = std::chrono::steady_clock::now();
    // The flag as the run starts, for the log and the journal header; the operation asks the host
    // again and may get another answer.
    const bool fix = summary.fix = host.fixItems();
    const std::string agency = summary.agency = operation.takesAgency ? agencyFromField(host) : "";
    const std::string database = summary.database = host.session().connection().database();
    // The connection keeps a running total, so the log takes the difference: 1200 before and 1500
    // after give 300.
    const std::int64_t readBefore = host.session().connection().rowsRead();
    std::unique_ptr<UndoJournal> journal;
    Changes& changes = host.changes();

    const auto log = [&] {
        summary.read = host.session().connection().rowsRead() - readBefore;
        summary.changed = changes.changed();
        summary.leftAlone = changes.leftAlone();
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        appendToRunLog(options.folder, started, summary);
    };

    try {
        // The run's own option wins over the CommitEvery setting; without either it stays 1.
        std::int64_t commitEvery = 1;
        if (options.commitEvery)
            commitEvery = *options.commitEvery;
        else if (const auto setting = host.session().connection().params().value("CommitEvery"))
            commitEvery = parseCommitEvery(*setting, "CommitEvery in utility.ini");
        if (operation.writes && !options.preview) {
            journal = std::make_unique<UndoJournal>(options.folder,
                                                    UndoJournal::Header{database, agency, operation.name, fix});
            summary.undoFile = journal->path();
        }
        const bool joined =
            options.joinedUpdates.value_or(host.session().connection().params().yes("JoinedUpdates", false));
        changes.begin(journal.get(), options.preview, commitEvery, joined);
        operation.run(host);
        changes.end();
        if (journal)
            journal->finish();
        // Set last, so a failing end or finish is not logged as done.
        summary.outcome = "done";
    } catch (const std::exception& e) {
        // Also reached when a refused CommitEvery threw before begin, so end has to cope with
        // that.
        changes.end();
        summary.outcome = "error: " + displayText(e);
        if (journal) {
            try {
                journal->finish();
            } catch (const std::exception& finishing) {
                // Appended instead of thrown, so the first error remains the one that is rethrown.
                summary.outcome += "; the undo journal stays unfinished (" + displayText(finishing) + ")";
            }
        }
        log();
        throw;
    }
    log();
}

void appendToRunLog(const std::string& folder, const std::string& started, RunSummary& summary)
{
    // The password never reaches it: no field holds a parameter other than the database name. Tabs
    // and line breaks of a value would split the line.
    const std::string line = started + "\tdatabase=" + OneLine(summary.database, ' ') +
                             "\tagency=" + OneLine(summary.agency, ' ') + "\toperation=" + summary.operation +
                             "\tfix=" + (summary.fix ? "yes" : "no") + "\tpreview=" + (summary.preview ? "yes" : "no") +
                             "\tchanged=" + std::to_string(summary.changed) +
                             "\tleft-alone=" + std::to_string(summary.leftAlone) + "\treport=" + summary.report +
                             "\tundo=" + summary.undoFile + "\toutcome=" + OneLine(summary.outcome, ' ') + "\n";
    // A log that cannot be written is noted in the summary and does not fail the run.
    summary.logProblem = appendLine(folder, line);
}

std::int64_t parseCommitEvery(const std::string& text, const std::string& setting)
{
    const auto refused = [&] {
        return Error(setting + " must be a whole number from 1 to " + std::to_string(maxCommitEvery) + ", not \"" +
                     text + "\"");
    };
    // Seven digits at most: maxCommitEvery has seven, and a longer text would overflow the sum.
    if (text.empty() || text.size() > 7)
        throw refused();
    std::int64_t value = 0;
    for (const char c : text) {
        // Signs and blanks are refused as well: "+5" fails, while "007" passes as 7.
        if (c < '0' || c > '9')
            throw refused();
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > maxCommitEvery)
        throw refused();
    return value;
}

// Gives the absolute path of a file that exists and an empty text otherwise. The error_code
// overloads report file system errors without throwing.
std::string writtenFile(const std::string& file)
{
    std::error_code error;
    if (file.empty() || !std::filesystem::exists(file, error))
        return {};
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

std::string changesText(const RunSummary& summary)
{
    return std::to_string(summary.changed) + (summary.preview ? " rows would change, " : " rows changed, ") +
           std::to_string(summary.leftAlone) + " left alone";
}

} // namespace tess
