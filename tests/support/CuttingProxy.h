#pragma once

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tess::test {

// A loopback TCP proxy in front of the test server (any number of connections at once, their
// statements counted together) that does something to the (limit+1)-th statement: cuts the connection instead of
// forwarding it, answers it with an error of its own (1213, a deadlock) without forwarding it, or calls `atLimit` and
// forwards it. It reads the uncompressed client protocol, so the client must connect with Compress=no. `forwarded()`
// holds every statement the server received.
class CuttingProxy {
public:
    enum class Fault { Cut, Refuse, Call };
    // With Refuse, `times` statements from the limit on that are the same text are refused.
    CuttingProxy(std::string serverHost, unsigned serverPort, int limit, Fault fault = Fault::Cut,
                 std::function<void()> atLimit = {}, int times = 1);
    ~CuttingProxy();
    CuttingProxy(const CuttingProxy&) = delete;
    CuttingProxy& operator=(const CuttingProxy&) = delete;

    unsigned port() const { return m_port; }
    std::vector<std::string> forwarded() const;
    bool cut() const { return m_cut; }

private:
    void serve();
    void relay(int client);

    std::string m_serverHost;
    unsigned m_serverPort;
    int m_limit;
    Fault m_fault;
    std::function<void()> m_atLimit;
    bool m_done = false; // the fault happened
    int m_times;
    std::string m_refused; // the statement refused
    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_forwarded;
    std::thread m_thread;
};

} // namespace tess::test
