#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess {

struct OperationInfo;

// What tessarine-run's command line asks for.
struct RunnerArguments {
    enum class Action { Run, Undo, Check, Help, Version, UsageError };
    Action action = Action::UsageError;
    const OperationInfo* operation = nullptr;
    std::string agency = "01";
    bool agencyGiven = false; // --agency on the command line, even one that names the default
    bool fix = false;
    bool dryRun = false;                     // a preview: reads and the report, no change
    bool json = false;                       // the summary as one JSON object
    std::optional<std::int64_t> commitEvery; // --commit-every N
    std::optional<bool> joinedUpdates;       // --joined-updates
    std::optional<std::int64_t> pipeline;    // --pipeline N
    std::optional<std::int64_t> connections; // --connections N
    std::string undoFile;                    // for Undo: the journal to apply
    std::string folder;                      // -C DIR: the working folder, "" for the current one
    std::string error;                       // why the command line is refused, for UsageError
};

// The arguments after the program name; codeSet is the code page the agency code is written in.
RunnerArguments parseArguments(const std::vector<std::string>& arguments, const std::string& codeSet);

// What the command line asks for that the run it starts ignores (an option the operation has no
// use for), one warning each; the run goes on without them.
std::vector<std::string> ignoredOptionWarnings(const RunnerArguments& arguments);

extern const char* const runnerUsage;
std::string runnerHelp();

} // namespace tess
