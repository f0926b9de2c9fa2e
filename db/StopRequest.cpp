#include "db/StopRequest.h"

#include "text/Error.h"

#include <csignal>

namespace tess {

namespace {

// 0 while no stop is asked for, else the signal that asked, or -1 for a request without one.
volatile std::sig_atomic_t stopRequest = 0;

void onStopSignal(int signal)
{
    requestStop(signal);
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

void stopOnSignals()
{
    for (const int signal : {SIGINT, SIGTERM}) {
        struct sigaction previous {};
        if (::sigaction(signal, nullptr, &previous) != 0 || previous.sa_handler == SIG_IGN)
            continue;
        struct sigaction action {};
        action.sa_handler = onStopSignal;
        sigemptyset(&action.sa_mask);
        sigaddset(&action.sa_mask, SIGINT);
        sigaddset(&action.sa_mask, SIGTERM);
        action.sa_flags = SA_RESTART | SA_RESETHAND;
        ::sigaction(signal, &action, nullptr);
    }
}

} // namespace tess
