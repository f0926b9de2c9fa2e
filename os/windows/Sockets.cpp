/*
 * Waits on sockets and probes TCP reachability through Winsock. probeTcp resolves a host and tries
 * its addresses in turn with tcpConnectError until one connects, then turns the last error into a
 * flag and a reason. waitOnSocket stands apart and translates between the caller's event bits and
 * those of WSAPoll.
 */
#include "os/Sockets.h"

#include <memory>
#include <winsock2.h>
#include <ws2tcpip.h>

namespace tess::os {

// Returns the events that happened as bits; 0 stands for both a timeout and a failed poll. A
// negative timeout waits without limit.
int waitOnSocket(std::uintptr_t socket, int events, int timeoutMs) noexcept
{
    WSAPOLLFD fd{static_cast<SOCKET>(socket), 0, 0};
    if (events & Readable)
        fd.events |= POLLRDNORM;
    if (events & Writable)
        fd.events |= POLLWRNORM;
    if (events & Urgent)
        fd.events |= POLLRDBAND;
    if (::WSAPoll(&fd, 1, timeoutMs) <= 0)
        return 0;
    int happened = 0;
    // A hang-up or error sets both Readable and Writable, even if only one was asked for, so that
    // the caller tries the socket and meets the error itself.
    if (fd.revents & (POLLRDNORM | POLLHUP | POLLERR))
        happened |= Readable;
    if (fd.revents & (POLLWRNORM | POLLHUP | POLLERR))
        happened |= Writable;
    if (fd.revents & POLLRDBAND)
        happened |= Urgent;
    return happened;
}

namespace {

// The system's words for a Winsock error, as a clause.
std::string reasonOf(int error)
{
    switch (error) {
    case WSAECONNREFUSED: return "connection refused";
    case WSAENETUNREACH: return "network is unreachable";
    case WSAEHOSTUNREACH: return "no route to host";
    case WSAETIMEDOUT: return "connection timed out";
    case WSAEACCES: return "permission denied";
    case WSAEADDRNOTAVAIL: return "cannot assign requested address";
    default: return "Windows sockets error " + std::to_string(error);
    }
}

// The Winsock error of one TCP connect within `timeoutMs`; WSAETIMEDOUT when it had no answer.
int tcpConnectError(const addrinfo& address, int timeoutMs)
{
    const SOCKET s = ::socket(address.ai_family, address.ai_socktype, address.ai_protocol);
    if (s == INVALID_SOCKET)
        return ::WSAGetLastError();
    // Closes the socket on every return below; each return value is worked out before the close
    // can change the last error.
    const std::unique_ptr<void, void (*)(void*)> closer(reinterpret_cast<void*>(s),
                                                        [](void* p) { ::closesocket(reinterpret_cast<SOCKET>(p)); });
    // A blocking connect would wait for the system's own timeout and ignore `timeoutMs`.
    u_long nonBlocking = 1;
    ::ioctlsocket(s, FIONBIO, &nonBlocking);
    if (::connect(s, address.ai_addr, static_cast<int>(address.ai_addrlen)) == 0)
        return 0;
    // WSAEWOULDBLOCK means the connect is under way; anything else is a final answer.
    if (::WSAGetLastError() != WSAEWOULDBLOCK)
        return ::WSAGetLastError();
    WSAPOLLFD waiting{s, POLLWRNORM, 0};
    const int ready = ::WSAPoll(&waiting, 1, timeoutMs);
    if (ready == 0)
        return WSAETIMEDOUT;
    if (ready < 0)
        return ::WSAGetLastError();
    // The poll only says that the attempt ended; SO_ERROR tells how, with 0 for connected.
    int error = 0;
    int length = sizeof error;
    if (::getsockopt(s, SOL_SOCKET, SO_ERROR, reinterpret_cast<char*>(&error), &length) != 0)
        return ::WSAGetLastError();
    return error;
}

} // namespace

TcpProbe probeTcp(const std::string& host, unsigned port, int timeoutMs)
{
    TcpProbe probe;
    // The client library has started Winsock already; this keeps it started for the probe's own use.
    WSADATA data;
    // Every successful start needs its own WSACleanup, which is why both later exits call it.
    if (::WSAStartup(MAKEWORD(2, 2), &data) != 0) {
        probe.reason = "Windows sockets could not start";
        return probe;
    }
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        probe.unknownHost = true;
        ::WSACleanup();
        return probe;
    }
    int error = 0;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        // The timeout applies to each address: three silent ones at 2000 ms take about 6 seconds.
        // The error kept is that of the last address tried.
        error = tcpConnectError(*address, timeoutMs);
        if (error == 0)
            break;
    }
    ::freeaddrinfo(found);
    ::WSACleanup();
    if (error != 0) {
        probe.timedOut = error == WSAETIMEDOUT;
        probe.reason = reasonOf(error);
    }
    return probe;
}

bool isNameServiceBusy(int code) noexcept
{
    return code == WSATRY_AGAIN;
}

} // namespace tess::os
