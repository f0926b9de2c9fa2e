#include "run/RunLog.h"

#include "os/Files.h"
#include "run/Run.h"
#include "run/Undo.h"
#include "text/Error.h"
#include "text/RegularFile.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <optional>

namespace tess {

std::string runLogTime()
{
    return LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

namespace {

// Appends a line to the run log with one write, so that lines of runs in other processes never
// interleave. Only to a regular file of that name: a link standing there would have every run append to
// whatever file it leads to, and a named pipe would keep the run waiting for a reader.
std::string appendLine(const std::string& folder, const std::string& line)
{
    const std::string path = folder + "/" + runLogName;
    RegularFile log = openRegularFile(path, {.write = true, .create = true, .append = true}, Links::Refuse, 0644);
    if (!log)
        return std::string(runLogName) + ": " + log.why();
    // Every name of the file would show the line; rewritten beside it, lines of other runs appending at
    // the same time would be lost.
    if (log.names > 1)
        return std::string(runLogName) + ": " + hardLinkRefusal;
    const std::int64_t written = os::writeSome(log.file.get(), line.data(), line.size());
    const int err = written < 0 ? errno : 0;
    const bool whole = written == static_cast<std::int64_t>(line.size());
    if (const int closed = log.file.close(); closed != 0 && whole)
        return std::string(runLogName) + ": " + std::strerror(closed);
    if (!whole)
        return std::string(runLogName) + ": " + (err ? std::strerror(err) : "the line was cut short");
    return {};
}

} // namespace

std::string runLogProblem(const std::string& folder)
{
    return appendLine(folder, {});
}

void appendToRunLog(const std::string& folder, const std::string& started, RunSummary& summary)
{
    // The password never reaches it: no field holds a parameter other than the database name. Tabs
    // and line breaks of a value would split the line.
    const std::string line =
        started + "\tdatabase=" + OneLine(summary.database, ' ') + "\tagency=" + OneLine(summary.agency, ' ') +
        "\toperation=" + summary.operation + (summary.fixApplies ? "\tfix=" + fixItemsText(summary) : "") +
        "\tpreview=" + (summary.preview ? "yes" : "no") + "\tchanged=" + std::to_string(summary.changed) +
        "\tleft-alone=" + std::to_string(summary.leftAlone) + "\treport=" + summary.report +
        "\tundo=" + summary.undoFile + "\tserver=" + (summary.server ? summary.server->text() : std::string()) +
        (summary.found ? "\tfound=" + OneLine(summary.found->text, ' ') : std::string()) +
        "\toutcome=" + OneLine(summary.outcome, ' ') + "\n";
    summary.logProblem = appendLine(folder, line);
}

} // namespace tess

namespace tess {

namespace {

// The fields a run log line holds after its time, in the order they are written.
constexpr const char* logFields[] = {"database",   "agency", "operation", "fix",    "preview", "changed",
                                     "left-alone", "report", "undo",      "server", "found",   "outcome"};

std::optional<std::int64_t> count(const std::string& text)
{
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

// A line as appendToRunLog writes it; nullopt for anything else. Only a path (report, undo) may hold a
// tab: a piece that starts with no field's name belongs to the field before it.
std::optional<LoggedRun> parseLine(std::string_view line)
{
    std::map<std::string, std::string, std::less<>> fields;
    std::string* last = nullptr;
    std::size_t start = line.find('\t');
    if (start == std::string_view::npos || start != 19)
        return std::nullopt;
    while (start != std::string_view::npos) {
        const std::size_t end = line.find('\t', start + 1);
        const std::string_view piece = line.substr(start + 1, end == std::string_view::npos ? end : end - start - 1);
        start = end;
        const std::size_t equals = piece.find('=');
        const std::string_view name = piece.substr(0, equals);
        if (equals != std::string_view::npos && std::ranges::find(logFields, name) != std::end(logFields) &&
            !fields.contains(name)) {
            last = &fields[std::string(name)];
            *last = piece.substr(equals + 1);
        } else if (last) {
            *last += '\t';
            *last += piece;
        } else {
            return std::nullopt;
        }
    }
    for (const char* required : {"database", "operation", "changed", "left-alone", "outcome"})
        if (!fields.contains(required))
            return std::nullopt;
    LoggedRun run;
    run.started = std::string(line.substr(0, 19));
    run.database = fields["database"];
    run.agency = fields["agency"];
    run.operation = fields["operation"];
    run.fix = fields["fix"];
    run.preview = fields["preview"] == "yes";
    const auto changed = count(fields["changed"]);
    const auto leftAlone = count(fields["left-alone"]);
    if (!changed || !leftAlone)
        return std::nullopt;
    run.changed = *changed;
    run.leftAlone = *leftAlone;
    run.report = fields["report"];
    run.undo = fields["undo"];
    run.server = fields["server"];
    run.found = fields["found"];
    run.outcome = fields["outcome"];
    return run;
}

} // namespace

std::filesystem::path loggedJournalPath(const std::string& folder, const std::string& journal)
{
    std::filesystem::path path(journal);
    if (path.is_relative())
        path = std::filesystem::path(folder) / path;
    return std::filesystem::absolute(path).lexically_normal();
}

std::vector<LoggedRun> readRunLog(const std::string& folder, std::uint64_t tailBytes)
{
    const std::string path = folder + "/" + runLogName;
    // As it is written: a regular file of that name, never through a link.
    const RegularFile log = openRegularFile(path, forReading, Links::Refuse);
    if (!log) {
        if (log.error == ENOENT)
            return {};
        throw FileError("Cannot read the run log " + path + ": " + log.why());
    }
    std::uint64_t size = 0;
    if (const int err = os::sizeOf(log.file.get(), size))
        throw FileError("Cannot read the run log " + path + ": " + std::strerror(err));
    const std::uint64_t from = size > tailBytes ? size - tailBytes : 0;
    std::string text(static_cast<std::size_t>(size - from), '\0');
    if (const int err = log.file.readAt(text, from); err != 0 && err != EIO)
        throw FileError("Cannot read the run log " + path + ": " + std::strerror(err));

    std::vector<LoggedRun> runs;
    std::size_t start = 0;
    if (from > 0) { // the first line read is most likely the end of one
        const std::size_t firstEnd = text.find('\n');
        start = firstEnd == std::string::npos ? text.size() : firstEnd + 1;
    }
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            break; // a line still being written, or cut short
        if (auto run = parseLine(std::string_view(text).substr(start, end - start)))
            runs.push_back(std::move(*run));
        start = end + 1;
    }

    // An undo that was applied marks the run whose journal it took back.
    std::map<std::string, std::string> undone;
    for (const LoggedRun& run : runs)
        if (run.operation == "undo" && undoWasApplied(run.outcome))
            undone.emplace(loggedJournalPath(folder, run.undo).string(), run.started);
    for (LoggedRun& run : runs)
        if (run.operation != "undo" && !run.undo.empty())
            if (const auto found = undone.find(loggedJournalPath(folder, run.undo).string()); found != undone.end())
                run.undoneAt = found->second;
    std::ranges::reverse(runs);
    return runs;
}

} // namespace tess
