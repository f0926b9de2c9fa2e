#include "cli/Arguments.h"

#include "ops/Operations.h"
#include "text/ReportFile.h"
#include "text/TextConverter.h"

#include <cstdio>

namespace tess {

const char* const runnerUsage = "usage: tessarine-run OPERATION [--agency CODE] [--fix] [--dry-run]\n"
                                "       tessarine-run undo FILE\n"
                                "       tessarine-run --help\n";

namespace {

RunnerArguments refused(std::string why)
{
    RunnerArguments refusal;
    refusal.error = std::move(why);
    return refusal;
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
        if (arg == "--fix") {
            parsed.fix = true;
        } else if (arg == "--dry-run") {
            parsed.dryRun = true;
        } else if (arg == "--agency") {
            if (i + 1 >= arguments.size())
                return refused("--agency needs a code");
            parsed.agency = arguments[++i];
        } else if (arg.starts_with("--agency=")) {
            parsed.agency = arg.substr(9);
        } else if (arg == "undo" && !parsed.operation && parsed.action != RunnerArguments::Action::Undo) {
            if (i + 1 >= arguments.size())
                return refused("undo needs the undo journal to apply");
            parsed.action = RunnerArguments::Action::Undo;
            parsed.undoFile = arguments[++i];
        } else if (!parsed.operation && parsed.action != RunnerArguments::Action::Undo && !arg.starts_with("-")) {
            parsed.operation = findOperation(arg);
            if (!parsed.operation)
                return refused("unknown operation \"" + arg + "\"");
        } else {
            return refused("unexpected argument \"" + arg + "\"");
        }
    }
    if (parsed.action == RunnerArguments::Action::Undo) {
        if (parsed.fix || parsed.dryRun || parsed.agency != "01")
            return refused("undo takes no other option");
        return parsed;
    }
    if (!parsed.operation)
        return refused("no operation given");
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
            "--fix          as if FIX ITEMS were ticked\n"
            "--dry-run      a preview: every read and the report as a real run writes it, but no change, no undo\n"
            "               journal; prints how many rows would change\n"
            "undo FILE      applies an undo journal (undo/OPERATION-YYYYMMDD-HHMMSS.sql) to the database of\n"
            "               utility.ini: prints the rows restored and every statement that matched no row\n\n"
            "Every run that may change data writes an undo journal in the folder undo/ first, and every run adds\n"
            "a line to tessarine.log.\n\nOperations:\n";
    for (const OperationInfo& operation : operations()) {
        char line[512];
        std::snprintf(line, sizeof line, "  %-17s %s\n", operation.name, operation.help);
        help += line;
    }
    help += "\nExit status: 0 done, 1 error (the message is printed; for undo also a statement that matched no\n"
            "row), 2 usage error, 130 or 143 when stopped by\n"
            "SIGINT (Ctrl-C) or SIGTERM. A stopped run lets the statement in flight complete, sends no other, keeps\n"
            "the whole lines of its report and ends it with the line\n  ";
    help += ReportFile::interruptedLine;
    help += "\nA second Ctrl-C ends it at once.\n";
    return help;
}

} // namespace tess
