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

} // namespace tess::test
