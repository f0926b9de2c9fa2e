#include "cli/Arguments.h"

#include "ops/Operations.h"
#include "run/Run.h"
#include "text/TextConverter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tess {

const char* const runnerUsage = "usage: tessarine-run [-C DIR] OPERATION [--agency CODE] [--fix] [--dry-run] [--json]\n"
                                "                     [--commit-every N [--joined-updates]] [--pipeline N]\n"
                                "                     [--connections N]\n"
                                "       tessarine-run [-C DIR] undo FILE\n"
                                "       tessarine-run [-C DIR] check [--agency CODE] [--json]\n"
                                "       tessarine-run --help | --version\n";

namespace {

RunnerArguments refused(std::string why)
{
    RunnerArguments refusal;
    refusal.error = std::move(why);
    return refusal;
}

// A whole number given as "--name N" or "--name=N" at arguments[i] (i moves past N); nothing when the
// argument is another; its error when the number is missing or out of range.
struct Count {
    std::int64_t value = 0;
    std::string error;
};
std::optional<Count> countOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                                 std::int64_t (*parse)(const std::string&, const std::string&))
{
    const std::string& arg = arguments[i];
    std::string text;
    if (arg == name) {
        if (i + 1 >= arguments.size())
            return Count{0, name + " needs a number"};
        text = arguments[++i];
    } else if (arg.starts_with(name + "=")) {
        text = arg.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    try {
        return Count{parse(text, name), {}};
    } catch (const std::exception& e) {
        return Count{0, e.what()};
    }
}

// The fewest single-character insertions, deletions and substitutions that turn one text into the
// other, letter case aside.
std::size_t editDistance(std::string_view a, std::string_view b)
{
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t substitution = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The refusal of a name that is no operation: the operation it is a slip away from, if any, and the list.
std::string unknownOperation(const std::string& name)
{
    // A slip of up to three characters; further away, a guess would mislead more than help.
    constexpr std::size_t nearEnough = 3;
    const OperationInfo* nearest = nullptr;
    std::size_t nearestDistance = nearEnough + 1;
    std::string names;
    for (const OperationInfo& operation : operations()) {
        const std::size_t distance = editDistance(name, operation.name);
        if (distance < nearestDistance) {
            nearest = &operation;
            nearestDistance = distance;
        }
        names += std::string(names.empty() ? "" : ", ") + operation.name;
    }
    std::string text = "unknown operation \"" + name + "\"";
    text += nearest ? std::string(": did you mean ") + nearest->name + "?" : std::string(".");
    return text + " The operations: " + names;
}

} // namespace

RunnerArguments parseArguments(const std::vector<std::string>& arguments, const std::string& codeSet)
{
    RunnerArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        if (arg == "--help" || arg == "-h") {
            parsed.action = RunnerArguments::Action::Help;
            return parsed;
        }
        if (arg == "--version") {
            parsed.action = RunnerArguments::Action::Version;
            return parsed;
        }
        if (arg == "-C") {
            if (i + 1 >= arguments.size())
                return refused("-C needs a folder");
            parsed.folder = arguments[++i];
            continue;
        }
        if (arg == "--fix") {
            parsed.fix = true;
        } else if (arg == "--dry-run") {
            parsed.dryRun = true;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--joined-updates") {
            parsed.joinedUpdates = true;
        } else if (const auto count = countOption(arguments, i, "--commit-every", parseCommitEvery)) {
            if (!count->error.empty())
                return refused(count->error);
            parsed.commitEvery = count->value;
        } else if (const auto depth = countOption(arguments, i, "--pipeline", parsePipeline)) {
            if (!depth->error.empty())
                return refused(depth->error);
            parsed.pipeline = depth->value;
        } else if (const auto lanes = countOption(arguments, i, "--connections", parseConnections)) {
            if (!lanes->error.empty())
                return refused(lanes->error);
            parsed.connections = lanes->value;
        } else if (arg == "--agency") {
            if (i + 1 >= arguments.size())
                return refused("--agency needs a code");
            parsed.agency = arguments[++i];
        } else if (arg.starts_with("--agency=")) {
            parsed.agency = arg.substr(9);
        } else if (arg == "undo" && !parsed.operation && parsed.action == RunnerArguments::Action::UsageError) {
            if (i + 1 >= arguments.size())
                return refused("undo needs the undo journal to apply");
            parsed.action = RunnerArguments::Action::Undo;
            parsed.undoFile = arguments[++i];
        } else if (arg == "check" && !parsed.operation && parsed.action == RunnerArguments::Action::UsageError) {
            parsed.action = RunnerArguments::Action::Check;
        } else if (!parsed.operation && parsed.action == RunnerArguments::Action::UsageError && !arg.starts_with("-")) {
            parsed.operation = findOperation(arg);
            if (!parsed.operation)
                return refused(unknownOperation(arg));
        } else {
            return refused("unexpected argument \"" + arg + "\"");
        }
    }
    if (parsed.action == RunnerArguments::Action::Undo) {
        if (parsed.fix || parsed.dryRun || parsed.json || parsed.commitEvery || parsed.joinedUpdates ||
            parsed.pipeline || parsed.agency != "01")
            return refused("undo takes no other option");
        return parsed;
    }
    if (parsed.action == RunnerArguments::Action::Check) {
        if (parsed.fix || parsed.dryRun || parsed.commitEvery || parsed.joinedUpdates || parsed.pipeline ||
            parsed.connections)
            return refused("check takes --agency and --json only: it previews every operation, reading only");
        if (fromCodePage(parsed.agency, codeSet).size() > 2)
            return refused("the agency code \"" + parsed.agency + "\" is longer than two characters");
        return parsed;
    }
    if (!parsed.operation)
        return refused("no operation given");
    // Joined updates change the rows of a group; without groups the option would be ignored.
    if (parsed.joinedUpdates && (!parsed.commitEvery || *parsed.commitEvery < 2))
        return refused("--joined-updates needs --commit-every N with N above 1");
    // The agency field takes at most two characters.
    if (fromCodePage(parsed.agency, codeSet).size() > 2)
        return refused("the agency code \"" + parsed.agency + "\" is longer than two characters");
    parsed.action = RunnerArguments::Action::Run;
    return parsed;
}

