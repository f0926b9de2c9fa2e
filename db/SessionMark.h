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
struct SessionMark {
    std::uint64_t id = 0;
    std::string host;
    unsigned port = 0;
    std::int64_t serverStarted = 0; // Unix time

    // Whether `other` is a session of the same server since the same start. The start is read as the
    // server's time less its uptime, in whole seconds, so two readings may differ by one.
    bool sameServer(const SessionMark& other) const;
    // "ID PORT STARTED HOST", the host last since it is the one part that may hold a blank.
    std::string text() const;
    static std::optional<SessionMark> parse(std::string_view text);
};

// The mark of `connection`'s session: one query, on a connection with no answers due.
SessionMark sessionMarkOf(Connection& connection);

} // namespace tess
