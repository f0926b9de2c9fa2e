#include "db/Connection.h"

#include "db/Channel.h"
#include "db/Charsets.h"
#include "db/ConnectFailure.h"
#include "db/StopRequest.h"
#include "os/Process.h"
#include "os/Sockets.h"
#include "text/Ascii.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <errmsg.h>
#include <mysql.h>
#include <mysqld_error.h>

namespace tess {

namespace {

// A whole number from the parameter list within [least, most]; a SettingsError naming it otherwise.
std::optional<unsigned> boundedNumber(const IniParams& params, const char* name, long long least, long long most)
{
    const auto text = params.value(name);
    if (!text)
        return std::nullopt;
    const auto value = wholeNumber(*text, 10);
    if (!value || *value < least || *value > most)
        throw SettingsError(std::string(name) + " in utility.ini must be a whole number from " + std::to_string(least) +
                            " to " + std::to_string(most) + ", not \"" + *text + "\"");
    return static_cast<unsigned>(*value);
}

// A yes/no setting: yes when it begins with Y or T, no when it begins with N or F (letter case aside),
// `absent` when not given; a SettingsError naming it otherwise, as for a number that is none.
bool yesOrNo(const IniParams& params, const char* name, bool absent)
{
    const auto text = params.value(name);
    if (!text)
        return absent;
    switch (text->front()) {
    case 'Y':
    case 'y':
    case 'T':
    case 't': return true;
    case 'N':
    case 'n':
    case 'F':
    case 'f': return false;
    default: break;
    }
    throw SettingsError(std::string(name) + " in utility.ini must be yes or no, not \"" + *text + "\"");
}

// The connect time-out in seconds: LoginTimeout, else a default of the tool's own. Never none: a
// server that does not answer is given up on instead of waited for without end.
unsigned loginTimeout(const IniParams& params)
{
    return boundedNumber(params, "LoginTimeout", 1, INT_MAX).value_or(Connection::defaultLoginTimeout);
}

} // namespace

static_assert(DbError::serverGone == CR_SERVER_GONE_ERROR && DbError::serverLost == CR_SERVER_LOST);

struct Connection::Charset {
    bool binary = false;                       // bytes pass both ways unchanged
    std::unique_ptr<TextConverter> toServer;   // code page to the statements' set
    std::unique_ptr<TextConverter> fromServer; // results (utf8mb4) to the code page
    std::unique_ptr<TextConverter> toResult;   // the code page to utf8mb4
    std::unique_ptr<TextConverter> carries;    // results to the statements' set, where it is narrower
    bool bmpOnly = false;                      // the statements' set is utf8mb3: nothing beyond U+FFFF
};

Connection::Connection(std::string codeSet) : m_codeSet(std::move(codeSet)), m_stopGroup(std::make_shared<StopGroup>())
{
    m_stopGroup->members.push_back(this);
}

Connection::~Connection()
{
    close();
    std::erase(m_stopGroup->members, this);
}

void Connection::detach(Channel* channel)
{
    std::erase(m_channels, channel);
}

template <class Call> auto Connection::whileBusy(Call clientCall)
{
    // Reports activity around the call, so that the window can show the busy pointer; also when it
    // raises.
    struct Busy {
        const Connection& connection;
        explicit Busy(const Connection& c) : connection(c) { connection.busy(true); }
        ~Busy() { connection.busy(false); }
        Busy(const Busy&) = delete;
        Busy& operator=(const Busy&) = delete;
    } busy(*this);
    return clientCall();
}

namespace {

using Clock = std::chrono::steady_clock;
// How long a wait on the server goes without the host's turn.
constexpr auto turn = std::chrono::milliseconds(100);
// While a stop is served: how often the statement the server works on is ended. The server goes on to
// the next statement sent without waiting, which may wait on the same lock; ending each quickly ends
// a pipeline of them within a second.
constexpr auto stoppingTurn = std::chrono::milliseconds(10);
// A statement that answers within this once a stop was asked for is let finish: only one that waits
// longer (on a lock, say) is ended, and from then on every one the server goes on to.
constexpr auto stopGrace = std::chrono::milliseconds(150);

// Waits at most `timeout` for what the client library waits for on its socket; what happened, as
// MYSQL_WAIT_* bits (0: nothing yet).
int waitForSocket(MYSQL* mysql, int waitingFor, std::chrono::milliseconds timeout)
{
    int events = 0;
    if (waitingFor & MYSQL_WAIT_READ)
        events |= os::Readable;
    if (waitingFor & MYSQL_WAIT_WRITE)
        events |= os::Writable;
    if (waitingFor & MYSQL_WAIT_EXCEPT)
        events |= os::Urgent;
    const int ready = os::waitOnSocket(static_cast<std::uintptr_t>(mysql_get_socket(mysql)), events,
                                       static_cast<int>(timeout.count()));
    int happened = 0;
    // A closed or failed socket is news for the library to read.
    if (ready & os::Readable)
        happened |= MYSQL_WAIT_READ;
    if (ready & os::Writable)
        happened |= MYSQL_WAIT_WRITE;
    if (ready & os::Urgent)
        happened |= MYSQL_WAIT_EXCEPT;
    return happened & (waitingFor | MYSQL_WAIT_READ);
}

} // namespace

template <class Start, class Cont> void Connection::drive(MYSQL* mysql, Waiting waiting, Start start, Cont cont)
{
    m_waitStarted = Clock::now();
    if (!stopRequested()) {
        m_ending = false;
        m_stopGroup->ending = false;
    }
    int status = start();
    auto deadline = Clock::time_point::max();
    while (status != 0) {
        if (status & MYSQL_WAIT_TIMEOUT)
            deadline = std::min(deadline, Clock::now() + std::chrono::milliseconds(mysql_get_timeout_value_ms(mysql)));
        const auto untilTurn = m_nextTurn - Clock::now();
        const auto untilDeadline = deadline - Clock::now();
        const auto wait =
            std::clamp(std::min(untilTurn, untilDeadline), Clock::duration::zero(), Clock::duration(turn));
        int happened = waitForSocket(mysql, status, std::chrono::ceil<std::chrono::milliseconds>(wait));
        if (!happened && Clock::now() >= deadline)
            happened = MYSQL_WAIT_TIMEOUT;
        if (happened) {
            status = cont(happened);
            deadline = Clock::time_point::max();
        }
        // The host's turn at least every 100 ms, also while an answer streams in without a pause.
        if (status != 0 && Clock::now() >= m_nextTurn) {
            betweenWaits(waiting);
            m_nextTurn = Clock::now() + (stopRequested() && killable(waiting) ? stoppingTurn : turn);
        }
    }
}

bool Connection::killable(Waiting waiting) const
{
    return (waiting == Waiting::Statement || waiting == Waiting::Rows) && !m_unkillable;
}

void Connection::betweenWaits(Waiting waiting)
{
    if (forcedStopRequested())
        endSessionsAndExit();
    const bool stopping = stopRequested() && waiting != Waiting::Commit;
    if (m_waitHandler) {
        try {
            m_waitHandler(waiting, stopping);
        } catch (...) {
            // The host's turn never ends the wait by an error of its own.
        }
    }
    if (!stopRequested())
        return;
    if (waiting == Waiting::Connect)
        throwIfStopRequested();
    if (killable(waiting) && (m_ending || m_stopGroup->ending || Clock::now() - m_waitStarted >= stopGrace)) {
        m_ending = true;
        endRunningStatements();
    }
}

MYSQL* Connection::killer()
{
    MysqlHandle& killer = m_stopGroup->killer;
    if (killer)
        return killer.get();
    MysqlHandle made(mysql_init(nullptr));
    if (!made)
        return nullptr;
    const unsigned long flags = applyClientOptions(made.get());
    // Quickly, and without the host's turns: the wait it ends goes on meanwhile.
    const unsigned timeout = 5;
    mysql_options(made.get(), MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    const unsigned port = boundedNumber(m_params, "Port", 1, 65535).value_or(3306);
    const std::string server = m_params.value("Server").value_or("localhost");
    const std::string password = m_params.value("Password").value_or("");
    if (!mysql_real_connect(made.get(), server.c_str(), m_params.userName().c_str(), password.c_str(), nullptr, port,
                            nullptr, flags & ~static_cast<unsigned long>(CLIENT_CONNECT_WITH_DB)))
        return nullptr;
    killer = std::move(made);
    return killer.get();
}

void Connection::endRunningStatements()
{
    if (!m_mysql)
        return;
    try {
        MYSQL* with = killer();
        if (!with)
            return;
        // The first to serve a stop ends what every connection of the group runs; from then on each
        // ends what it runs next without waiting for the grace a lone statement gets.
        const bool first = !m_stopGroup->ending;
        m_stopGroup->ending = true;
        for (Connection* member : m_stopGroup->members) {
            if (!member->m_mysql || (!first && member != this))
                continue;
            const std::string kill = "KILL QUERY " + std::to_string(mysql_thread_id(member->m_mysql.get()));
            if (mysql_real_query(with, kill.data(), kill.size()) != 0) {
                m_stopGroup->killer.reset(); // made anew at the next try
                return;
            }
        }
    } catch (const std::exception&) {
        // The settings worked for the session; a second connection that fails leaves the wait as it is.
    }
}

void Connection::endSessionsAndExit()
{
    bool ended = false;
    try {
        if (MYSQL* with = killer()) {
            ended = true;
            for (Connection* member : m_stopGroup->members) {
                if (!member->m_mysql)
                    continue;
                // The session goes with what it was sent and has not run yet.
                const std::string kill = "KILL CONNECTION " + std::to_string(mysql_thread_id(member->m_mysql.get()));
                if (mysql_real_query(with, kill.data(), kill.size()) != 0 && mysql_errno(with) != ER_NO_SUCH_THREAD)
                    ended = false;
            }
        }
    } catch (const std::exception&) {
        ended = false;
    }
    exitAfterForcedStop(ended);
}

template <class Call> void Connection::call(MYSQL* mysql, const std::string& channel, Call clientCall)
{
    if (whileBusy(clientCall) != 0)
        raise(mysql, channel);
}

DbError Connection::lastError(MYSQL* mysql, const std::string& channel)
{
    const std::string message = mysql_error(mysql);
    const unsigned code = mysql_errno(mysql);
    DbError error(message.empty() ? "MySQL client error " + std::to_string(code) : message, code, channel);
    if (code == ER_QUERY_INTERRUPTED && stopRequested())
        error.setEndedForStop();
    // A dropped connection is not re-established here; the next statement connects anew.
    if (mysql == m_mysql.get() && error.connectionLost())
        close();
    return error;
}

void Connection::raise(MYSQL* mysql, const std::string& channel)
{
    throw lastError(mysql, channel);
}

void Connection::open()
{
    if (m_mysql)
        return;
    // Those of a connection that is gone never come.
    m_answersDue.clear();
    MysqlHandle mysql(mysql_init(nullptr));
    if (!mysql)
        throw Error("Out of memory while setting up the MySQL client");
    const unsigned long flags = applyClientOptions(mysql.get());
    logIn(mysql.get(), flags);
    setUpSession(mysql.get());
    m_mysql = std::move(mysql);
}

unsigned long Connection::applyClientOptions(MYSQL* m) const
{
    const auto driver = m_params.value("DriverID");
    if (!driver)
        throw SettingsError("The connection has no driver: utility.ini needs the line DriverID=MySQL");
    if (!equalsIgnoringCase(*driver, "MySQL"))
        throw SettingsError("Driver \"" + *driver + "\" is not supported: utility.ini needs the line DriverID=MySQL");
    const unsigned connectTimeout = loginTimeout(m_params);
    const auto readTimeout = boundedNumber(m_params, "ReadTimeout", 0, INT_MAX);
    const auto writeTimeout = boundedNumber(m_params, "WriteTimeout", 0, INT_MAX);
    if (yesOrNo(m_params, "Compress", true)) {
        mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
        // The client library sets up zlib afresh for every packet it compresses (about 256 KiB) and
        // frees it again; by default glibc hands that memory back to the system each time and takes
        // it again for the next statement, which made each per-row update cost ten times its CPU.
        os::keepFreedMemory();
    }
    mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectTimeout);
    if (readTimeout)
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &*readTimeout);
    if (writeTimeout)
        mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &*writeTimeout);
    const unsigned noLocalInfile = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    // Every wait on the server is the tool's own (drive): the window answers, and a stop ends it.
    mysql_options(m, MYSQL_OPT_NONBLOCK, nullptr);
    const my_bool noReconnect = 0;
    mysql_options(m, MYSQL_OPT_RECONNECT, &noReconnect);
    // TCP also for "localhost", which would otherwise mean the default Unix socket.
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);

    unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_LONG_FLAG | CLIENT_INTERACTIVE;
    if (m_params.value("Database"))
        flags |= CLIENT_CONNECT_WITH_DB;
    if (yesOrNo(m_params, "UseSSL", false)) {
        const auto key = m_params.value("SSL_key"), cert = m_params.value("SSL_cert"), ca = m_params.value("SSL_ca"),
                   capath = m_params.value("SSL_capath"), cipher = m_params.value("SSL_cipher");
        const auto cstr = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
        mysql_ssl_set(m, cstr(key), cstr(cert), cstr(ca), cstr(capath), cstr(cipher));
        const my_bool on = 1;
        mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
        if (ca || capath)
            mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        flags |= CLIENT_SSL;
    }
    return flags;
}

