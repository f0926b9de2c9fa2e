// tessarine-run: runs one operation of the tool from a script, in a folder holding "utility.ini".
#include "cli/Arguments.h"
#include "cli/ConsoleHost.h"
#include "ops/Operations.h"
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
    try {
        tess::ConsoleHost host(codeSet, arguments.agency, arguments.fix, stderr);
        host.connect();
        arguments.operation->run(host);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "%s\n", tess::displayText(e).c_str());
        return 1;
    }
    return 0;
}
