#include "run/Run.h"

#include "change/journal/UndoJournal.h"
#include "run/OperationHost.h"
#include "run/OperationInfo.h"
#include "run/RunLog.h"
#include "run/TableLock.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>

namespace tess {

namespace {

// What the run decided about its changes, from the options and utility.ini.
ChangePlan planFor(OperationHost& host, const RunOptions& options)
{
    const IniParams& params = host.session().connection().params();
    const ServerFacts& server = host.session().connection().server();
    ChangePlan plan;
    plan.rowsPerTransaction = server.rowsPerTransaction();
    plan.bytesPerTransaction = server.bytesPerTransaction();
    plan.preview = options.preview;
    if (options.commitEvery)
        plan.commitEvery = *options.commitEvery;
    else if (const auto setting = params.value("CommitEvery"))
        plan.commitEvery = parseCommitEvery(*setting, "CommitEvery in utility.ini");
    plan.joined = options.joinedUpdates.value_or(params.yes("JoinedUpdates", false));
    plan.pipeline = defaultPipeline;
    if (options.pipeline)
        plan.pipeline = *options.pipeline;
    else if (const auto setting = params.value("Pipeline"))
        plan.pipeline = parsePipeline(*setting, "Pipeline in utility.ini");
    plan.connections = defaultConnections;
    if (options.connections)
        plan.connections = *options.connections;
    else if (const auto setting = params.value("Connections"))
        plan.connections = parseConnections(*setting, "Connections in utility.ini");
    if (plan.preview)
        plan.commitEvery = 1;
    return plan;
}

} // namespace

namespace {

// The undo journal of one run: made before the first change it may take back, and finished (or left
// unfinished, which the summary then says) whatever ended the run.
class RunJournal {
public:
    RunJournal(const std::string& folder, RunSummary& summary, Connection& connection,
               std::span<const ChangedColumn> changes)
        : m_folder(folder), m_summary(summary), m_connection(connection), m_changes(changes)
    {
    }

    UndoJournal* get() const { return m_journal.get(); }
    // Made before the first change, on a connection with no answers due; the tables it changes are
    // locked first, kept so until the run is gone, so that a run refused for them leaves no journal.
    void make()
    {
        m_lock.emplace(m_connection, tablesOf(m_changes), m_summary.operation);
        m_journal = std::make_unique<UndoJournal>(
            m_folder, UndoJournal::Header{m_summary.database, m_summary.agency, m_summary.operation, m_summary.fix},
            m_summary.fixChanges.empty() ? std::string() : fixItemsText(m_summary));
        m_summary.undoFile = m_journal->path();
        noteSession(*m_journal, m_connection);
        noteSession(*m_journal, m_lock->connection());
    }
    // Raises when the finished journal cannot be written: the unfinished one stays.
    void finish()
    {
        if (!m_journal)
            return;
        if (!m_summary.fixChanges.empty())
            m_journal->setFixChanged(fixItemsText(m_summary));
        m_journal->finish();
    }

private:
    std::string m_folder;
    RunSummary& m_summary;
    Connection& m_connection;
    std::span<const ChangedColumn> m_changes;
    std::optional<TableLock> m_lock;
    std::unique_ptr<UndoJournal> m_journal;
};

// Connects, and refuses a run that may change data on a read-only server before any file is made.
void connectFor(const OperationInfo& operation, OperationHost& host, const RunOptions& options, RunSummary& summary)
{
    host.session().connection().open();
    summary.server = host.session().connection().server();
    if (summary.server->readOnly && mayChangeData(operation, summary.fix, options.preview))
        throw SettingsError(readOnlyServerRefusal);
}

// Each change of FIX ITEMS between passes goes into the summary; where it comes on in a run that
// writes and kept no journal so far, the journal is made before the first change it allows.
void watchFixItems(ActiveRun& run, RunJournal& journal, RunSummary& summary, bool writes)
{
    run.watchFixItems(
        [&run, &journal, &summary, writes, current = summary.fix](bool now, const std::string& takenAt) mutable {
            if (now == current)
                return;
            current = now;
            summary.fixChanges.push_back({now, takenAt});
            if (now && writes && !journal.get()) {
                journal.make();
                run.changes().useJournal(*journal.get());
            }
        });
}

// How the run log and the summary tell how a run ended.
std::string outcomeText(RunEnding ending, const std::exception_ptr& failure)
{
    switch (ending) {
    case RunEnding::Done: return "done";
    case RunEnding::Stopped: return "stopped as asked";
    case RunEnding::Failed: break;
    }
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        return "error: " + displayText(e);
    } catch (...) {
        return "error: an unexpected error ended the run.";
    }
}

} // namespace

