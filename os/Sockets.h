#pragma once

#include <cstdint>
#include <string>

// Sockets: the client library's, waited on, and one probe of a TCP address.
namespace tess::os {

// What a socket is waited for, and what happened, as bits.
enum SocketEvents : int { Readable = 1, Writable = 2, Urgent = 4 };
// Waits at most `timeoutMs` for one of `events` on `socket` (poll on Linux, WSAPoll on Windows); what
// happened (0: nothing yet, or the wait failed). A closed or failed socket counts as readable and writable.
int waitOnSocket(std::uintptr_t socket, int events, int timeoutMs) noexcept;

// Why one TCP connection to `host`:`port` cannot be made within `timeoutMs`.
struct TcpProbe {
    bool unknownHost = false;
    bool timedOut = false;
    std::string reason; // the system's words, as a clause ("connection refused"); "" when it connected
};
TcpProbe probeTcp(const std::string& host, unsigned port, int timeoutMs);

// Whether `code`, a name-lookup error number the client library shows, says the name service did not
// answer (EAI_AGAIN).
bool isNameServiceBusy(int code) noexcept;

} // namespace tess::os
