#pragma once

#include "db/ClientHandles.h"
#include "db/IniParams.h"
#include "db/RowSpool.h"
#include "db/ServerFacts.h"
#include "text/Error.h"
#include "text/TextConverter.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;

// The one connection to the MySQL server, with its parameter list from "utility.ini". Opens on
// demand and never reconnects by itself. The session starts in autocommit mode, with backslash
// escapes in force and its character sets agreed and read back; whoever turns autocommit off
// (grouped changes) turns it on again.
class Connection {
public:
    // The connect time-out when utility.ini gives no LoginTimeout, in seconds.
    static constexpr unsigned defaultLoginTimeout = 10;

    explicit Connection(std::string codeSet);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    IniParams& params() { return m_params; }
    const IniParams& params() const { return m_params; }
    void loadFromFile(const std::string& fileName) { m_params.loadFromFile(fileName, m_codeSet); }

    void open();
    void close();
    // Another connection with the same settings and handlers, open.
    std::unique_ptr<Connection> sibling() const;
    bool isOpen() const { return m_mysql != nullptr; }
    // The Database parameter as written, trimmed; empty when absent.
    std::string database() const { return m_params.value("Database").value_or(""); }
    const std::string& codeSet() const { return m_codeSet; }
    // What the server said of itself at connect (read-only, binary log, Galera and its limits).
    const ServerFacts& server() const { return m_server; }

    // The bytes a statement (code-page text) takes as it is sent: converted to the statements' set.
    std::size_t statementBytes(const std::string& statement) const { return toServer(statement).size(); }
    // Whether text results arrive converted to utf8mb4 (else as stored, on a binary connection).
    bool sendsUnicode() const;
    // Code-page text in the form text results arrive in (see sendsUnicode).
    std::string asResult(const std::string& text) const;
    // A text value as it arrived, in the code page; inexact when the code page or the statements'
    // character set cannot carry it.
    Converted fromServer(std::string_view value) const;

    // Told true before and false after each call that talks to the server.
    void setActivityHandler(std::function<void(bool busy)> handler) { m_activity = std::move(handler); }

    // What a call that waits on the server waits for.
    enum class Waiting {
        Connect,   // the login: a stop asked for gives it up
        Statement, // a statement's answer: a stop ends the statement on the server
        Rows,      // the rows of a query: a stop ends the query on the server
        Commit,    // a COMMIT, a ROLLBACK or a session setting: never ended, waited for
    };
    // Called at least every 100 ms while a call waits on the server, also while its answer streams in:
    // the host repaints and takes input there, and may ask for a stop (StopRequest). `stopping`: a stop
    // was asked for and the wait is being ended. A stop ends a statement or a query on the server (KILL
    // QUERY over a connection of its own, again while the server goes on to a next one): its answer is
    // then its error, endedForStop(), and it was not carried out. It gives up a connect. Never raises.
    using WaitHandler = std::function<void(Waiting waiting, bool stopping)>;
    void setWaitHandler(WaitHandler handler) { m_waitHandler = std::move(handler); }
    // While one lives, the statements sent are of the Commit kind: never ended for a stop.
    class Unkillable {
    public:
        explicit Unkillable(Connection& connection) : m_connection(connection), m_was(connection.m_unkillable)
        {
            m_connection.m_unkillable = true;
        }
        ~Unkillable() { m_connection.m_unkillable = m_was; }
        Unkillable(const Unkillable&) = delete;
        Unkillable& operator=(const Unkillable&) = delete;

    private:
        Connection& m_connection;
        bool m_was;
    };

    // Consulted before every statement a channel sends (not before the statements of whoever holds
    // a GateBypass): it may raise to keep the statement from going out, or send what must go first.
    class StatementGate {
    public:
        virtual void beforeStatement() = 0;

    protected:
        virtual ~StatementGate() = default;
    };
    void setGate(StatementGate* gate) { m_gate = gate; }
    // While one lives, statements skip the gate: those of the gate's owner itself.
    class GateBypass {
    public:
        explicit GateBypass(Connection& connection) : m_connection(connection), m_was(connection.m_bypassed)
        {
            m_connection.m_bypassed = true;
        }
        ~GateBypass() { m_connection.m_bypassed = m_was; }
        GateBypass(const GateBypass&) = delete;
        GateBypass& operator=(const GateBypass&) = delete;

    private:
        Connection& m_connection;
        bool m_was;
    };

    using Result = ResultHandle;
    // Runs a statement and waits for its answer: the rows an update matched (found rows, not changed
    // rows), or the rows a statement returned, drained. Raises the server's error as a DbError from
    // `channel`.
    std::int64_t execute(const std::string& statement, const std::string& channel);
    // A column of a result, as the client library describes it (its enum_field_types, flags and
    // character set number).
    struct Column {
        std::string name;
        int type;
        unsigned flags;
        unsigned charsetNumber;
    };
    struct Rows {
        std::vector<Column> columns;
        RowSpool spool;
    };
    // Of the rows the last statement execute() ran matched, those whose values it changed.
    std::int64_t changedByLast() const { return m_changedByLast; }
    // Runs a statement and reads its whole result, row by row as the server sends it, into a spool of
    // bounded memory.
    Rows query(const std::string& statement, const std::string& channel);
    // Rows of every result stored on this connection so far.
    std::int64_t rowsRead() const { return m_rowsRead; }
    // Channels register here, so that closing the connection closes their results.
    void attach(Channel* channel) { m_channels.push_back(channel); }
    void detach(Channel* channel);

