#include "db/Connection.h"

#include "db/BusyScope.h"
#include "db/Channel.h"
#include "db/Charsets.h"
#include "text/Ascii.h"
#include "text/Error.h"

#include <algorithm>
#include <climits>
#include <errmsg.h>
#include <malloc.h>
#include <mysql.h>

namespace tess {

namespace {

// A whole number from the parameter list within [0, max]; a text that is no number counts as 0.
std::optional<unsigned> boundedNumber(const IniParams& params, const char* name, long long max)
{
    const auto text = params.value(name);
    if (!text)
        return std::nullopt;
    const long long value = IniParams::number(*text);
    if (value < 0 || value > max)
        throw Error(std::string(name) + " \"" + *text + "\" is out of range: use a whole number from 0 to " +
                    std::to_string(max));
    return static_cast<unsigned>(value);
}

} // namespace

void Connection::MysqlCloser::operator()(MYSQL* mysql) const
{
    mysql_close(mysql);
}

struct Connection::Charset {
    bool binary = false;                       // bytes pass both ways unchanged
    std::unique_ptr<TextConverter> toServer;   // code page to the statements' set
    std::unique_ptr<TextConverter> fromServer; // results (utf8mb4) to the code page
    std::unique_ptr<TextConverter> toResult;   // the code page to utf8mb4
    std::unique_ptr<TextConverter> carries;    // results to the statements' set, where it is narrower
    bool bmpOnly = false;                      // the statements' set is utf8mb3: nothing beyond U+FFFF
};

Connection::Connection(std::string codeSet) : m_codeSet(std::move(codeSet)) {}

Connection::~Connection()
{
    close();
}

void Connection::detach(Channel* channel)
{
    std::erase(m_channels, channel);
}

static_assert(DbError::serverGone == CR_SERVER_GONE_ERROR && DbError::serverLost == CR_SERVER_LOST);

namespace {

DbError lastError(MYSQL* mysql, const std::string& channel)
{
    const std::string message = mysql_error(mysql);
    const unsigned code = mysql_errno(mysql);
    return DbError(message.empty() ? "MySQL client error " + std::to_string(code) : message, code, channel);
}

} // namespace

void Connection::raise(MYSQL* mysql, const std::string& channel)
{
    DbError error = lastError(mysql, channel);
    // A dropped connection is not re-established here; the next statement connects anew.
    if (mysql == m_mysql.get() && error.connectionLost())
        close();
    throw error;
}

void Connection::sendWithoutWaiting(const std::string& statement, const std::string& channel, AnswerHandlers handlers)
{
    checkStop();
    MYSQL* mysql = handle();
    const std::string text = toServer(statement);
    int failed = 0;
    {
        const BusyScope scope(*this);
        failed = mysql_send_query(mysql, text.data(), static_cast<unsigned long>(text.size()));
    }
    if (failed) {
        // The statements already sent have not been answered either: the run failed at the oldest.
        if (!m_answersDue.empty()) {
            AnswerDue oldest = std::move(m_answersDue.front());
            m_answersDue.pop_front();
            failAnswer(mysql, oldest.channel, std::move(oldest.handlers));
        }
        raise(mysql, channel);
    }
    m_answersDue.push_back({channel, std::move(handlers)});
}

void Connection::readAnswers(std::size_t keep)
{
    while (m_answersDue.size() > keep) {
        AnswerDue due = std::move(m_answersDue.front());
        m_answersDue.pop_front();
        MYSQL* mysql = m_mysql.get();
        int failed = 0;
        {
            const BusyScope scope(*this);
            failed = mysql_read_query_result(mysql);
        }
        const std::optional<std::int64_t> matched = failed ? std::nullopt : answerRows(mysql);
        if (!matched)
            failAnswer(mysql, due.channel, std::move(due.handlers));
        if (due.handlers.answered)
            due.handlers.answered(*matched);
    }
}

std::optional<std::int64_t> Connection::answerRows(MYSQL* mysql)
{
    if (mysql_field_count(mysql) == 0) {
        const my_ulonglong affected = mysql_affected_rows(mysql);
        return affected == static_cast<my_ulonglong>(-1) ? 0 : static_cast<std::int64_t>(affected);
    }
    // Not an update after all: the rows are drained so that the connection stays usable.
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> rows(mysql_store_result(mysql), &mysql_free_result);
    if (!rows)
        return std::nullopt;
    return static_cast<std::int64_t>(mysql_num_rows(rows.get()));
}

void Connection::failAnswer(MYSQL* mysql, const std::string& channel, AnswerHandlers handlers)
{
    DbError error = lastError(mysql, channel);
    if (error.connectionLost())
        close();
    if (handlers.failed)
        handlers.failed();
    dropAnswers();
    throw error;
}

void Connection::settle()
{
    readAnswers();
    if (m_beforeNextStatement) {
        const std::function<void()> hook = std::move(m_beforeNextStatement);
        m_beforeNextStatement = nullptr;
        hook();
    }
}

void Connection::dropAnswers() noexcept
{
    while (!m_answersDue.empty()) {
        m_answersDue.pop_front();
        MYSQL* mysql = m_mysql.get();
        if (!mysql)
            break;
        const BusyScope scope(*this);
        if ((mysql_read_query_result(mysql) || !answerRows(mysql)) && lastError(mysql, {}).connectionLost())
            close();
    }
    m_answersDue.clear();
}

void Connection::open()
{
    if (m_mysql)
        return;
    const auto driver = m_params.value("DriverID");
    if (!driver)
        throw Error("The connection has no driver: utility.ini needs the line DriverID=MySQL");
    if (!equalsIgnoringCase(*driver, "MySQL"))
        throw Error("Driver \"" + *driver + "\" is not supported: utility.ini needs the line DriverID=MySQL");
    const auto port = boundedNumber(m_params, "Port", 65535);
    const auto loginTimeout = boundedNumber(m_params, "LoginTimeout", INT_MAX);
    const auto readTimeout = boundedNumber(m_params, "ReadTimeout", INT_MAX);
    const auto writeTimeout = boundedNumber(m_params, "WriteTimeout", INT_MAX);

    MysqlHandle mysql(mysql_init(nullptr));
    if (!mysql)
        throw Error("Out of memory while setting up the MySQL client");
    MYSQL* m = mysql.get();
    if (m_params.yes("Compress", true)) {
        mysql_options(m, MYSQL_OPT_COMPRESS, nullptr);
        // The client library sets up zlib afresh for every packet it compresses (about 256 KiB) and
        // frees it again; by default glibc hands that memory back to the system each time and takes
        // it again for the next statement, which made each per-row update cost ten times its CPU.
        mallopt(M_TRIM_THRESHOLD, 64 << 20);
    }
    if (loginTimeout)
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &*loginTimeout);
    if (readTimeout)
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &*readTimeout);
    if (writeTimeout)
        mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &*writeTimeout);
    const unsigned noLocalInfile = 0;
    mysql_options(m, MYSQL_OPT_LOCAL_INFILE, &noLocalInfile);
    const my_bool noReconnect = 0;
    mysql_options(m, MYSQL_OPT_RECONNECT, &noReconnect);

    unsigned long flags = CLIENT_FOUND_ROWS | CLIENT_LONG_FLAG | CLIENT_INTERACTIVE;
    const auto database = m_params.value("Database");
    if (database)
        flags |= CLIENT_CONNECT_WITH_DB;
    if (m_params.yes("UseSSL", false)) {
        auto param = [this](const char* name) { return m_params.value(name); };
        const auto key = param("SSL_key"), cert = param("SSL_cert"), ca = param("SSL_ca"), capath = param("SSL_capath"),
                   cipher = param("SSL_cipher");
        auto cstr = [](const std::optional<std::string>& v) { return v ? v->c_str() : nullptr; };
        mysql_ssl_set(m, cstr(key), cstr(cert), cstr(ca), cstr(capath), cstr(cipher));
        const my_bool on = 1;
        mysql_options(m, MYSQL_OPT_SSL_ENFORCE, &on);
        if (ca || capath)
            mysql_options(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
        flags |= CLIENT_SSL;
    }
    // Everything comes from utility.ini and nothing from the environment: TCP to the host and port
    // it names (also for "localhost", which would otherwise mean the default Unix socket), port
    // 3306 when it names none (not MYSQL_TCP_PORT), and never the operating-system user's name.
    const std::string server = m_params.value("Server").value_or("localhost");
    const unsigned tcpPort = port && *port != 0 ? *port : 3306;
    const unsigned tcp = MYSQL_PROTOCOL_TCP;
    mysql_options(m, MYSQL_OPT_PROTOCOL, &tcp);
    const std::string user = m_params.userName();
    if (user.empty())
        throw Error("The connection has no user name: utility.ini needs the line User_Name=NAME");
    const std::string password = m_params.value("Password").value_or("");
    {
        BusyScope scope(*this);
        if (!mysql_real_connect(m, server.c_str(), user.c_str(), password.c_str(),
                                database ? database->c_str() : nullptr, tcpPort, nullptr, flags))
            raise(m, {});
    }
    // The client library falls back to plain text when the server offers no TLS; UseSSL must not.
    if ((flags & CLIENT_SSL) && mysql_get_ssl_cipher(m) == nullptr)
        throw Error("The server did not accept an encrypted connection (SSL), which UseSSL asks for");

    auto run = [this, m](const char* statement) {
        BusyScope scope(*this);
        if (mysql_query(m, statement))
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
    m_mysql = std::move(mysql);
}

std::vector<std::string> Connection::selectOne(MYSQL* m, const char* statement)
{
    BusyScope scope(*this);
    if (mysql_query(m, statement))
        raise(m, {});
    std::unique_ptr<MYSQL_RES, decltype(&mysql_free_result)> result(mysql_store_result(m), &mysql_free_result);
    if (!result)
        raise(m, {});
    std::vector<std::string> values;
    if (MYSQL_ROW row = mysql_fetch_row(result.get()))
        for (unsigned i = 0; i < mysql_num_fields(result.get()); ++i)
            values.emplace_back(row[i] ? row[i] : "");
    return values;
}

// The server may ignore the character set a client names at login (skip-character-set-client-
// handshake), so the set is named again with SET NAMES and the session's own answer is what the
// statements are converted for. Results come in utf8mb4, which holds every stored character, so
// that a value the code page or the connection set cannot hold is known as such instead of arriving
// as "?" and being written back.
std::unique_ptr<Connection::Charset> Connection::agreeOnCharacterSets(MYSQL* m)
{
    const std::string wanted = m_params.value("CharacterSet").value_or(mysql_character_set_name(m));
    {
        BusyScope scope(*this);
        if (mysql_set_character_set(m, wanted.c_str()))
            raise(m, {});
    }
    const bool binary = std::string(mysql_character_set_name(m)) == "binary";
    if (!binary) {
        BusyScope scope(*this);
        if (mysql_query(m, "SET character_set_results = utf8mb4"))
            raise(m, {});
    }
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
    // Answers still due never come; changes held back cannot go out on this connection.
    m_answersDue.clear();
    m_beforeNextStatement = nullptr;
    m_mysql.reset();
    m_charset.reset();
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

MYSQL* Connection::handle()
{
    open();
    return m_mysql.get();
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