std::string runnerHelp()
{
    std::string help = runnerUsage;
    help += "\nRuns one operation of Tessarine Utilities in the working folder, which must hold utility.ini.\n"
            "--agency CODE  the agency code as the agency field holds it (at most two characters, default 01;\n"
            "               a shorter code gets leading blanks)\n"
            "-C DIR         run in the folder DIR instead of the current one\n"
            "--fix          as if FIX ITEMS were ticked\n"
            "--dry-run      a preview: every read and the report as a real run writes it, but no change, no undo\n"
            "               journal; prints how many rows would change\n"
            "--commit-every N  commit every N per-row changes in one transaction (default: CommitEvery of\n"
            "               utility.ini, else 1: each change commits on its own); a failure rolls back the open\n"
            "               group, and the report says so\n"
            "--joined-updates  with --commit-every above 1 (refused otherwise): the rows of a group are changed by\n"
            "               one joined UPDATE per thousand rows instead of one statement each (default: JoinedUpdates\n"
            "               of utility.ini)\n"
            "--pipeline N   with each change committed on its own, send up to N statements without waiting for\n"
            "               the answers to the ones before (default: Pipeline of utility.ini, else 64; 1: each\n"
            "               waits for its answer, and nothing is sent after a statement the server refuses)\n"
            "--connections N  with each change committed on its own and pipelined, spread the statements over N\n"
            "               connections (default: Connections of utility.ini, else 8)\n"
            "--json         the summary on standard output as one JSON object: operation, database, agency, fix,\n"
            "               preview, rowsRead, rowsChanged, rowsLeftAlone, report, undoFile, server, outcome, found,\n"
            "               foundText, seconds\n"
            "check          previews every operation in turn (reading only; those FIX ITEMS decides as with\n"
            "               --fix), each writing its preview report, and prints what each found, the rows a\n"
            "               repair would change and leave alone, and its report; with --json one object whose\n"
            "               array operations holds each preview's summary\n"
            "undo FILE      applies an undo journal (undo/OPERATION-YYYYMMDD-HHMMSS.sql) to the database of\n"
            "               utility.ini, all or nothing (one transaction): prints the rows restored and, one\n"
            "               line each, the rows left as they are (changed or deleted since, or alike rows it\n"
            "               cannot tell apart); refused on a read-only server, for a journal undone already, and\n"
            "               for a statement edited\n\n"
            "Every run that may change data writes an undo journal in the folder undo/ first (an audit without\n"
            "--fix and a preview keep none), and every run adds a line to tessarine.log.\n\nOperations:\n";
    for (const OperationInfo& operation : operations()) {
        char line[512];
        std::snprintf(line, sizeof line, "  %-17s %s\n", operation.name, operation.help);
        help += line;
    }
    help += "\nStatus texts are shown on standard error only when it is a terminal (one line that rewrites\n"
            "itself); standard output ends with a summary: rows changed, the report and the undo journal.\n"
            "\nExit status: 0 done; 1 a database error (for undo also a row left as it is); 2 usage\n"
            "error; 3 settings or connection (utility.ini, logging in, the connection lost); 4 the report or the\n"
            "undo journal (a file that cannot be made or written, a journal refused); 130 or 143 when stopped by\n"
            "SIGINT (Ctrl-C) or SIGTERM. A stopped run lets the statement in flight complete, sends no other, keeps\n"
            "the whole lines of its report and ends it with the line\n  ";
    help += RunRecord::interruptedLine;
    help += "\nA second Ctrl-C stops at once: the run's sessions on the server are ended first.\n";
    return help;
}

} // namespace tess
