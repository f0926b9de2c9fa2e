/*
 * Waits on a socket with poll, and tests whether a TCP address answers. probeTcp resolves the host
 * and tries its addresses in turn through tcpConnectError until one connects. If none does, the
 * result tells of the last one tried.
 */
#include "os/Sockets.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace tess::os {

int waitOnSocket(std::uintptr_t socket, int events, int timeoutMs) noexcept
{
    pollfd fd{static_cast<int>(socket), 0, 0};
    if (events & Readable)
        fd.events |= POLLIN;
    if (events & Writable)
        fd.events |= POLLOUT;
    if (events & Urgent)
        fd.events |= POLLPRI;
    // An interrupted wait also ends here as 0, so callers must be ready to wait again.
    if (::poll(&fd, 1, timeoutMs) <= 0)
        return 0;
    int happened = 0;
    // A hang-up or error sets both bits, even one not asked for, so that the caller goes on to use
    // the socket and meets the failure there.
    if (fd.revents & (POLLIN | POLLHUP | POLLERR))
        happened |= Readable;
    if (fd.revents & (POLLOUT | POLLHUP | POLLERR))
        happened |= Writable;
    if (fd.revents & POLLPRI)
        happened |= Urgent;
    return happened;
}

namespace {

// The errno of one TCP connect to the address within `timeoutMs`; ETIMEDOUT when it had no answer.
int tcpConnectError(const addrinfo& address, int timeoutMs)
{
    const int fd = ::socket(address.ai_family, address.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, address.ai_protocol);
    if (fd < 0)
        return errno;
    // Closes the socket on every return below.
    const std::unique_ptr<int, void (*)(int*)> closer(new int(fd), [](int* p) {
        ::close(*p);
        delete p;
    });
    if (::connect(fd, address.ai_addr, address.ai_addrlen) == 0)
        return 0;
    // A non-blocking connect reports EINPROGRESS while it is under way; the socket turns writable
    // once it is decided, for good or ill.
    if (errno != EINPROGRESS)
        return errno;
    pollfd waiting{fd, POLLOUT, 0};
    int ready = 0;
    do {
        ready = ::poll(&waiting, 1, timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (ready == 0)
        return ETIMEDOUT;
    if (ready < 0)
        return errno;
    int error = 0;
    socklen_t length = sizeof error;
    // Writable alone does not mean connected: SO_ERROR holds the outcome, 0 for success.
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        return errno;
    return error;
}

} // namespace

TcpProbe probeTcp(const std::string& host, unsigned port, int timeoutMs)
{
    TcpProbe probe;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (::getaddrinfo(host.c_str(), std::to_string(port).c_str(), &hints, &found) != 0) {
        // `reason` stays empty here as it does on success, so callers must look at unknownHost
        // too.
        probe.unknownHost = true;
        return probe;
    }
    const std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> addresses(found, &::freeaddrinfo);
    int error = 0;
    for (const addrinfo* address = found; address; address = address->ai_next) {
        error = tcpConnectError(*address, timeoutMs);
        if (error == 0)
            return probe;
    }
    probe.timedOut = error == ETIMEDOUT;
    probe.reason = std::strerror(error);
    return probe;
}

bool isNameServiceBusy(int code) noexcept
{
    return code == EAI_AGAIN;
}

} // namespace tess::os
