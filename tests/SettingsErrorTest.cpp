// What tessarine-run says on standard error, and the status it ends with, when utility.ini cannot be
// used or the server cannot be reached: one case for each way an operator meets, word for word.
#include "support/Command.h"
#include "support/Files.h"
#include "support/TestDatabase.h"
#include "text/FileDescriptor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <arpa/inet.h>
#include <atomic>
#include <netinet/in.h>
#include <optional>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <vector>

using namespace tess;
using tess::test::CommandOutput;
using tess::test::runCommand;
using tess::test::TempWorkingFolder;
using tess::test::TestDatabase;
using tess::test::writeFile;

namespace {

struct StderrAndStatus {
    std::string stderrText;
    int status;
};

// Runs tessarine-run in the working folder; its standard output is dropped.
StderrAndStatus runForStderr(const std::string& arguments)
{
    // Bounded, so that a connect that never gives up fails the test instead of stalling the suite.
    const CommandOutput run = runCommand("timeout --kill-after=5 120 " + std::string(TESS_RUN_BINARY) + " " +
                                         arguments + " 2>&1 >/dev/null </dev/null");
    return {run.output, WIFEXITED(run.waitStatus) ? WEXITSTATUS(run.waitStatus) : -1};
}

// A socket bound to a port of 127.0.0.1, listening when asked; the port, while it lives.
FileDescriptor boundSocket(bool listening, unsigned& port)
{
    FileDescriptor socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const auto raw = [&address] { return reinterpret_cast<sockaddr*>(&address); };
    if (!socket || ::bind(socket.get(), raw(), length) != 0 || (listening && ::listen(socket.get(), 8) != 0) ||
        ::getsockname(socket.get(), raw(), &length) != 0)
        throw std::runtime_error("cannot set up a socket on 127.0.0.1");
    port = ntohs(address.sin_port);
    return socket;
}

// A port that is bound but not listening: a connect there is refused for as long as it lives, and no
// other program can take it meanwhile.
class RefusingPort {
public:
    RefusingPort() : m_socket(boundSocket(false, m_port)) {}
    unsigned port() const { return m_port; }

private:
    unsigned m_port = 0;
    FileDescriptor m_socket;
};

// A TCP listener that accepts every connection and never says a word, as a hung server does.
class SilentListener {
public:
    SilentListener() : m_socket(boundSocket(true, m_port)), m_acceptor([this] { acceptUntilStopped(); }) {}
    ~SilentListener()
    {
        m_stop = true;
        m_acceptor.join();
    }
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;
    unsigned port() const { return m_port; }

private:
    void acceptUntilStopped()
    {
        while (!m_stop) {
            pollfd waiting{m_socket.get(), POLLIN, 0};
            if (::poll(&waiting, 1, 100) > 0)
                m_accepted.emplace_back(::accept4(m_socket.get(), nullptr, nullptr, SOCK_CLOEXEC));
        }
    }

    unsigned m_port = 0;
    FileDescriptor m_socket;
    std::vector<FileDescriptor> m_accepted; // held open, unanswered, until the end
    std::atomic<bool> m_stop = false;
    std::thread m_acceptor;
};

// The lines of a utility.ini that reaches the test database: `extra` first, so that its lines win,
// and without the lines whose names `without` gives.
std::string iniLines(const TestDatabase& db, const std::string& extra, std::initializer_list<std::string> without = {})
{
    const std::vector<std::pair<std::string, std::string>> settings{
        {"DriverID", "MySQL"},   {"Server", TestDatabase::host()},    {"Port", std::to_string(TestDatabase::port())},
        {"Database", db.name()}, {"User_Name", TestDatabase::user()}, {"Password", TestDatabase::password()},
    };
    std::string text = extra;
    for (const auto& [name, value] : settings)
        if (std::find(without.begin(), without.end(), name) == without.end())
            text += name + "=" + value + "\r\n";
    return text;
}

} // namespace

