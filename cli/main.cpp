// tessarine-run: runs one operation of the tool from a script, in a folder holding "utility.ini".
#include "cli/Arguments.h"
#include "cli/ConsoleHost.h"
#include "ops/Operations.h"
#include "ops/StopRequest.h"
#include "text/Error.h"
#include "text/TextConverter.h"

#include <clocale>
#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    std::setlocale(LC_ALL, "");
    const std::string codeSet = tess::localeCodeSet();
    const tess::RunnerArguments arguments =
        tess::parseArguments(std::vector<std::string>(argv + 1, argv + argc), codeSet);
    switch (arguments.action) {
    case tess::RunnerArguments::Action::Help: std::fputs(tess::runnerHelp().c_str(), stdout); return 0;
    case tess::RunnerArguments::Action::UsageError:
        std::fprintf(stderr, "tessarine-run: %s\n%s", arguments.error.c_str(), tess::runnerUsage);
        return 2;
    case tess::RunnerArguments::Action::Run: break;
    }
    // From here SIGINT (Ctrl-C) and SIGTERM stop the run at its next statement or progress point.
    tess::stopOnSignals();
    try {
        tess::ConsoleHost host(codeSet, arguments.agency, arguments.fix, stderr);
        host.connect();
        arguments.operation->run(host);
    } catch (const tess::Interrupted& e) {
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        // The status a shell gives a program that the signal ended: 130 for SIGINT, 143 for SIGTERM.
        return e.signal() > 0 ? 128 + e.signal() : 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        return 1;
    }
    return 0;
}
