// tess-delay-proxy: a TCP proxy on 127.0.0.1 that delays every byte by a fixed time in each
// direction, so that a client on this machine meets a server as if it were a round trip away.
// Usage: tess-delay-proxy SERVER-PORT ONE-WAY-MS
// Prints the port it listens on (an ephemeral one of 127.0.0.1), then serves until killed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// One direction of one connection: what was read, each part with the time it may be written.
struct Pipe {
    // Guards parts and closed, which the reading thread and the writing thread share.
    std::mutex mutex;
    std::condition_variable ready;
    // One reader adds the same delay to a steady clock, so the front part is the next one due.
    std::deque<std::pair<Clock::time_point, std::string>> parts;
    // Set at end of input or on a read error; parts still queued are written first.
    bool closed = false;
};

void readInto(int from, Pipe& pipe, Clock::duration delay)
{
    std::vector<char> buffer(65536);
    for (;;) {
        // Read without the lock, so the writer can take parts while this blocks.
        const ssize_t n = ::read(from, buffer.data(), buffer.size());
        const std::lock_guard lock(pipe.mutex);
        if (n <= 0) {
            pipe.closed = true;
            pipe.ready.notify_all();
            return;
        }
        // Stamped on arrival, so delays overlap rather than add up: with 10 ms, parts read at 0
        // and 3 ms are due at 10 and 13 ms, not 10 and 20.
        pipe.parts.emplace_back(Clock::now() + delay, std::string(buffer.data(), static_cast<std::size_t>(n)));
        pipe.ready.notify_all();
    }
}

void writeFrom(Pipe& pipe, int to)
{
    for (;;) {
        std::unique_lock lock(pipe.mutex);
        pipe.ready.wait(lock, [&] { return !pipe.parts.empty() || pipe.closed; });
        // Empty after the wait means closed too: pass the end of input on, leaving the other
        // direction open.
        if (pipe.parts.empty()) {
            ::shutdown(to, SHUT_WR);
            return;
        }
        auto [due, bytes] = std::move(pipe.parts.front());
        pipe.parts.pop_front();
        // Released before the sleep; otherwise the reader could not queue, and would stamp later
        // parts too late.
        lock.unlock();
        std::this_thread::sleep_until(due);
        // A write may take only some of the bytes.
        for (std::size_t done = 0; done < bytes.size();) {
            const ssize_t n = ::write(to, bytes.data() + done, bytes.size() - done);
            if (n <= 0)
                return;
            done += static_cast<std::size_t>(n);
        }
    }
}

int connectTo(unsigned port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Owns `client` and runs on the connection's own thread until both directions have ended.
void serve(int client, unsigned serverPort, Clock::duration delay)
{
    const int server = connectTo(serverPort);
    if (server < 0) {
        ::close(client);
        return;
    }
    // Otherwise small writes could be held back to be merged, adding delay beyond the one asked
    // for.
    for (const int fd : {client, server}) {
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    }
    auto up = std::make_shared<Pipe>();
    auto down = std::make_shared<Pipe>();
    std::thread toServer([=] { writeFrom(*up, server); });
    std::thread toClient([=] { writeFrom(*down, client); });
    std::thread fromServer([=] { readInto(server, *down, delay); });
    // The fourth loop runs on this thread; the other three have their own.
    readInto(client, *up, delay);
    // Both sockets stay open until every loop has ended, so none uses a descriptor number already
    // given to another connection.
    fromServer.join();
    toServer.join();
    toClient.join();
    ::close(client);
    ::close(server);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: tess-delay-proxy SERVER-PORT ONE-WAY-MS\n");
        return 2;
    }
    const unsigned serverPort = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    // Parsed as a fraction before the conversion: "0.5" gives 500 microseconds.
    const auto delay = std::chrono::microseconds(static_cast<long long>(std::strtod(argv[2], nullptr) * 1000));
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    // The port stays 0, so the system picks a free one, which getsockname then writes back here.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener, 16) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        std::perror("tess-delay-proxy");
        return 1;
    }
    std::printf("%u\n", ntohs(address.sin_port));
    // Into a pipe the output is buffered, and a caller waiting for the port would not see it.
    std::fflush(stdout);
    for (;;) {
        const int client = ::accept(listener, nullptr, nullptr);
        if (client < 0)
            continue;
        std::thread(serve, client, serverPort, delay).detach();
    }
}
