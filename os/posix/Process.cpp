/*
 * Connects the process to signals, the alarm clock, the terminal and its folders through POSIX
 * calls. Stop signals go straight to the caller's function, while the timer goes through onAlarm,
 * which reads the one shared callback; a second startTimer therefore replaces the first.
 */
#include "os/Process.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <malloc.h>
#include <unistd.h>

namespace tess::os {

namespace {

void (*timerCallback)() = nullptr;

void onAlarm(int)
{
    if (timerCallback)
        timerCallback();
}

} // namespace

void onStopSignals(void (*onStop)(int signal))
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStop;
        sigemptyset(&action.sa_mask);
        // Each handler blocks both signals while it runs, so SIGTERM cannot interrupt the handling
        // of SIGINT or the reverse.
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESTART;
        ::sigaction(signal, &action, nullptr);
    }
}

void startTimer(unsigned seconds, void (*onTimeout)())
{
    // Set before the alarm is armed, so that onAlarm finds it.
    timerCallback = onTimeout;
    struct sigaction action {};
    action.sa_handler = onAlarm;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGALRM, &action, nullptr);
    ::alarm(seconds);
}

void exitAtOnce(const char* line, std::size_t length, int status) noexcept
{
    // write and _exit may be called in a signal handler; buffered output is not flushed and exit
    // handlers do not run.
    const ssize_t written = ::write(STDERR_FILENO, line, length);
    (void)written;
    ::_exit(status);
}

bool isTerminal(std::FILE* stream) noexcept
{
    return ::isatty(::fileno(stream)) == 1;
}

int changeFolder(const std::string& folder) noexcept
{
    return ::chdir(folder.c_str()) == 0 ? 0 : errno;
}

std::filesystem::path settingsHome()
{
    // As the XDG base directory rules say: a relative $XDG_CONFIG_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    return {};
}

std::string absolutePath(const std::string& fileName)
{
    if (!fileName.empty() && fileName.front() == '/')
        return fileName;
    // With a null buffer glibc allocates the result, hence the free below.
    char* cwd = ::getcwd(nullptr, 0);
    if (cwd == nullptr)
        return fileName;
    std::string path = std::string(cwd) + "/" + fileName;
    std::free(cwd);
    return path;
}

bool localTime(std::time_t when, std::tm& local) noexcept
{
    return ::localtime_r(&when, &local) != nullptr;
}

void keepFreedMemory() noexcept
{
    // 64 MiB of free memory at the top of the heap, before any is given back.
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
}

} // namespace tess::os
