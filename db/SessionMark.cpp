/*
 * Makes session marks from a live connection, writes them as text, reads them back and compares
 * them. parse() undoes text(): it takes the leading numbers off one by one, and what remains is
 * the host, or the login and host.
 */
#include "db/SessionMark.h"

#include "db/Channel.h"

#include <charconv>

namespace tess {

namespace {

// Takes a number and the blank after it off the front: "12 3306 db" gives 12 and leaves "3306 db".
// On failure the text stays untouched. Trailing characters, a value out of range and a number with
// no blank behind it are all refused.
template <class Number> std::optional<Number> numberAt(std::string_view& text)
{
    const std::size_t blank = text.find(' ');
    const std::string_view part = text.substr(0, blank);
    Number value{};
    const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
    if (part.empty() || error != std::errc() || end != part.data() + part.size() || blank == std::string_view::npos)
        return std::nullopt;
    text.remove_prefix(blank + 1);
    return value;
}

} // namespace

bool SessionMark::sameServer(const SessionMark& other) const
{
    // Starts of 1000 and 1001 count as the same, 1000 and 1002 do not.
    const std::int64_t apart = serverStarted - other.serverStarted;
    return sameAddress(other) && apart >= -1 && apart <= 1;
}

std::string SessionMark::text() const
{
    const std::string start = std::to_string(id) + " " + std::to_string(port) + " " + std::to_string(serverStarted);
    // The login alone picks the form; without it the noted time is left out too.
    if (!login)
        return start + " " + host;
    return start + " " + std::to_string(noted) + " " + *login + "@" + host;
}

std::optional<SessionMark> SessionMark::parse(std::string_view text)
{
    SessionMark mark;
    // Each number is tried only after the one before it succeeded, so testing the last covers all
    // three. An id of 0 is refused, as it is the default of a mark that names no session.
    const auto id = numberAt<std::uint64_t>(text);
    const auto port = id ? numberAt<unsigned>(text) : std::nullopt;
    const auto started = port ? numberAt<std::int64_t>(text) : std::nullopt;
    if (!started || text.empty() || *id == 0)
        return std::nullopt;
    mark.id = *id;
    mark.port = *port;
    mark.serverStarted = *started;
    // A host name holds neither a blank nor an "@": a number and a blank then "LOGIN@HOST" is this
    // version's form, anything else an older one's host.
    std::string_view rest = text;
    // Works on a copy, so that the text is still whole if it has to be taken as a host after all.
    const auto noted = numberAt<std::int64_t>(rest);
    const std::size_t at = rest.rfind('@');
    if (noted && at != std::string_view::npos && at + 1 < rest.size()) {
        mark.noted = *noted;
        mark.login = std::string(rest.substr(0, at));
        mark.host = std::string(rest.substr(at + 1));
    } else {
        mark.host = std::string(text);
    }
    return mark;
}

SessionMark sessionMarkOf(Connection& connection)
{
    Channel q(connection, "session");
    q.setSql("SELECT CONNECTION_ID() AS id, @@hostname AS host, @@port AS port, "
             "UNIX_TIMESTAMP() - VARIABLE_VALUE AS started, UNIX_TIMESTAMP() AS noted, "
             "(SELECT USER FROM information_schema.PROCESSLIST WHERE ID = CONNECTION_ID()) AS login "
             "FROM information_schema.GLOBAL_STATUS WHERE VARIABLE_NAME = 'UPTIME'");
    q.open();
    SessionMark mark;
    // Without a row the mark keeps its id of 0, which parse() does not accept.
    if (q.eof())
        return mark;
    const auto number = [&q](const char* name) {
        const std::string text = q.fieldByName(name).asString();
        std::int64_t value = 0;
        // Reads the leading digits and ignores what follows, so a fraction after the seconds does
        // no harm. Text without leading digits leaves 0.
        std::from_chars(text.data(), text.data() + text.size(), value);
        return value;
    };
    mark.id = static_cast<std::uint64_t>(number("id"));
    mark.host = q.fieldByName("host").asString();
    mark.port = static_cast<unsigned>(number("port"));
    mark.serverStarted = number("started");
    mark.noted = number("noted");
    if (const Field login = q.fieldByName("login"); !login.isNull())
        mark.login = login.asString();
    q.close();
    return mark;
}

} // namespace tess
