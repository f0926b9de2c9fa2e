#pragma once

#include <string>

namespace tess::test {

// What a shell command wrote on its standard output, and its wait status (as waitpid gives it).
struct CommandOutput {
    int waitStatus;
    std::string output;
};

// Runs `command` with /bin/sh and reads its standard output to the end. The caller bounds the
// command (timeout) and redirects what it wants to see.
CommandOutput runCommand(const std::string& command);

// A program's exit status (-1 when it did not exit) and what it wrote on each stream.
struct ProgramRun {
    int status;
    std::string output; // standard output
    std::string errors; // standard error
};

// Runs `commandLine` in the working folder with nothing on its standard input, its standard error
// kept apart (in errors.txt), for at most `seconds`: a run that hangs fails the test that started
// it, naming the command, instead of stalling the suite.
ProgramRun runBounded(const std::string& commandLine, int seconds);

} // namespace tess::test
