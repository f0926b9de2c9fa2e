/*
 * Relays bytes between loopback clients and a MySQL server, cutting the client's side into
 * protocol packets so that it can count the query statements and interfere at a chosen one. The
 * constructor opens the listener and starts the accept thread, which gives each connection a relay
 * thread. The relays share the list of forwarded statements and the fault's state under one mutex,
 * so the limit counts over all connections together. The destructor raises the stop flag, which
 * the waiting loops look at every 100 ms, and joins.
 */
#include "support/CuttingProxy.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>

namespace tess::test {

namespace {

bool sendAll(int fd, const char* data, std::size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

} // namespace

CuttingProxy::CuttingProxy(std::string serverHost, unsigned serverPort, int limit, Fault fault,
                           std::function<void()> atLimit, int times)
    : m_serverHost(std::move(serverHost)), m_serverPort(serverPort), m_limit(limit), m_fault(fault),
      m_atLimit(std::move(atLimit)), m_times(times)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free port; getsockname below reads it back for port().
    address.sin_port = 0;
    if (::bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(m_listener, 8) != 0)
        throw std::runtime_error("the proxy cannot listen on 127.0.0.1");
    socklen_t length = sizeof address;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_port = ntohs(address.sin_port);
    // Started last, because serve() runs at once and needs the open listener.
    m_thread = std::thread([this] { serve(); });
}

CuttingProxy::~CuttingProxy()
{
    m_stop = true;
    ::shutdown(m_listener, SHUT_RDWR);
    ::close(m_listener);
    m_thread.join();
}

std::vector<std::string> CuttingProxy::forwarded() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_forwarded;
}

void CuttingProxy::serve()
{
    // Each connection of the tool in a thread of its own: a run may hold several at once.
    std::vector<std::thread> relays;
    while (!m_stop) {
        pollfd p{m_listener, POLLIN, 0};
        if (::poll(&p, 1, 100) <= 0)
            continue;
        const int client = ::accept(m_listener, nullptr, nullptr);
        if (client < 0)
            continue;
        relays.emplace_back([this, client] {
            relay(client);
            ::close(client);
        });
    }
    // The relay threads use this object, so they must end before serve() returns and the
    // destructor's join lets the members go.
    for (std::thread& relay : relays)
        relay.join();
}

void CuttingProxy::relay(int client)
{
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(m_serverPort));
    ::inet_pton(AF_INET, m_serverHost.c_str(), &address.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(server);
        // The thread that called relay() then closes the client, which sees a lost connection.
        return;
    }
    std::string pending; // client bytes not yet forwarded: whole packets only
    char buffer[65536];
    bool open = true;
    while (open && !m_stop) {
        pollfd fds[2] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
        if (::poll(fds, 2, 100) <= 0)
            continue;
        // The server's bytes pass through unparsed; only the client's side is split into packets.
        if (fds[1].revents) {
            const ssize_t n = ::recv(server, buffer, sizeof buffer, 0);
            if (n <= 0 || !sendAll(client, buffer, static_cast<std::size_t>(n)))
                break;
        }
        if (fds[0].revents) {
            const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            pending.append(buffer, static_cast<std::size_t>(n));
            // A packet has a 4-byte header: its body's length in three bytes, lowest first, then a
            // sequence number. The header is not part of the length: 05 00 00 00 announces 5 more
            // bytes, 9 in all.
            while (pending.size() >= 4) {
                const std::size_t length = static_cast<unsigned char>(pending[0]) |
                                           (static_cast<unsigned char>(pending[1]) << 8) |
                                           (static_cast<std::size_t>(static_cast<unsigned char>(pending[2])) << 16);
                // The rest of the packet is still on its way; what has come stays in `pending`
                // until the next recv.
                if (pending.size() < 4 + length)
                    break;
                // Sequence number 0 starts a new command, and 0x03 is the command byte of a text
                // query. Login packets and other commands are passed on uncounted. The statement
                // is the body without its command byte, hence length - 1.
                const bool isQuery = pending[3] == 0 && length > 0 && pending[4] == 0x03;
                bool refused = false;
                if (isQuery) {
                    std::lock_guard<std::mutex> lock(m_mutex);
                    const std::string statement = pending.substr(5, length - 1);
                    // A repeat of the refused text is refused while `m_times` lasts. With times =
                    // 2, the statement at the limit and its first retry are refused, and the
                    // second retry is forwarded.
                    if (m_fault == Fault::Refuse && m_done && m_times > 0 && statement == m_refused) {
                        --m_times;
                        refused = true;
                    }
                    // With limit 2 the list holds two statements when the third arrives, and that
                    // one meets the fault. Cut leaves `m_done` false, so any later statement on
                    // another connection is cut as well.
                    const bool atLimit = !m_done && static_cast<int>(m_forwarded.size()) >= m_limit;
                    if (atLimit && m_fault == Fault::Cut) {
                        m_cut = true;
                        open = false;
                        break;
                    }
                    if (atLimit) {
                        m_done = true;
                        refused = m_fault == Fault::Refuse;
                        m_refused = statement;
                        --m_times;
                        // Runs with the mutex held and before the statement is sent. The callback
                        // must not call forwarded(), which locks the same mutex.
                        if (m_fault == Fault::Call && m_atLimit)
                            m_atLimit();
                    }
                    if (!refused)
                        m_forwarded.push_back(statement);
                }
                if (refused) {
                    // An error packet of the server's form, in place of the statement's answer.
                    const std::string message = "Deadlock found when trying to get lock; try restarting transaction";
                    // 0xFF marks an error packet. The error number follows with its low byte first
                    // (1213 = 0x04BD gives BD 04), then '#' and the five characters of the
                    // SQLSTATE.
                    std::string body = std::string("\xFF") + static_cast<char>(1213 & 0xFF) +
                                       static_cast<char>(1213 >> 8) + "#40001" + message;
                    std::string packet;
                    packet += static_cast<char>(body.size() & 0xFF);
                    packet += static_cast<char>((body.size() >> 8) & 0xFF);
                    packet += static_cast<char>((body.size() >> 16) & 0xFF);
                    // The answer to the client's packet 0 carries sequence number 1.
                    packet += '\x01';
                    packet += body;
                    // Dropped without being sent, so the server never sees the refused statement.
                    pending.erase(0, 4 + length);
                    if (!sendAll(client, packet.data(), packet.size())) {
                        open = false;
                        break;
                    }
                    continue;
                }
                if (!sendAll(server, pending.data(), 4 + length)) {
                    open = false;
                    break;
                }
                pending.erase(0, 4 + length);
            }
        }
    }
    ::close(server);
}

} // namespace tess::test