    // Pipelining: statements sent before the answers to the earlier ones are read, which the server
    // gives in order. It runs every statement it received, also those behind one that failed. No
    // statement waits for its answer while answers are due: read them first. The connection keeps the
    // one queue of what is due on it; `tag` says what each answer is for (a row of the run's record,
    // 0 for a statement of no row), and comes back with it.
    void sendWithoutWaiting(const std::string& statement, const std::string& channel, std::uint64_t tag = 0);
    std::size_t answersDue() const { return m_answersDue.size(); }
    // The tag of the oldest statement due; 0 when none is.
    std::uint64_t nextTagDue() const { return m_answersDue.empty() ? 0 : m_answersDue.front().tag; }
    struct Answer {
        std::uint64_t tag = 0;        // as the statement was sent
        std::int64_t rows = 0;        // as execute() gives them
        std::optional<DbError> error; // the statement failed, or its answer was lost
    };
    // The answer to the oldest statement due. A lost connection closes the connection: the answers
    // still due then never come, and each is read as that error.
    Answer readAnswer();
    // Reads and drops every answer due.
    void dropAnswers() noexcept;

private:
    struct Charset;

    // The steps of open(): the client's options and flags, the login, the session's settings.
    unsigned long applyClientOptions(MYSQL* mysql) const;
    void logIn(MYSQL* mysql, unsigned long flags);
    void setUpSession(MYSQL* mysql);
    std::unique_ptr<Charset> agreeOnCharacterSets(MYSQL* mysql);
    // The rows of a statement's result, each NULL as "".
    std::vector<std::vector<std::string>> selectAll(MYSQL* mysql, const char* statement);
    // The first row of a statement's result; empty when it has none.
    std::vector<std::string> selectOne(MYSQL* mysql, const char* statement);

    MYSQL* handle(); // opens on demand
    // Before a statement goes out: the gate, and the rule that nothing waits while answers are due.
    void beforeStatement();
    std::string toServer(const std::string& statement) const;
    // Calls the client library with the busy activity around it; a failure (non-zero) is raised as
    // the client's error from `channel` ("" for the connection itself).
    template <class Call> void call(MYSQL* mysql, const std::string& channel, Call clientCall);
    // Calls the client library with the busy activity around it, and gives back what it returns.
    template <class Call> auto whileBusy(Call clientCall);
    // Drives one of the client library's non-blocking calls to its end: `start` begins it and `cont`
    // carries it on with the MYSQL_WAIT_* events that happened; each gives back what it waits for next
    // (0: done). Between, the socket is waited for at most 100 ms at a time, and the wait handler
    // called; a stop asked for is served as `waiting` says.
    template <class Start, class Cont> void drive(MYSQL* mysql, Waiting waiting, Start start, Cont cont);
    // Between two waits of a call: the handler, and a stop served.
    void betweenWaits(Waiting waiting);
    // Whether a stop ends what such a wait waits for on the server.
    bool killable(Waiting waiting) const;
    // Ends the statements this connection and its siblings run now, over a connection of their own
    // (made on first use).
    void endRunningStatements();
    // A second signal asked for a stop at once: ends the sessions of this connection and its siblings
    // on the server, so that nothing they were sent runs after the program, and ends the program.
    [[noreturn]] void endSessionsAndExit();
    // The group's connection for ending statements; null when it cannot be made.
    MYSQL* killer();
    // A statement of the session's set-up, waited for: a stop gives the connect up. Non-zero: failed.
    int runSetting(MYSQL* mysql, const char* statement);
    // Runs a statement and waits for the start of its answer; raises its error from `channel`.
    void runQuery(MYSQL* mysql, const std::string& text, const std::string& channel);
    DbError lastError(MYSQL* mysql, const std::string& channel);
    [[noreturn]] void raise(MYSQL* mysql, const std::string& channel);
    // The rows the answer just read matched (an update) or held (drained); nothing when its rows
    // could not be read.
    std::optional<std::int64_t> answerRows(MYSQL* mysql);
    void busy(bool on) const
    {
        if (m_activity)
            m_activity(on);
    }

    std::string m_codeSet;
    IniParams m_params;
    MysqlHandle m_mysql;
    std::unique_ptr<Charset> m_charset;
    ServerFacts m_server;
    std::vector<Channel*> m_channels;
    std::function<void(bool)> m_activity;
    WaitHandler m_waitHandler;
    bool m_unkillable = false;
    // What a connection shares with its siblings (the run's other connections): one connection that
    // ends their statements for a stop, and whether a stop is ending them. A stop served by one of
    // them ends what every one of them runs, at once: a run over eight connections stops as fast as
    // over one.
    struct StopGroup {
        MysqlHandle killer;
        std::vector<Connection*> members;
        bool ending = false;
    };
    std::shared_ptr<StopGroup> m_stopGroup;
    std::chrono::steady_clock::time_point m_nextTurn{};    // the host's next turn during a wait
    std::chrono::steady_clock::time_point m_waitStarted{}; // of the call that waits now
    bool m_ending = false;                                 // a stop ends every statement the server works on
    StatementGate* m_gate = nullptr;
    bool m_bypassed = false;
    std::int64_t m_rowsRead = 0;
    std::int64_t m_changedByLast = 0;
    struct Due {
        std::string channel;
        std::uint64_t tag;
    };
    std::deque<Due> m_answersDue; // each statement sent and not yet answered, oldest first
};

} // namespace tess
