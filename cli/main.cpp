// tessarine-run: runs one operation of the tool from a script, in a folder holding "utility.ini".
#include "cli/ConsoleHost.h"
#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"
#include "text/Error.h"
#include "text/TextConverter.h"

#include <clocale>
#include <cstdio>
#include <cstring>
#include <string>

namespace {

struct Operation {
    const char* name;
    void (*run)(tess::OperationHost&);
    const char* help;
};

const Operation operations[] = {
    {"policy-profiles", tess::runPolicyProfile,
     "lists the agency's policy codes that have no lookup row in pc_polcodes.txt; with --fix replaces them"},
    {"invoice-profiles", tess::runInvoiceScan,
     "lists invoice detail codes of every agency that have no lookup row in MissingInvCodes.Text"},
    {"clean-paths", tess::runCleanPaths,
     "strips the legacy folder prefix from attachment paths of every agency, logging each change in StripPath.txt"},
    {"vantrel-dpt", tess::VantrelDpt,
     "finds the three producers' policies of the agency outside their departments, logging to VantrelDptFix.txt; "
     "with --fix moves them"},
    {"risk-schedules", tess::runRiskSchedules,
     "puts six blanks into empty named-insured fields of the three risk-schedule tables (no report file)"},
    {"related-clients", tess::runRelatedClients,
     "sets missing related clients of the agency's clients to the client itself (no report file)"},
};

const char* usage = "usage: tessarine-run OPERATION [--agency CODE] [--fix]\n"
                    "       tessarine-run --help\n";

void printHelp()
{
    std::fputs(usage, stdout);
    std::fputs("\nRuns one operation of Tessarine Utilities in the working folder, which must hold utility.ini.\n"
               "--agency CODE  the agency code as the agency field holds it (at most two characters, default 01;\n"
               "               a shorter code gets leading blanks)\n"
               "--fix          as if FIX ITEMS were ticked\n\nOperations:\n",
               stdout);
    for (const Operation& op : operations)
        std::printf("  %-17s %s\n", op.name, op.help);
    std::fputs("\nExit status: 0 done, 1 error (the message is printed), 2 usage error.\n", stdout);
}

int usageError(const std::string& message)
{
    std::fprintf(stderr, "tessarine-run: %s\n%s", message.c_str(), usage);
    return 2;
}

} // namespace

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const Operation* operation = nullptr;
    std::string agency = "01";
    bool fix = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--help" || arg == "-h") {
            printHelp();
            return 0;
        }
        if (arg == "--fix") {
            fix = true;
        } else if (arg == "--agency") {
            if (i + 1 >= argc)
                return usageError("--agency needs a code");
            agency = argv[++i];
        } else if (arg.rfind("--agency=", 0) == 0) {
            agency = arg.substr(9);
        } else if (!operation && arg.rfind("-", 0) != 0) {
            for (const Operation& op : operations)
                if (arg == op.name)
                    operation = &op;
            if (!operation)
                return usageError("unknown operation \"" + arg + "\"");
        } else {
            return usageError("unexpected argument \"" + arg + "\"");
        }
    }
    if (!operation)
        return usageError("no operation given");
    const std::string codeSet = tess::localeCodeSet();
    // The agency field takes at most two characters.
    if (tess::fromCodePage(agency, codeSet).size() > 2)
        return usageError("the agency code \"" + agency + "\" is longer than two characters");

    try {
        tess::ConsoleHost host(codeSet, agency, fix, stderr);
        host.connect();
        operation->run(host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        return 1;
    }
    return 0;
}
