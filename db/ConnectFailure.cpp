#include "db/ConnectFailure.h"

#include "os/Sockets.h"

#include <algorithm>
#include <cerrno>
#include <errmsg.h>
#include <optional>

namespace tess {

namespace {

std::string noAnswerText(unsigned seconds)
{
    return "no answer within " + std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
           " (LoginTimeout in utility.ini)";
}

// The number the client library's message ends with, as in "... (-2)" or "... system error: 110".
std::optional<int> trailingNumber(const std::string& message)
{
    std::size_t end = message.size();
    if (end > 0 && message[end - 1] == ')')
        --end;
    std::size_t start = end;
    while (start > 0 && message[start - 1] >= '0' && message[start - 1] <= '9')
        --start;
    if (start == end || end - start > 9)
        return std::nullopt;
    const bool negative = start > 0 && message[start - 1] == '-';
    const int value = std::stoi(message.substr(start, end - start));
    return negative ? -value : value;
}

// Why no TCP connection to the server can be made; "" when one can. The client library reports every
// such failure with one error number, and the system error it shows is that of its own wait
// (EINPROGRESS), not the reason.
std::string tcpReason(const ConnectAttempt& attempt)
{
    // Milliseconds in an int: an hour is more than any login time-out needs.
    const int timeoutMs = static_cast<int>(std::min(attempt.timeoutSeconds, 3600u)) * 1000;
    const os::TcpProbe probe = os::probeTcp(attempt.host, attempt.port, timeoutMs);
    if (probe.unknownHost)
        return "unknown host";
    if (probe.timedOut)
        return noAnswerText(attempt.timeoutSeconds);
    std::string reason = probe.reason;
    // "Connection refused" reads "connection refused" after the address.
    if (!reason.empty() && reason[0] >= 'A' && reason[0] <= 'Z')
        reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
    return reason;
}

std::string reasonOf(const ConnectAttempt& attempt, unsigned code, const std::string& clientMessage)
{
    switch (code) {
    case CR_UNKNOWN_HOST:
        if (const auto number = trailingNumber(clientMessage); number && os::isNameServiceBusy(*number))
            return "unknown host (the name service did not answer)";
        return "unknown host";
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR: {
        if (attempt.tookTheTimeout)
            return noAnswerText(attempt.timeoutSeconds);
        const std::string reason = tcpReason(attempt);
        return reason.empty() ? clientMessage : reason;
    }
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_MALFORMED_PACKET:
        // Connected, but the server did not greet and log in the client.
        if (attempt.tookTheTimeout || trailingNumber(clientMessage) == ETIMEDOUT)
            return noAnswerText(attempt.timeoutSeconds);
        return "the connection was closed during login (is a MariaDB or MySQL server listening there?)";
    default: return clientMessage;
    }
}

// The server as an operator writes it: "127.0.0.1:3307", "[::1]:3307".
std::string serverAddress(const std::string& host, unsigned port)
{
    const bool ipv6 = host.find(':') != std::string::npos;
    return (ipv6 ? "[" + host + "]" : host) + ":" + std::to_string(port);
}

} // namespace

std::string connectFailureText(const ConnectAttempt& attempt, unsigned code, const std::string& clientMessage)
{
    const std::string said = clientMessage.empty() ? "MySQL client error " + std::to_string(code) : clientMessage;
    return serverAddress(attempt.host, attempt.port) + ": " + reasonOf(attempt, code, said);
}

} // namespace tess