void runOperation(const OperationInfo& operation, OperationHost& host, const RunOptions& options, RunSummary& summary)
{
    const std::string started = runLogTime();
    const auto startTime = std::chrono::steady_clock::now();
    Connection& connection = host.session().connection();
    const std::int64_t readBefore = connection.rowsRead();
    summary = RunSummary{};
    summary.operation = operation.name;
    summary.preview = options.preview;
    summary.fix = host.fixItems();
    summary.agency = operation.takesAgency ? agencyFromField(host) : "";
    summary.fixApplies = operation.fixApplies;
    summary.database = connection.database();

    // Declared before the run, whose changes write into it until the run is gone.
    RunJournal journal(options.folder, summary, connection, operation.changes);
    std::optional<ActiveRun> run;
    std::exception_ptr failure;
    try {
        connectFor(operation, host, options, summary);
        // Decided before the journal is made, so that a setting that is no number stops the run first.
        ChangePlan plan = planFor(host, options);
        if (mayChangeData(operation, summary.fix, options.preview))
            journal.make();
        plan.journal = journal.get();
        run.emplace(host, plan);
        watchFixItems(*run, journal, summary, operation.writes && !options.preview);
        operation.run(host);
        run->complete();
    } catch (...) {
        failure = std::current_exception();
    }
    summary.ending = run ? run->end(failure) : RunRecord::endingOf(failure);
    summary.outcome = outcomeText(summary.ending, failure);
    if (run) {
        summary.changed = run->changes().changed();
        summary.leftAlone = run->changes().leftAlone();
        summary.report = run->reportName();
        summary.status = run->status();
        if (summary.ending == RunEnding::Done)
            summary.found = run->found();
    }
    try {
        journal.finish();
    } catch (const std::exception& finishing) {
        if (!failure) {
            // The changes are made, but their journal is not finished: the run did not end well.
            failure = std::current_exception();
            summary.ending = RunEnding::Failed;
            summary.outcome = outcomeText(summary.ending, failure);
        }
        summary.outcome += "; the undo journal stays unfinished (" + displayText(finishing) + ")";
    }
    summary.read = connection.rowsRead() - readBefore;
    summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
    if (options.logged)
        appendToRunLog(options.folder, started, summary);
    if (failure)
        std::rethrow_exception(failure);
}

bool mayChangeData(const OperationInfo& operation, bool fix, bool preview)
{
    return operation.writes && !preview && (fix || !operation.fixApplies);
}

namespace {

// A whole number from 1 to `most`; a SettingsError naming the setting otherwise.
std::int64_t parseCount(const std::string& text, const std::string& setting, std::int64_t most)
{
    const auto refused = [&] {
        return SettingsError(setting + " must be a whole number from 1 to " + std::to_string(most) + ", not \"" + text +
                             "\"");
    };
    // Seven digits at most: no limit here has more, and a longer text would overflow the sum.
    if (text.empty() || text.size() > 7)
        throw refused();
    std::int64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            throw refused();
        value = value * 10 + (c - '0');
    }
    if (value < 1 || value > most)
        throw refused();
    return value;
}

} // namespace

std::int64_t parseCommitEvery(const std::string& text, const std::string& setting)
{
    return parseCount(text, setting, maxCommitEvery);
}

std::int64_t parsePipeline(const std::string& text, const std::string& setting)
{
    return parseCount(text, setting, maxPipeline);
}

std::int64_t parseConnections(const std::string& text, const std::string& setting)
{
    return parseCount(text, setting, maxConnections);
}

std::string writtenFile(const std::string& file)
{
    std::error_code error;
    if (file.empty() || !std::filesystem::exists(file, error))
        return {};
    const std::filesystem::path path = std::filesystem::absolute(file, error);
    return error ? file : path.lexically_normal().string();
}

std::string fixItemsText(const RunSummary& summary)
{
    std::string text = summary.fix ? "yes" : "no";
    for (const FixItemsChange& change : summary.fixChanges) {
        text += change.fix ? "; yes" : "; no";
        if (!change.from.empty())
            text += " from \"" + change.from + "\"";
    }
    return OneLine(text, ' ');
}

std::string previewReportName(const std::string& report)
{
    const std::size_t dot = report.rfind('.');
    if (dot == std::string::npos || dot == 0)
        return report + ".preview";
    return report.substr(0, dot) + ".preview" + report.substr(dot);
}

std::string statusLineText(const OperationInfo& operation, const RunSummary& summary)
{
    const std::string gap = "   ";
    std::string text;
    switch (summary.ending) {
    case RunEnding::Failed:
        text = "Failed: " + summary.outcome.substr(summary.outcome.starts_with("error: ") ? 7 : 0);
        break;
    case RunEnding::Stopped: text = "Stopped as asked:"; break;
    case RunEnding::Done: text = summary.preview ? "Preview only, nothing was changed:" : summary.status; break;
    }
    if (const std::string done = doneText(operation, summary); !done.empty())
        text += (text.empty() || text.ends_with(':') ? " " : gap) + done;
    if (const std::string report = writtenFile(summary.report); !report.empty())
        text += gap + "Report: " + report;
    if (!summary.undoFile.empty())
        text += gap + "Undo file: " + summary.undoFile;
    return text;
}

std::string doneText(const OperationInfo& operation, const RunSummary& summary)
{
    if (!mayChangeData(operation, summary.fix, false))
        return summary.found ? summary.found->text : std::string();
    return changesText(summary);
}

std::string outcomeLine(const OperationInfo& operation, const RunSummary& summary)
{
    std::string ending = "Failed";
    if (summary.ending == RunEnding::Done)
        ending = summary.preview ? "Preview" : "Done";
    else if (summary.ending == RunEnding::Stopped)
        ending = "Stopped as asked";
    const std::string done = doneText(operation, summary);
    return done.empty() ? ending + "." : ending + ": " + done;
}

std::string countOf(std::int64_t count, const std::string& one, const std::string& many)
{
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string changesText(const RunSummary& summary)
{
    return std::to_string(summary.changed) + (summary.preview ? " rows would change, " : " rows changed, ") +
           std::to_string(summary.leftAlone) + " left alone";
}

} // namespace tess