void Connection::logIn(MYSQL* m, unsigned long flags)
{
    // Everything comes from utility.ini and nothing from the environment: the host and port it
    // names, port 3306 when it names none (not MYSQL_TCP_PORT), never the operating-system user.
    const unsigned port = boundedNumber(m_params, "Port", 1, 65535).value_or(3306);
    const std::string server = m_params.value("Server").value_or("localhost");
    const std::string user = m_params.userName();
    if (user.empty())
        throw SettingsError("The connection has no user name: utility.ini needs the line User_Name=NAME");
    const std::string password = m_params.value("Password").value_or("");
    const auto database = m_params.value("Database");
    if (!database)
        throw SettingsError("The connection has no database: utility.ini needs the line Database=NAME");
    const auto started = std::chrono::steady_clock::now();
    MYSQL* connected = nullptr;
    whileBusy([&] {
        drive(
            m, Waiting::Connect,
            [&] {
                return mysql_real_connect_start(&connected, m, server.c_str(), user.c_str(), password.c_str(),
                                                database->c_str(), port, nullptr, flags);
            },
            [&](int happened) { return mysql_real_connect_cont(&connected, m, happened); });
        return 0;
    });
    if (!connected) {
        ConnectAttempt attempt{server, port, loginTimeout(m_params), false};
        attempt.tookTheTimeout =
            std::chrono::steady_clock::now() - started >= std::chrono::seconds(attempt.timeoutSeconds);
        const unsigned code = mysql_errno(m);
        const std::string said = mysql_error(m);
        throw DbError(whileBusy([&] { return connectFailureText(attempt, code, said); }), code, {});
    }
    // The client library falls back to plain text when the server offers no TLS; UseSSL must not.
    if ((flags & CLIENT_SSL) && mysql_get_ssl_cipher(m) == nullptr)
        throw Error("The server did not accept an encrypted connection (SSL), which UseSSL asks for");
}

