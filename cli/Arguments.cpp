/*
 * Turns the command line into a RunnerArguments, names the options a run will ignore, and writes
 * the help text. parseArguments walks the list once from left to right, then checks the
 * combinations that can only be judged when everything has been read; what it cannot accept comes
 * back as a result with its error set. ignoredOptionWarnings takes that result afterwards and
 * speaks up only for an accepted run. The help is put together from literal text and the
 * operations() list, the same list that supplies the suggestions for a mistyped name.
 */
#include "cli/Arguments.h"

#include "ops/Operations.h"
#include "run/Run.h"
#include "text/TextConverter.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace tess {

// Also the opening of runnerHelp. Its lines are broken and indented by hand, since this text does
// not pass through wrapped, and an option added to parseArguments has to be added here too.
const char* const runnerUsage = "usage: tessarine-run [-C DIR] OPERATION [--agency CODE] [--fix] [--dry-run]\n"
                                "                     [--json] [--commit-every N [--joined-updates]]\n"
                                "                     [--pipeline N] [--connections N]\n"
                                "       tessarine-run [-C DIR] check [--agency CODE] [--json]\n"
                                "       tessarine-run [-C DIR] undo FILE\n"
                                "       tessarine-run --help | --version\n";

namespace {

RunnerArguments refused(std::string why)
{
    // Starts from a fresh result, so nothing parsed before the refusal reaches the caller, and the
    // action keeps its initial value.
    RunnerArguments refusal;
    refusal.error = std::move(why);
    return refusal;
}

// A whole number given as "--name N" or "--name=N" at arguments[i] (i moves past N); nothing when the
// argument is another; its error when the number is missing or out of range.
struct Count {
    // Means something only while error is empty; a failed count carries 0 here, so callers look at
    // error first.
    std::int64_t value = 0;
    std::string error;
};
// Tries one option name at arguments[i]. An empty optional means another option and leaves i
// alone, so several names can be tried in turn on the same argument; a Count with an error means
// the name did match but its number is no good.
std::optional<Count> countOption(const std::vector<std::string>& arguments, std::size_t& i, const std::string& name,
                                 std::int64_t (*parse)(const std::string&, const std::string&))
{
    const std::string& arg = arguments[i];
    std::string text;
    if (arg == name) {
        if (i + 1 >= arguments.size())
            return Count{0, name + " needs a number"};
        // Moves the caller's index onto the number, so that the loop's own step then passes it:
        // with "--pipeline 8" at 2 and 3, i becomes 3 here and the loop goes on at 4.
        text = arguments[++i];
    } else if (arg.starts_with(name + "=")) {
        // Skips the name and the equals sign. "--pipeline=" leaves an empty text, which is handed
        // to parse like any other.
        text = arg.substr(name.size() + 1);
    } else {
        return std::nullopt;
    }
    // parse reports a bad number by raising; the message becomes the Count's error, so the caller
    // can refuse it like any other bad argument.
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
    // Folds A to Z only; every other character is compared as it stands.
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    // Two rows of the distance table are enough: previous[j] is the distance between the first i -
    // 1 characters of a and the first j of b, and current is the row being filled for i characters
    // of a.
    std::vector<std::size_t> previous(b.size() + 1), current(b.size() + 1);
    // From an empty text, the first j characters of b take j insertions.
    for (std::size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // Against an empty b, the i characters of a are all deleted.
        current[0] = i;
        for (std::size_t j = 1; j <= b.size(); ++j) {
            // Equal letters cost nothing, others 1. For "ab" against "b" the first row ends in 1;
            // in the second, the two letters b match, so the 1 from previous[0] is carried over
            // and the distance is 1, the deleted a.
            const std::size_t substitution = previous[j - 1] + (lower(a[i - 1]) == lower(b[j - 1]) ? 0 : 1);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, substitution});
        }
        // The finished row becomes previous, which is why the result is read from there after the
        // loop. With an empty a the loop never runs and previous still holds the right answer, the
        // length of b.
        std::swap(previous, current);
    }
    return previous[b.size()];
}

