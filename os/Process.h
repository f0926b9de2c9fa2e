#pragma once

#include <cstddef>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <string>

// The process and its console: stop requests, a last-resort timer, the working folder.
namespace tess::os {

// Calls `onStop(signal)` when the operator asks the program to stop: Ctrl-C as SIGINT, a request to
// end as SIGTERM (on Windows: Ctrl-Break and closing the console window). On Linux it runs in a signal
// handler that restarts the calls it interrupts, and a signal ignored when the program started stays
// ignored; on Windows it runs on a thread of the system's. Either way it may only set flags or call
// exitAtOnce.
void onStopSignals(void (*onStop)(int signal));
// Calls `onTimeout` once, `seconds` from now, under the same rules as onStop.
void startTimer(unsigned seconds, void (*onTimeout)());
// Writes `line` to standard error and ends the process with `status` at once, calling only what a
// signal handler may.
[[noreturn]] void exitAtOnce(const char* line, std::size_t length, int status) noexcept;

// Whether `stream` is a terminal (a console on Windows).
bool isTerminal(std::FILE* stream) noexcept;
// Makes `folder` the working folder; 0 or errno.
int changeFolder(const std::string& folder) noexcept;
// Where a user's settings live: $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config, on
// Linux; the roaming application data folder (%APPDATA%) on Windows. "" when none is known.
std::filesystem::path settingsHome();
// `fileName` as a full path, from the working folder; as it is when that cannot be read.
std::string absolutePath(const std::string& fileName);
// The local time of `when`; false when the system cannot tell it.
bool localTime(std::time_t when, std::tm& local) noexcept;
// Asks the allocator to keep freed memory for reuse instead of handing it back at once (glibc gives it
// back past a low threshold, which costs a compressed connection dearly).
void keepFreedMemory() noexcept;

} // namespace tess::os