void Connection::setUpSession(MYSQL* m)
{
    const auto run = [this, m](const char* statement) {
        if (runSetting(m, statement) != 0)
            raise(m, {});
    };
    run("SET SQL_AUTO_IS_NULL = 0");
    // Every change is its own transaction, whatever the server's default: a session left without
    // autocommit would roll back every change at disconnect and still report it as done.
    run("SET SESSION autocommit = 1");
    if (selectOne(m, "SELECT @@SESSION.autocommit") != std::vector<std::string>{"1"})
        throw Error("The server did not put the session in autocommit mode, so no change would be saved");
    // String literals are built with backslash escapes, and CHAR values are compared without their
    // padding; make sure the session reads them that way.
    run("SET SESSION sql_mode = TRIM(BOTH ',' FROM REPLACE(REPLACE(CONCAT(',', @@SESSION.sql_mode, ','), "
        "',NO_BACKSLASH_ESCAPES,', ','), ',PAD_CHAR_TO_FULL_LENGTH,', ','))");
    m_charset = agreeOnCharacterSets(m);
    m_server = ServerFacts{};
    for (const std::vector<std::string>& variable : selectAll(m, serverFactsStatement))
        if (variable.size() >= 2)
            takeServerVariable(m_server, variable[0], variable[1]);
}

