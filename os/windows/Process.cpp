/*
 * Provides process services through Win32: stop events, a timeout, immediate exit, and lookups of
 * folders, paths and local time. onStopSignals and startTimer each store a callback in a file-wide
 * pointer before they register the handler or start the thread that reads it. Both callbacks
 * therefore run on a thread other than the one that set them.
 */
#include "os/Process.h"
#include "os/windows/Wide.h"

#include <csignal>
#include <io.h>
#include <windows.h>
// After windows.h:
#include <knownfolders.h>
#include <shlobj.h>

namespace tess::os {

namespace {

void (*stopCallback)(int) = nullptr;
void (*timerCallback)() = nullptr;

BOOL WINAPI onConsoleEvent(DWORD event)
{
    if (!stopCallback)
        return FALSE;
    // Ctrl+C arrives as SIGINT, Ctrl+Break and closing the window as SIGTERM; other events go on
    // to the next handler.
    switch (event) {
    case CTRL_C_EVENT: stopCallback(SIGINT); return TRUE;
    case CTRL_BREAK_EVENT: stopCallback(SIGTERM); return TRUE;
    case CTRL_CLOSE_EVENT:
        // Windows ends the program once this returns: it waits here while the run stops and the
        // program ends itself (the system allows about five seconds).
        stopCallback(SIGTERM);
        ::Sleep(INFINITE);
        return TRUE;
    default: return FALSE;
    }
}

DWORD WINAPI timerThread(LPVOID seconds)
{
    ::Sleep(static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(seconds)) * 1000);
    if (timerCallback)
        timerCallback();
    return 0;
}

} // namespace

void onStopSignals(void (*onStop)(int signal))
{
    stopCallback = onStop;
    ::SetConsoleCtrlHandler(onConsoleEvent, TRUE);
}

// The timer cannot be cancelled, and a second call replaces the callback for a timer already
// running.
void startTimer(unsigned seconds, void (*onTimeout)())
{
    timerCallback = onTimeout;
    const HANDLE thread = ::CreateThread(nullptr, 0, timerThread,
                                         reinterpret_cast<LPVOID>(static_cast<std::uintptr_t>(seconds)), 0, nullptr);
    // Closing the handle does not end the thread; it only gives up this reference.
    if (thread)
        ::CloseHandle(thread);
}

// Writes straight to the handle and ends without running destructors or exit handlers, so buffered
// output is lost.
void exitAtOnce(const char* line, std::size_t length, int status) noexcept
{
    DWORD written = 0;
    ::WriteFile(::GetStdHandle(STD_ERROR_HANDLE), line, static_cast<DWORD>(length), &written, nullptr);
    ::TerminateProcess(::GetCurrentProcess(), static_cast<UINT>(status));
    ::ExitProcess(static_cast<UINT>(status));
}

bool isTerminal(std::FILE* stream) noexcept
{
    return ::_isatty(::_fileno(stream)) != 0;
}

int changeFolder(const std::string& folder) noexcept
{
    return ::SetCurrentDirectoryW(widePath(folder).c_str()) ? 0 : errnoOf(::GetLastError());
}

std::filesystem::path settingsHome()
{
    wchar_t* folder = nullptr;
    std::filesystem::path home;
    // The returned string must be freed whether or not the call succeeded; on failure the path
    // stays empty.
    if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, 0, nullptr, &folder) == S_OK)
        home = folder;
    ::CoTaskMemFree(folder);
    return home;
}

std::string absolutePath(const std::string& fileName)
{
    const std::wstring name = widePath(fileName);
    // The sizing call counts the ending null and the second does not: "C:\a" gives 5, then 4.
    // Hence `written >= length` means failure.
    const DWORD length = ::GetFullPathNameW(name.c_str(), 0, nullptr, nullptr);
    if (length == 0)
        return fileName;
    std::wstring full(length, L'\0');
    const DWORD written = ::GetFullPathNameW(name.c_str(), length, full.data(), nullptr);
    if (written == 0 || written >= length)
        return fileName;
    full.resize(written);
    return utf8Of(full);
}

bool localTime(std::time_t when, std::tm& local) noexcept
{
    return ::localtime_s(&local, &when) == 0;
}

void keepFreedMemory() noexcept {}

} // namespace tess::os
