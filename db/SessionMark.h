#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

class Connection;

// A session on a server, named so that another process can find it again: its connection id, and the
// server's host name, port and the second it started. Connection ids start again from 1 when a server
// restarts, and each node of a cluster counts its own: an id alone could name someone else's session.
// Marks of this version also hold the session's login and the second it was noted, by which an undo
// tells the run's session from another one under the same id (a journal edited, or copied).
struct SessionMark {
    std::uint64_t id = 0;
    std::string host;
    unsigned port = 0;
    std::int64_t serverStarted = 0;   // Unix time
    std::int64_t noted = 0;           // Unix time on the server; 0 where the journal is older
    std::optional<std::string> login; // the user name the server lists it under; none where older

    // Whether `other` is a session of the same server since the same start. The start is read as the
    // server's time less its uptime, in whole seconds, so two readings may differ by one.
    bool sameServer(const SessionMark& other) const;
    // Whether `other` is of the same host name and port, whatever its start.
    bool sameAddress(const SessionMark& other) const { return host == other.host && port == other.port; }
    // "HOST:PORT", as the operator names the server.
    std::string address() const { return host + ":" + std::to_string(port); }
    // "ID PORT STARTED NOTED LOGIN@HOST", the login and host last since they may hold a blank (the
    // host follows the last "@"). Older journals hold "ID PORT STARTED HOST", which parse reads too.
    std::string text() const;
    static std::optional<SessionMark> parse(std::string_view text);
};

// The mark of `connection`'s session: one query, on a connection with no answers due.
SessionMark sessionMarkOf(Connection& connection);

} // namespace tess
