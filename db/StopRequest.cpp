#include "db/StopRequest.h"

#include "os/Process.h"
#include "text/Error.h"

#include <csignal>

namespace tess {

namespace {

// 0 while no stop is asked for, else the signal that asked, or -1 for a request without one.
volatile std::sig_atomic_t stopRequest = 0;
// The signal that asked for a stop at once (the second), 0 while none did.
volatile std::sig_atomic_t forceRequest = 0;

// How long a forced stop may take to end the run's sessions before the program ends without.
constexpr unsigned forcedStopSeconds = 3;

constexpr const char notEnded[] =
    "tessarine-run: stopped at once. Statements the run had sent may still be applied by the server; "
    "tessarine-run undo with the run's journal (undo/) takes them back.\n";
constexpr const char ended[] = "tessarine-run: stopped at once. The run's sessions on the server were ended: what they "
                               "had not run is not made; tessarine-run undo with the run's journal (undo/) takes "
                               "back what was.\n";

[[noreturn]] void exitForced(const char* line, std::size_t length)
{
    os::exitAtOnce(line, length, 128 + (forceRequest > 0 ? forceRequest : SIGINT));
}

void onForcedStopTimeout()
{
    exitForced(notEnded, sizeof notEnded - 1);
}

void onStopSignal(int signal)
{
    if (stopRequest == 0) {
        requestStop(signal);
        return;
    }
    if (forceRequest != 0)
        // A third: at once, whatever the program is doing.
        exitForced(notEnded, sizeof notEnded - 1);
    forceRequest = signal;
    // The program ends the run's sessions at its next wait on the server, within a tenth of a second;
    // one busy elsewhere ends without.
    os::startTimer(forcedStopSeconds, onForcedStopTimeout);
}

} // namespace

void requestStop(int signal) noexcept
{
    if (stopRequest == 0)
        stopRequest = signal > 0 ? signal : -1;
}

void clearStopRequest() noexcept
{
    stopRequest = 0;
}

bool stopRequested() noexcept
{
    return stopRequest != 0;
}

void throwIfStopRequested()
{
    const int request = stopRequest;
    if (request != 0)
        throw Interrupted(request > 0 ? request : 0);
}

bool forcedStopRequested() noexcept
{
    return forceRequest != 0;
}

void exitAfterForcedStop(bool sessionsEnded) noexcept
{
    if (sessionsEnded)
        exitForced(ended, sizeof ended - 1);
    exitForced(notEnded, sizeof notEnded - 1);
}

void stopOnSignals()
{
    os::onStopSignals(onStopSignal);
}

} // namespace tess
