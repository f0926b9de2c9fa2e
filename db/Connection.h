#pragma once

#include "db/IniParams.h"
#include "text/TextConverter.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

typedef struct st_mysql MYSQL;

namespace tess {

class Channel;

// The one connection to the MySQL server, with its parameter list from "utility.ini".
// Opens on demand; never reconnects by itself; every statement commits on its own.
class Connection {
public:
    explicit Connection(std::string codeSet);
    ~Connection();
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    IniParams& params() { return m_params; }
    const IniParams& params() const { return m_params; }
    void loadFromFile(const std::string& fileName) { m_params.loadFromFile(fileName, m_codeSet); }

    void open();
    void close();
    bool isOpen() const { return m_mysql != nullptr; }
    // The Database parameter as written, trimmed; empty when absent.
    std::string database() const { return m_params.value("Database").value_or(""); }
    const std::string& codeSet() const { return m_codeSet; }
    // Whether text results arrive converted to utf8mb4 (else as stored, on a binary connection).
    bool sendsUnicode() const;
    // Code-page text in the form text results arrive in (see sendsUnicode).
    std::string asResult(const std::string& text) const;

    // Told true before and false after each call that talks to the server.
    void setActivityHandler(std::function<void(bool busy)> handler) { m_activity = std::move(handler); }
    // Called before each statement of a channel is sent; it raises to stop the run there, and the
    // statement is not sent.
    void setStopCheck(std::function<void()> check) { m_stopCheck = std::move(check); }
    // While a StopCheckPause lives, statements go out even once a stop was asked for: those that
    // end what was begun (the COMMIT of a group of changes).
    class StopCheckPause {
    public:
        explicit StopCheckPause(Connection& connection) : m_connection(connection)
        {
            m_connection.m_stopCheckPaused = true;
        }
        ~StopCheckPause() { m_connection.m_stopCheckPaused = false; }
        StopCheckPause(const StopCheckPause&) = delete;
        StopCheckPause& operator=(const StopCheckPause&) = delete;

    private:
        Connection& m_connection;
    };
    // Rows of every result opened on a channel of this connection so far.
    std::int64_t rowsRead() const { return m_rowsRead; }

    // Pipelining: statements sent before the answers to the earlier ones are read, which the server
    // gives in order. Only for statements inside a transaction that a failure rolls back: the server
    // runs every statement it received, also those behind one that failed.
    struct AnswerHandlers {
        std::function<void(std::int64_t matched)> answered; // the rows the statement matched
        std::function<void()> failed;                       // it failed, or its answer was lost
    };
    // Sends `statement` of `channel` (a stop asked for raises first, as for any statement); its
    // handlers are kept only once it has gone out.
    void sendWithoutWaiting(const std::string& statement, const std::string& channel, AnswerHandlers handlers);
    std::size_t answersDue() const { return m_answersDue.size(); }
    // Reads answers, oldest first, until at most `keep` are due; every one before another statement
    // goes out. At the first failure, its `failed` is told, the answers still due are read and dropped,
    // and its error is raised.
    void readAnswers(std::size_t keep = 0);
    // Reads and drops every answer due, telling nobody; a lost connection ends it.
    void dropAnswers() noexcept;
    // Run once before the next statement goes out on any channel, then forgotten: whoever holds
    // changes back sends them there first. Forgotten too when the connection closes.
    void setBeforeNextStatement(std::function<void()> hook) { m_beforeNextStatement = std::move(hook); }
    // Before every statement: the answers due, then the hook set.
    void settle();

private:
    friend class Channel;
    friend class Field;
    friend class BusyScope;

    struct Charset;
    struct MysqlCloser {
        void operator()(MYSQL* mysql) const;
    };
    using MysqlHandle = std::unique_ptr<MYSQL, MysqlCloser>;

    MYSQL* handle(); // opens on demand
    std::unique_ptr<Charset> agreeOnCharacterSets(MYSQL* mysql);
    // The first row of a statement's result, each NULL as "".
    std::vector<std::string> selectOne(MYSQL* mysql, const char* statement);
    std::string toServer(const std::string& statement) const;
    Converted fromServer(std::string_view value) const;
    // Throws the client's last error as a DbError from `channel` ("" for the connection itself).
    [[noreturn]] void raise(MYSQL* mysql, const std::string& channel);
    // The rows the answer just read matched (an update) or held (drained); nothing when its rows
    // could not be read.
    std::optional<std::int64_t> answerRows(MYSQL* mysql);
    // The oldest statement sent without waiting failed (`mysql` holds the error) or its answer will
    // never come: tells it, drops the other answers due and raises the error.
    [[noreturn]] void failAnswer(MYSQL* mysql, const std::string& channel, AnswerHandlers handlers);
    void attach(Channel* channel) { m_channels.push_back(channel); }
    void detach(Channel* channel);
    void busy(bool on) const
    {
        if (m_activity)
            m_activity(on);
    }
    void checkStop() const
    {
        if (m_stopCheck && !m_stopCheckPaused)
            m_stopCheck();
    }

    std::string m_codeSet;
    IniParams m_params;
    MysqlHandle m_mysql;
    std::unique_ptr<Charset> m_charset;
    std::vector<Channel*> m_channels;
    std::function<void(bool)> m_activity;
    std::function<void()> m_stopCheck;
    bool m_stopCheckPaused = false;
    std::int64_t m_rowsRead = 0;
    struct AnswerDue {
        std::string channel;
        AnswerHandlers handlers;
    };
    std::deque<AnswerDue> m_answersDue;
    std::function<void()> m_beforeNextStatement;
};

} // namespace tess
