/*
 * Runs shell commands for tests. One function collects a command's standard output through a pipe,
 * and the other wraps it in `timeout` and turns the wait status into a plain exit status.
 */
#include "support/Command.h"

#include "support/Files.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sys/wait.h>

namespace tess::test {

CommandOutput runCommand(const std::string& command)
{
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) {
        ADD_FAILURE() << "cannot start " << command;
        return {-1, ""};
    }
    std::string output;
    std::array<char, 4096> buffer{};
    std::size_t n;
    while ((n = std::fread(buffer.data(), 1, buffer.size(), pipe)) > 0)
        output.append(buffer.data(), n);
    return {::pclose(pipe), output};
}

ProgramRun runBounded(const std::string& commandLine, int seconds)
{
    const std::string limit = std::to_string(seconds);
    const CommandOutput run =
        runCommand("timeout --kill-after=5 " + limit + " " + commandLine + " 2>errors.txt </dev/null");
    const int status = WIFEXITED(run.waitStatus) ? WEXITSTATUS(run.waitStatus) : -1;
    // `timeout` exits with 124 when the limit runs out, so a program that itself exits with 124
    // fails here too.
    EXPECT_NE(status, 124) << commandLine << " did not finish within " << limit << " s";
    return {status, run.output, readFile("errors.txt")};
}

} // namespace tess::test
