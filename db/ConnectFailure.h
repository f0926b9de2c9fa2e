#pragma once

#include <string>

namespace tess {

// A connect the client library gave up on: where it went, and the time it was given.
struct ConnectAttempt {
    std::string host;
    unsigned port = 0;
    unsigned timeoutSeconds = 0; // the login time-out in force
    bool tookTheTimeout = false; // it gave up no sooner than the time-out allowed
};

// Why the connect failed, in the operator's words and after the server's address: "127.0.0.1:3307:
// connection refused", "... unknown host", "... no answer within 10 seconds (LoginTimeout in
// utility.ini)"; a refusal by the server itself (access denied, an unknown database) in its own
// message. `code` and `clientMessage` are the client library's. Where the library's message does not
// tell why a TCP connection could not be made, a TCP connection of its own finds out (within the
// time-out).
std::string connectFailureText(const ConnectAttempt& attempt, unsigned code, const std::string& clientMessage);

} // namespace tess
