#include "run/Run.h"

#include "change/journal/UndoJournal.h"
#include "run/OperationHost.h"
#include "run/OperationInfo.h"
#include "run/RunLog.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <chrono>
#include <filesystem>
#include <memory>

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
    if (plan.preview)
        plan.commitEvery = 1;
    return plan;
}

} // namespace

void runOperation(const OperationInfo& operation, OperationHost& host, const RunOptions& options, RunSummary& summary)
{
    summary = RunSummary{};
    summary.operation = operation.name;
    summary.report = operation.report;
    summary.preview = options.preview;
    const std::string started = runLogTime();
    const auto startTime = std::chrono::steady_clock::now();
    const bool fix = summary.fix = host.fixItems();
    const std::string agency = summary.agency = operation.takesAgency ? agencyFromField(host) : "";
    const std::string database = summary.database = host.session().connection().database();
    const std::int64_t readBefore = host.session().connection().rowsRead();
    std::unique_ptr<UndoJournal> journal;
    std::optional<ActiveRun> run;

    const auto log = [&] {
        summary.read = host.session().connection().rowsRead() - readBefore;
        if (run) {
            summary.changed = run->changes().changed();
            summary.leftAlone = run->changes().leftAlone();
        }
        summary.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - startTime).count();
        appendToRunLog(options.folder, started, summary);
    };

    // A run that cannot change data keeps no journal. One whose FIX ITEMS is clear makes it where the
    // flag comes on between passes, before the first change the flag allows.
    const bool writes = operation.writes && !options.preview;
    const auto makeJournal = [&] {
        journal =
            std::make_unique<UndoJournal>(options.folder, UndoJournal::Header{database, agency, operation.name, fix},
                                          summary.fixChanges.empty() ? std::string() : fixItemsText(summary));
        summary.undoFile = journal->path();
    };
    const auto finishJournal = [&] {
        if (!summary.fixChanges.empty())
            journal->setFixChanged(fixItemsText(summary));
        journal->finish();
    };

    try {
        // Known before anything is decided: the run may stop here, before any file is made.
        host.session().connection().open();
        summary.server = host.session().connection().server();
        if (summary.server->readOnly && mayChangeData(operation, fix, options.preview))
            throw SettingsError("The server is read-only (read_only=ON): a replica, or a server set so. Connect "
                                "utility.ini to the primary. Nothing was changed");
        // Decided before the journal is made, so that a setting that is no number stops the run first.
        ChangePlan plan = planFor(host, options);
        if (mayChangeData(operation, fix, options.preview))
            makeJournal();
        plan.journal = journal.get();
        run.emplace(host, plan);
        run->watchFixItems([&, current = fix](bool now, const std::string& takenAt) mutable {
            if (now == current)
                return;
            current = now;
            summary.fixChanges.push_back({now, takenAt});
            if (now && writes && !journal) {
                makeJournal();
                run->changes().useJournal(*journal);
            }
        });
        try {
            operation.run(host);
            run->complete();
        } catch (...) {
            summary.ending = run->end(std::current_exception());
            throw;
        }
        summary.ending = RunEnding::Done;
        if (journal)
            finishJournal();
        summary.outcome = "done";
    } catch (const std::exception& e) {
        summary.outcome = "error: " + displayText(e);
        if (journal) {
            try {
                finishJournal();
            } catch (const std::exception& finishing) {
                summary.outcome += "; the undo journal stays unfinished (" + displayText(finishing) + ")";
            }
        }
        log();
        throw;
    }
    log();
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

std::string changesText(const RunSummary& summary)
{
    return std::to_string(summary.changed) + (summary.preview ? " rows would change, " : " rows changed, ") +
           std::to_string(summary.leftAlone) + " left alone";
}

} // namespace tess