TEST(SettingsErrorTest, EachFailureOfTheSettingsOrTheConnectionInWords)
{
    TestDatabase db;
    const RefusingPort refusing;
    const SilentListener silent;
    const std::string host = TestDatabase::host();
    const std::string server = host + ":" + std::to_string(TestDatabase::port());
    struct Case {
        const char* name;
        std::optional<std::string> ini; // none: no utility.ini
        std::string stderrText;         // "{folder}" stands for the working folder
        int status;
    };
    const Case cases[] = {
        {"no utility.ini", std::nullopt,
         "tessarine-run: Cannot open file \"{folder}/utility.ini\". No such file or directory.\n", 3},
        {"no DriverID", iniLines(db, "", {"DriverID"}),
         "tessarine-run: The connection has no driver: utility.ini needs the line DriverID=MySQL.\n", 3},
        {"another DriverID", iniLines(db, "DriverID=ODBC\r\n"),
         "tessarine-run: Driver \"ODBC\" is not supported: utility.ini needs the line DriverID=MySQL.\n", 3},
        {"no User_Name", iniLines(db, "", {"User_Name"}),
         "tessarine-run: The connection has no user name: utility.ini needs the line User_Name=NAME.\n", 3},
        {"Port=abc", iniLines(db, "Port=abc\r\n"),
         "tessarine-run: Port in utility.ini must be a whole number from 1 to 65535, not \"abc\"\n", 3},
        {"Port=70000", iniLines(db, "Port=70000\r\n"),
         "tessarine-run: Port in utility.ini must be a whole number from 1 to 65535, not \"70000\"\n", 3},
        // A character set the client library has no table for, and a switch that is neither yes nor no.
        {"CharacterSet=klingon", iniLines(db, "CharacterSet=klingon\r\n"),
         "tessarine-run: CharacterSet in utility.ini names no character set the client library knows: "
         "\"klingon\"\n",
         3},
        {"Compress=maybe", iniLines(db, "Compress=maybe\r\n"),
         "tessarine-run: Compress in utility.ini must be yes or no, not \"maybe\"\n", 3},
        {"UseSSL=1", iniLines(db, "UseSSL=1\r\n"),
         "tessarine-run: UseSSL in utility.ini must be yes or no, not \"1\"\n", 3},
        {"no Database", iniLines(db, "", {"Database"}),
         "tessarine-run: The connection has no database: utility.ini needs the line Database=NAME.\n", 3},
        // A misspelt name is named, and its setting then counts as absent.
        {"Database misspelt", iniLines(db, "Databse=" + db.name() + "\r\n", {"Database"}),
         "tessarine-run: utility.ini: unknown setting \"Databse\" (ignored)\n"
         "tessarine-run: The connection has no database: utility.ini needs the line Database=NAME.\n",
         3},
        {"a port nobody listens on",
         iniLines(db, "Server=127.0.0.1\r\nPort=" + std::to_string(refusing.port()) + "\r\n"),
         "tessarine-run: 127.0.0.1:" + std::to_string(refusing.port()) + ": connection refused.\n", 3},
        {"a host name that does not resolve", iniLines(db, "Server=no-such-host.invalid\r\n"),
         "tessarine-run: no-such-host.invalid:" + std::to_string(TestDatabase::port()) + ": unknown host.\n", 3},
        {"a server that does not answer",
         iniLines(db, "Server=127.0.0.1\r\nPort=" + std::to_string(silent.port()) + "\r\nLoginTimeout=1\r\n"),
         "tessarine-run: 127.0.0.1:" + std::to_string(silent.port()) +
             ": no answer within 1 second (LoginTimeout in utility.ini)\n",
         3},
        {"a wrong password", iniLines(db, "Password=not-the-password\r\n"),
         "tessarine-run: " + server + ": Access denied for user '" + TestDatabase::user() + "'@'" + host +
             "' (using password: YES)\n",
         3},
        {"settings of other tools", iniLines(db, "Theme=dark\r\nTHEME=light\r\nServer =elsewhere\r\nCommitEvery=5\r\n"),
         "tessarine-run: utility.ini: unknown setting \"Theme\" (ignored)\n"
         "tessarine-run: utility.ini: unknown setting \"Server \" (ignored)\n",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempWorkingFolder folder;
        if (c.ini)
            writeFile("utility.ini", *c.ini);
        std::string expected = c.stderrText;
        if (const std::size_t at = expected.find("{folder}"); at != std::string::npos)
            expected.replace(at, 8, folder.path().string());
        const StderrAndStatus r = runForStderr("invoice-profiles");
        // Where no name service answers, an unknown host cannot be told from one not looked up.
        if (std::string_view(c.name) == "a host name that does not resolve" && r.stderrText != expected)
            expected.replace(expected.size() - 2, 2, " (the name service did not answer)\n");
        EXPECT_EQ(r.stderrText, expected);
        EXPECT_EQ(r.status, c.status);
    }
}