int Connection::runSetting(MYSQL* m, const char* statement)
{
    int failed = 0;
    const unsigned long length = std::char_traits<char>::length(statement);
    whileBusy([&] {
        drive(
            m, Waiting::Connect, [&] { return mysql_real_query_start(&failed, m, statement, length); },
            [&](int happened) { return mysql_real_query_cont(&failed, m, happened); });
        return 0;
    });
    return failed;
}

std::vector<std::vector<std::string>> Connection::selectAll(MYSQL* m, const char* statement)
{
    if (runSetting(m, statement) != 0)
        raise(m, {});
    Result result;
    MYSQL_RES* stored = nullptr;
    whileBusy([&] {
        drive(
            m, Waiting::Connect, [&] { return mysql_store_result_start(&stored, m); },
            [&](int happened) { return mysql_store_result_cont(&stored, m, happened); });
        return 0;
    });
    result.reset(stored);
    if (!result)
        raise(m, {});
    std::vector<std::vector<std::string>> rows;
    while (MYSQL_ROW row = mysql_fetch_row(result.get())) {
        std::vector<std::string>& values = rows.emplace_back();
        for (unsigned i = 0; i < mysql_num_fields(result.get()); ++i)
            values.emplace_back(row[i] ? row[i] : "");
    }
    return rows;
}