// The refusal of a name that is no operation: the operation it is a slip away from, if any, and the list.
std::string unknownOperation(const std::string& name)
{
    // A slip of up to three characters; further away, a guess would mislead more than help.
    constexpr std::size_t nearEnough = 3;
    // Points into the list that operations() gives and is used after the loop, so that list has to
    // outlive it.
    const OperationInfo* nearest = nullptr;
    // Starting at 4 lets a distance of 3 pass the test below and nothing further. The test is
    // strict, so of two names equally near the one listed first is suggested.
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

// The first argument that cannot be accepted ends the parsing, so only the leftmost such mistake
// is reported. An option given twice is no error: the later value replaces the earlier. While the
// loop runs, an action still at UsageError means that neither undo nor check has been seen; an
// operation name sets parsed.operation and leaves the action alone.
RunnerArguments parseArguments(const std::vector<std::string>& arguments, const std::string& codeSet)
{
    RunnerArguments parsed;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& arg = arguments[i];
        // Returns at once: what follows is not looked at, but a mistake further left has been
        // refused already.
        if (arg == "--help" || arg == "-h") {
            parsed.action = RunnerArguments::Action::Help;
            return parsed;
        }
        if (arg == "--version") {
            // A script that passes more than it means is told so rather than given a version and 0.
            if (arguments.size() > 1)
                return refused("--version takes no other argument");
            parsed.action = RunnerArguments::Action::Version;
            return parsed;
        }
        if (arg == "-C") {
            if (i + 1 >= arguments.size())
                return refused("-C needs a folder");
            // The next argument is taken as it is, even when it looks like an option: "-C --json"
            // names a folder called --json.
            parsed.folder = arguments[++i];
            continue;
        }
        // The order of this chain matters at its end: undo and check are tested before the
        // operation names, and the last branch gets whatever nothing else claimed.
        if (arg == "--fix") {
            parsed.fix = true;
        } else if (arg == "--dry-run") {
            parsed.dryRun = true;
        } else if (arg == "--json") {
            parsed.json = true;
        } else if (arg == "--joined-updates") {
            parsed.joinedUpdates = true;
        } else if (const auto count = countOption(arguments, i, "--commit-every", parseCommitEvery)) {
            // The option was recognised even if its number is bad, so the refusal gives the
            // number's own error instead of calling the argument unexpected.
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
            parsed.agencyGiven = true;
        } else if (arg.starts_with("--agency=")) {
            // 9 is the length of "--agency=". With nothing after the sign the code is empty, yet
            // it still counts as given.
            parsed.agency = arg.substr(9);
            parsed.agencyGiven = true;
        } else if (arg == "undo" && !parsed.operation && parsed.action == RunnerArguments::Action::UsageError) {
            if (i + 1 >= arguments.size())
                return refused("undo needs the undo journal to apply");
            // Leaving UsageError closes the three command branches, so a second command, as in
            // "undo FILE check", ends up as an unexpected argument.
            parsed.action = RunnerArguments::Action::Undo;
            parsed.undoFile = arguments[++i];
        } else if (arg == "check" && !parsed.operation && parsed.action == RunnerArguments::Action::UsageError) {
            parsed.action = RunnerArguments::Action::Check;
        } else if (!parsed.operation && parsed.action == RunnerArguments::Action::UsageError && !arg.starts_with("-")) {
            // The pointer marks the operation as chosen; a second name, or undo or check after it,
            // then falls through to the refusal below.
            parsed.operation = findOperation(arg);
            if (!parsed.operation)
                return refused(unknownOperation(arg));
        } else {
            // Reached by an unknown option and by a second command or operation.
            return refused("unexpected argument \"" + arg + "\"");
        }
    }
    // The numeric options are tested for being given, not for their value, so even "--commit-every
    // 1" is refused with undo. The folder is not tested: -C goes with every command.
    if (parsed.action == RunnerArguments::Action::Undo) {
        if (parsed.fix || parsed.dryRun || parsed.json || parsed.commitEvery || parsed.joinedUpdates ||
            parsed.pipeline || parsed.connections || parsed.agencyGiven)
            return refused("undo takes no other option");
        return parsed;
    }
    // --json is left out of this test because check accepts it, and the agency is checked by its
    // length alone.
    if (parsed.action == RunnerArguments::Action::Check) {
        if (parsed.fix || parsed.dryRun || parsed.commitEvery || parsed.joinedUpdates || parsed.pipeline ||
            parsed.connections)
            return refused("check takes --agency and --json only: it previews every operation, reading only");
        // The length is taken after the conversion from the code page, not from the bytes of the
        // argument. The test is repeated for runs below, since check returns before reaching it.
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
    // Set only after every check has passed, so an action of Run guarantees that an operation is
    // chosen.
    parsed.action = RunnerArguments::Action::Run;
    return parsed;
}

// Nothing is refused here: the run goes ahead, and each text tells the user of an option without
// effect. The result of undo or check gives no warnings, as parseArguments has already refused the
// options those commands cannot use.
std::vector<std::string> ignoredOptionWarnings(const RunnerArguments& arguments)
{
    std::vector<std::string> warnings;
    if (arguments.action != RunnerArguments::Action::Run || !arguments.operation)
        return warnings;
    const OperationInfo& operation = *arguments.operation;
    const std::string name = operation.name;
    const auto ignored = [&](const std::string& option, const std::string& why) {
        warnings.push_back(option + " does nothing for " + name + ": " + why + "; it is ignored");
    };
    if (arguments.agencyGiven && !operation.takesAgency)
        ignored("--agency", "it works on every agency");
    // The reason depends on the operation: one that writes does so with or without --fix, one that
    // does not write has nothing to fix.
    if (arguments.fix && !operation.fixApplies)
        ignored("--fix", operation.writes ? "it changes data without it" : "it only reads");
    // How changes are sent means nothing to a run that makes none.
    if (!mayChangeData(operation, arguments.fix, arguments.dryRun)) {
        // The preview comes first because it holds for any operation. Once it and the operations
        // that only read are ruled out, a missing --fix is the reason left.
        const std::string why = arguments.dryRun    ? "a preview changes no data"
                                : !operation.writes ? "it only reads"
                                                    : "without --fix it changes no data";
        // Each flag says whether the option was given at all, whatever its value, so "--pipeline
        // 1" is named as well.
        const std::pair<bool, const char*> tuning[] = {{arguments.commitEvery.has_value(), "--commit-every"},
                                                       {arguments.joinedUpdates.has_value(), "--joined-updates"},
                                                       {arguments.pipeline.has_value(), "--pipeline"},
                                                       {arguments.connections.has_value(), "--connections"}};
        for (const auto& [given, option] : tuning)
            if (given)
                ignored(option, why);
        // Stops here so that no option is named twice: "--dry-run --commit-every 5 --pipeline 8"
        // gives one warning for each of the two numbers, both with the preview as the reason, and
        // none about the group.
        return warnings;
    }
    // --pipeline and --connections shape changes committed one by one; a group goes its own way.
    if (arguments.commitEvery && *arguments.commitEvery > 1) {
        // Added directly instead of through ignored, because the cause is another option and not
        // the operation.
        if (arguments.pipeline)
            warnings.push_back("--pipeline does nothing with --commit-every above 1: it applies to changes committed "
                               "one by one; it is ignored");
        if (arguments.connections)
            warnings.push_back("--connections does nothing with --commit-every above 1: it applies to changes "
                               "committed one by one; it is ignored");
    }
    return warnings;
}

namespace {

constexpr std::size_t helpWidth = 80;
constexpr std::size_t termWidth = 20; // "  --commit-every N" and two blanks fit before the text

// `text`, starting at `firstColumn`, broken between words into lines of at most helpWidth columns;
// each line after the first begins with `indent` blanks.
std::string wrapped(std::string_view text, std::size_t indent, std::size_t firstColumn)
{
    std::string out;
    std::size_t column = firstColumn;
    // True until a word stands on the current line. It keeps a blank from going before the first
    // word, and a break from being made where it would gain nothing: a word too long for the line
    // stays whole and runs over the edge.
    bool lineEmpty = true;
    while (!text.empty()) {
        const std::size_t end = text.find(' ');
        const std::string_view word = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        // Two blanks in a row give an empty word, so runs of blanks shrink to one.
        if (word.empty())
            continue;
        // The 1 is the blank before the word. At column 74 a word of 5 characters ends exactly at
        // 80 and stays; one of 6 goes to the next line.
        if (!lineEmpty && column + 1 + word.size() > helpWidth) {
            out += "\n" + std::string(indent, ' ');
            column = indent;
            lineEmpty = true;
        }
        if (!lineEmpty) {
            out += ' ';
            ++column;
        }
        out += word;
        column += word.size();
        lineEmpty = false;
    }
    // The text always ends its line, so callers add a line break only where they want an empty
    // line.
    return out + "\n";
}

std::string paragraph(std::string_view text)
{
    return wrapped(text, 0, 0);
}

// "  TERM  text", the text in its own column; a term too wide for it puts the text on the next line.
std::string entry(std::string_view term, std::string_view text)
{
    std::string line = "  " + std::string(term);
    // At least two blanks must part the term from its text. "--commit-every N" makes a line of 18,
    // and 18 + 2 just fits; a term one character longer moves its text to the next line.
    if (line.size() + 2 > termWidth)
        line += "\n" + std::string(termWidth, ' ');
    else
        line += std::string(termWidth - line.size(), ' ');
    // Either way the line now ends at column termWidth, so that is both where the text starts and
    // how far its later lines are indented.
    return line + wrapped(text, termWidth, termWidth);
}

} // namespace

std::string runnerHelp()
{
    std::string help = runnerUsage;
    help += "\n" + paragraph("Runs one operation of Tessarine Utilities in the working folder, which must hold "
                             "utility.ini.");
    // The defaults and limits quoted in these texts are plain words, tied to no constant, so a
    // change to one of them must be made here too.
    help += "\nOptions:\n";
    help += entry("--fix", "as if FIX ITEMS were ticked");
    help += entry("--dry-run", "a preview: every read and the report as a real run writes it, but no change and no "
                               "undo journal; prints how many rows would change");
    help += entry("--agency CODE", "the agency code as the agency field holds it (at most two characters, default "
                                   "01; a shorter code gets leading blanks)");
    help += entry("-C DIR", "run in the folder DIR instead of the current one");
    help += entry("--json", "the summary on standard output as one JSON object: operation, database, agency, fix, "
                            "preview, rowsRead, rowsChanged, rowsLeftAlone, report, undoFile, server, outcome, "
                            "found, foundText, seconds");
    help += "\nCommands:\n";
    help += entry("check", "previews every operation in turn (reading only; those FIX ITEMS decides as with --fix), "
                           "each writing its preview report, and prints what each found, the rows a repair would "
                           "change and leave alone, and its report; with --json one object whose array operations "
                           "holds each preview's summary");
    help += entry("undo FILE", "applies an undo journal (undo/OPERATION-YYYYMMDD-HHMMSS.sql) to the database of "
                               "utility.ini, all or nothing (one transaction): prints the rows restored and, one "
                               "line each, the rows left as they are (changed or deleted since, or alike rows it "
                               "cannot tell apart); refused on a read-only server, for a journal undone already, "
                               "and for a statement edited");
    help += "\nHow changes are sent (default: the setting of the same name in utility.ini):\n";
    help += entry("--commit-every N", "commit every N per-row changes in one transaction (else 1: each change "
                                      "commits on its own); a failure rolls back the open group, and the report "
                                      "says so");
    help += entry("--joined-updates", "with --commit-every above 1 (refused otherwise): the rows of a group are "
                                      "changed by one joined UPDATE per thousand rows instead of one statement "
                                      "each");
    help += entry("--pipeline N", "with each change committed on its own, send up to N statements without waiting "
                                  "for the answers to the ones before (else 64; 1: each waits for its answer, and "
                                  "nothing is sent after a statement the server refuses)");
    help += entry("--connections N", "with each change committed on its own and pipelined, spread the statements "
                                     "over N connections (else 8)");
    help += "\n" + paragraph("Every run that may change data writes an undo journal in the folder undo/ first (an "
                             "audit without --fix and a preview keep none), and every run adds a line to "
                             "tessarine.log. An option the operation has no use for is named on standard error "
                             "and ignored.");
    help += "\nOperations:\n";
    // Names and texts come from the list itself, so an operation added there shows up in the help
    // without a change here.
    for (const OperationInfo& operation : operations())
        help += entry(operation.name, operation.help);
    help += "\n" + paragraph("Status texts are shown on standard error only when it is a terminal (one line that "
                             "rewrites itself); standard output ends with a summary: rows changed, the report and "
                             "the undo journal.");
    help += "\nExit status:\n";
    // These numbers are text only; a change to an exit status has to be repeated here.
    help += entry("0", "done");
    help += entry("1", "a database error (for undo also a row left as it is)");
    help += entry("2", "usage error");
    help += entry("3", "settings or connection (utility.ini, logging in, the connection lost)");
    help += entry("4", "the report or the undo journal (a file that cannot be made or written, a journal refused)");
    help += entry("130 or 143", "stopped by SIGINT (Ctrl-C) or SIGTERM");
    help += "\n" + paragraph("A stopped run lets the statement in flight complete, sends no other, keeps the whole "
                             "lines of its report and ends it with the line");
    // Added without wrapping, so that the line appears exactly as the constant spells it, whatever
    // its length.
    help += "  " + std::string(RunRecord::interruptedLine) + "\n";
    help += paragraph("A second Ctrl-C stops at once: the run's sessions on the server are ended first.");
    return help;
}

} // namespace tess
