#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tess::test {

// A loopback TCP proxy in front of the test server that cuts the connection instead of
// forwarding the (limit+1)-th statement. It reads the uncompressed client protocol, so the
// client must connect with Compress=no. Every statement it forwarded was answered before the
// client could send the next one, so `forwarded()` is exactly what the server acknowledged.
class CuttingProxy {
public:
    CuttingProxy(std::string serverHost, unsigned serverPort, int limit);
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
    int m_listener = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_cut{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_forwarded;
    std::thread m_thread;
};

} // namespace tess::test