std::vector<std::string> Connection::selectOne(MYSQL* m, const char* statement)
{
    auto rows = selectAll(m, statement);
    return rows.empty() ? std::vector<std::string>{} : std::move(rows.front());
}

// The server may ignore the character set a client names at login (skip-character-set-client-
// handshake), so the set is named again with SET NAMES and the session's own answer is what the
// statements are converted for. Results come in utf8mb4, which holds every stored character, so
// that a value the code page or the connection set cannot hold is known as such instead of arriving
// as "?" and being written back.
std::unique_ptr<Connection::Charset> Connection::agreeOnCharacterSets(MYSQL* m)
{
    const std::string wanted = m_params.value("CharacterSet").value_or(mysql_character_set_name(m));
    int failed = 0;
    whileBusy([&] {
        drive(
            m, Waiting::Connect, [&] { return mysql_set_character_set_start(&failed, m, wanted.c_str()); },
            [&](int happened) { return mysql_set_character_set_cont(&failed, m, happened); });
        return 0;
    });
    // A name the client library has no table for is a slip in utility.ini, not a database error.
    if (failed != 0 && mysql_errno(m) == CR_CANT_READ_CHARSET)
        throw SettingsError("CharacterSet in utility.ini names no character set the client library knows: \"" + wanted +
                            "\"");
    if (failed != 0)
        raise(m, {});
    const bool binary = std::string(mysql_character_set_name(m)) == "binary";
    if (!binary && runSetting(m, "SET character_set_results = utf8mb4") != 0)
        raise(m, {});
    const auto sets = selectOne(m, "SELECT @@character_set_client, @@character_set_connection, "
                                   "@@character_set_results");
    const std::string results = binary ? "binary" : "utf8mb4";
    if (sets.size() != 3 || sets[0] != sets[1] || sets[2] != results)
        throw Error("The server did not take the character set " + wanted + ": the session reads statements as " +
                    (sets.size() == 3 ? sets[0] + "/" + sets[1] + " and sends results as " + sets[2] : "unknown"));
    const std::string& statements = sets[0];
    const auto iconvName = iconvNameForMysqlCharset(statements);
    if (!iconvName)
        throw Error("The character set " + statements + " cannot be converted on this system");

    auto charset = std::make_unique<Charset>();
    charset->binary = binary || iconvName->empty();
    if (charset->binary)
        return charset;
    // Statements are quoted before this conversion, so it must never turn a character into a
    // quote or backslash: no best-fit here, only "?".
    charset->toServer = std::make_unique<TextConverter>(m_codeSet, *iconvName, TextConverter::Substitute::QuestionMark);
    charset->fromServer = std::make_unique<TextConverter>("UTF-8", m_codeSet, TextConverter::Substitute::BestFit);
    charset->toResult = std::make_unique<TextConverter>(m_codeSet, "UTF-8", TextConverter::Substitute::QuestionMark);
    charset->bmpOnly = statements == "utf8mb3" || statements == "utf8";
    if (!isUnicode(statements))
        charset->carries =
            std::make_unique<TextConverter>("UTF-8", *iconvName, TextConverter::Substitute::QuestionMark);
    return charset;
}

void Connection::close()
{
    for (Channel* channel : m_channels)
        channel->close();
    // Answers still due never come: each is read as the connection lost (readAnswer), so that whoever
    // sent it knows which.
    m_mysql.reset();
    if (m_stopGroup->members.size() == 1)
        m_stopGroup->killer.reset();
    m_charset.reset();
}

MYSQL* Connection::handle()
{
    open();
    return m_mysql.get();
}

void Connection::beforeStatement()
{
    if (m_gate && !m_bypassed)
        m_gate->beforeStatement();
    if (!m_answersDue.empty())
        throw Error("A statement cannot wait for its answer while " + std::to_string(m_answersDue.size()) +
                    " answers are due on the connection");
}

void Connection::runQuery(MYSQL* mysql, const std::string& text, const std::string& channel)
{
    int failed = 0;
    whileBusy([&] {
        drive(
            mysql, m_unkillable ? Waiting::Commit : Waiting::Statement,
            [&] { return mysql_real_query_start(&failed, mysql, text.data(), text.size()); },
            [&](int happened) { return mysql_real_query_cont(&failed, mysql, happened); });
        return 0;
    });
    if (failed != 0)
        raise(mysql, channel);
}

std::int64_t Connection::execute(const std::string& statement, const std::string& channel)
{
    beforeStatement();
    MYSQL* mysql = handle();
    const std::string text = toServer(statement);
    runQuery(mysql, text, channel);
    const std::optional<std::int64_t> rows = answerRows(mysql);
    if (!rows)
        raise(mysql, channel);
    // "Rows matched: 3  Changed: 2  Warnings: 0" after an UPDATE; nothing to tell otherwise.
    m_changedByLast = *rows;
    if (const char* info = mysql_info(mysql)) {
        const std::string_view said(info);
        const std::size_t at = said.find("Changed: ");
        if (at != std::string_view::npos)
            m_changedByLast = std::atoll(info + at + 9);
    }
    return *rows;
}

Connection::Rows Connection::query(const std::string& statement, const std::string& channel)
{
    beforeStatement();
    MYSQL* mysql = handle();
    const std::string text = toServer(statement);
    runQuery(mysql, text, channel);
    // Unbuffered: the rows go straight into the spool instead of the client library's memory.
    Result result(whileBusy([&] { return mysql_use_result(mysql); }));
    if (!result) {
        if (mysql_field_count(mysql) != 0 || mysql_errno(mysql) != 0)
            raise(mysql, channel);
        throw Error(channel + ": the statement returned no rows to open");
    }
    const unsigned count = mysql_num_fields(result.get());
    const MYSQL_FIELD* fields = mysql_fetch_fields(result.get());
    Rows rows{{}, RowSpool(count)};
    for (unsigned i = 0; i < count; ++i)
        rows.columns.push_back(
            {std::string(fields[i].name, fields[i].name_length), fields[i].type, fields[i].flags, fields[i].charsetnr});
    whileBusy([&] {
        std::vector<std::optional<std::string_view>> values(count);
        for (;;) {
            MYSQL_ROW row = nullptr;
            drive(
                mysql, Waiting::Rows, [&] { return mysql_fetch_row_start(&row, result.get()); },
                [&](int happened) { return mysql_fetch_row_cont(&row, result.get(), happened); });
            if (!row)
                break;
            if ((rows.spool.rows() & 1023) == 0 && Clock::now() >= m_nextTurn) {
                // Rows that come without a pause leave the host its turn all the same.
                betweenWaits(Waiting::Rows);
                m_nextTurn = Clock::now() + turn;
            }
            const unsigned long* lengths = mysql_fetch_lengths(result.get());
            for (unsigned i = 0; i < count; ++i)
                values[i] = row[i] ? std::optional(std::string_view(row[i], lengths[i])) : std::nullopt;
            rows.spool.add(values);
        }
        return 0;
    });
    // A connection lost while the rows came in ends the walk with its error.
    if (mysql_errno(mysql) != 0)
        raise(mysql, channel);
    m_rowsRead += rows.spool.rows();
    return rows;
}

void Connection::sendWithoutWaiting(const std::string& statement, const std::string& channel, std::uint64_t tag)
{
    MYSQL* mysql = handle();
    const std::string text = toServer(statement);
    int failed = 0;
    whileBusy([&] {
        // A large statement waits for the server to read it, which it does once the one before is done.
        drive(
            mysql, Waiting::Statement,
            [&] {
                return mysql_send_query_start(&failed, mysql, text.data(), static_cast<unsigned long>(text.size()));
            },
            [&](int happened) { return mysql_send_query_cont(&failed, mysql, happened); });
        return 0;
    });
    if (failed != 0)
        raise(mysql, channel);
    m_answersDue.push_back({channel, tag});
}

Connection::Answer Connection::readAnswer()
{
    if (m_answersDue.empty())
        throw Error("No answer is due on the connection");
    const std::string channel = std::move(m_answersDue.front().channel);
    Answer answer;
    answer.tag = m_answersDue.front().tag;
    m_answersDue.pop_front();
    MYSQL* mysql = m_mysql.get();
    if (!mysql) {
        answer.error = DbError("Lost connection to server during query", DbError::serverLost, channel);
        return answer;
    }
    my_bool readFailed = 0;
    whileBusy([&] {
        drive(
            mysql, m_unkillable ? Waiting::Commit : Waiting::Statement,
            [&] { return mysql_read_query_result_start(&readFailed, mysql); },
            [&](int happened) { return mysql_read_query_result_cont(&readFailed, mysql, happened); });
        return 0;
    });
    const bool failed = readFailed != 0;
    const std::optional<std::int64_t> rows = failed ? std::nullopt : answerRows(mysql);
    if (rows)
        answer.rows = *rows;
    else
        answer.error = lastError(mysql, channel);
    return answer;
}

void Connection::dropAnswers() noexcept
{
    while (!m_answersDue.empty())
        readAnswer();
}

std::optional<std::int64_t> Connection::answerRows(MYSQL* mysql)
{
    if (mysql_field_count(mysql) == 0) {
        const my_ulonglong affected = mysql_affected_rows(mysql);
        return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
    }
    // Not an update after all: the rows are drained so that the connection stays usable.
    MYSQL_RES* stored = nullptr;
    whileBusy([&] {
        drive(
            mysql, Waiting::Rows, [&] { return mysql_store_result_start(&stored, mysql); },
            [&](int happened) { return mysql_store_result_cont(&stored, mysql, happened); });
        return 0;
    });
    const Result rows(stored);
    if (!rows)
        return std::nullopt;
    return static_cast<std::int64_t>(mysql_num_rows(rows.get()));
}

std::unique_ptr<Connection> Connection::sibling() const
{
    auto other = std::make_unique<Connection>(m_codeSet);
    other->m_params = m_params;
    other->m_activity = m_activity;
    other->m_waitHandler = m_waitHandler;
    other->m_stopGroup = m_stopGroup;
    m_stopGroup->members.push_back(other.get());
    other->open();
    return other;
}

bool Connection::sendsUnicode() const
{
    return m_charset && !m_charset->binary;
}

std::string Connection::asResult(const std::string& text) const
{
    if (!sendsUnicode())
        return text;
    return m_charset->toResult->convert(text).text;
}

std::string Connection::toServer(const std::string& statement) const
{
    if (!m_charset || m_charset->binary)
        return statement;
    return m_charset->toServer->convert(statement).text;
}

Converted Connection::fromServer(std::string_view value) const
{
    if (!m_charset || m_charset->binary)
        return Converted{std::string(value), true};
    Converted converted = m_charset->fromServer->convert(value);
    // A value a statement cannot carry exactly counts as inexact too: written back or used as a key,
    // the server would receive "?" in place of what it does not hold.
    if (converted.exact && !isAscii(value)) {
        if (m_charset->bmpOnly)
            converted.exact = !hasSupplementaryCharacter(value);
        else if (m_charset->carries)
            converted.exact = m_charset->carries->convert(value).exact;
    }
    return converted;
}

} // namespace tess
