/*
 * Runs one statement at a time over a connection that other channels can share, and hands out the
 * current row's values. open() fetches the whole result into a spool and stands on its first row;
 * next() walks it until eof(). A Field refers back to its channel for the column's kind and the
 * conversion, so it must be used before the channel closes, which setting, opening, executing or
 * sending a statement also brings about.
 */
#include "db/Channel.h"

#include "db/StopRequest.h"

#include "db/Connection.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <mysql.h>

namespace tess {

namespace {

enum FieldKind { Text = 0, FixedText = 1, Numeric = 2, Bytes = 3 };

constexpr unsigned binaryCharsetNumber = 63;

// Numbers are sorted out first because they too arrive under the binary character set number. A
// BINARY column becomes Bytes before the CHAR test sees it, so its trailing bytes stay; ENUM and
// SET, which can share CHAR's type code, are told apart by their flags.
int kindOf(const Connection::Column& column)
{
    const auto type = static_cast<enum_field_types>(column.type);
    if (IS_NUM(type) && type != MYSQL_TYPE_TIMESTAMP)
        return Numeric;
    if (column.charsetNumber == binaryCharsetNumber)
        return Bytes;
    if (type == MYSQL_TYPE_STRING && !(column.flags & (ENUM_FLAG | SET_FLAG)))
        return FixedText;
    return Text;
}

[[noreturn]] void notAnInteger(const std::string& text)
{
    throw Error("'" + text + "' is not a valid integer value");
}

// A whole decimal number with an optional sign, nothing else, within 32 bits.
std::int32_t parseWholeNumber(const std::string& text)
{
    const auto value = wholeNumber(text, 10);
    if (!value || *value < INT32_MIN || *value > INT32_MAX)
        notAnInteger(text);
    return static_cast<std::int32_t>(*value);
}

} // namespace

Channel::Channel(Connection& connection, std::string name) : m_connection(connection), m_name(std::move(name))
{
    // Connection::close(), which also runs when a connection is found lost, closes the attached
    // channels; the destructor therefore detaches, and the connection must outlive the channel.
    m_connection.attach(this);
}

Channel::~Channel()
{
    m_connection.detach(this);
}

void Channel::setSql(std::string text)
{
    close();
    m_sql = std::move(text);
}

// The row counts stay, so they can still be read once the result is gone.
void Channel::close()
{
    m_rows.reset();
    m_hasRow = false;
    m_columnNames.clear();
    m_fieldNames.clear();
    m_fieldKinds.clear();
}

namespace {

// A statement the server ended because a stop was asked for ends the run as that stop.
template <class Call> auto stopAware(Call call)
{
    try {
        return call();
    } catch (const DbError& e) {
        if (e.endedForStop())
            throwIfStopRequested();
        // Reached when the error has another cause or the stop is no longer asked for.
        throw;
    }
}

} // namespace

void Channel::open()
{
    close();
    Connection::Rows rows = stopAware([&] { return m_connection.query(m_sql, m_name); });
    m_columnNames.reserve(rows.columns.size());
    m_fieldNames.reserve(rows.columns.size());
    m_fieldKinds.reserve(rows.columns.size());
    for (const Connection::Column& column : rows.columns) {
        m_columnNames.push_back(column.name);
        m_fieldNames.push_back(asciiLower(column.name));
        m_fieldKinds.push_back(kindOf(column));
    }
    m_rowsAffected = rows.spool.rows();
    m_rows.emplace(std::move(rows.spool));
    // The spool starts before its first row; an empty result leaves eof() true from the start.
    next();
}

void Channel::sendWithoutWaiting(std::uint64_t tag)
{
    close();
    m_connection.sendWithoutWaiting(m_sql, m_name, tag);
}

void Channel::execSql()
{
    close();
    m_rowsAffected = stopAware([&] { return m_connection.execute(m_sql, m_name); });
    // Read at once, since the next execute on the shared connection overwrites it: an UPDATE
    // answered with "Rows matched: 3  Changed: 2" gives 3 affected and 2 changed.
    m_rowsChanged = m_connection.changedByLast();
}

void Channel::next()
{
    if (m_rows)
        m_hasRow = m_rows->next();
}

Field Channel::field(unsigned index) const
{
    if (!m_hasRow)
        throw Error(m_name + ": there is no current row to read field '" + m_columnNames.at(index) + "' from");
    return Field(*this, index, m_rows->data(index), m_rows->length(index));
}

Field Channel::fieldByName(std::string_view name) const
{
    const std::string wanted = asciiLower(name);
    // The name is sought before the row is checked, so a wrong name is reported as such even on an
    // empty result; of two columns with one name the first wins.
    for (unsigned i = 0; i < m_fieldNames.size(); ++i)
        if (m_fieldNames[i] == wanted) {
            if (!m_hasRow)
                throw Error(m_name + ": there is no current row to read field '" + std::string(name) + "' from");
            return Field(*this, i, m_rows->data(i), m_rows->length(i));
        }
    throw Error(m_name + ": Field '" + std::string(name) + "' not found");
}

std::string_view Field::bytes() const
{
    if (!m_data)
        return {};
    std::string_view raw(m_data, m_length);
    // A CHAR value "AB  " gives "AB", whereas a VARCHAR keeps its blanks.
    if (m_channel.m_fieldKinds[m_index] == FixedText)
        while (!raw.empty() && raw.back() == ' ')
            raw.remove_suffix(1);
    return raw;
}

bool Field::isNumeric() const
{
    return m_channel.m_fieldKinds[m_index] == Numeric;
}

bool Field::arrivesAsUnicode() const
{
    const int kind = m_channel.m_fieldKinds[m_index];
    return (kind == Text || kind == FixedText) && m_channel.m_connection.sendsUnicode();
}

Converted Field::read() const
{
    if (!m_data)
        return {};
    switch (m_channel.m_fieldKinds[m_index]) {
    case Numeric:
    case Bytes: return Converted{std::string(bytes()), true};
    default: return m_channel.m_connection.fromServer(bytes());
    }
}

std::string Field::valueCondition(std::string_view column, std::optional<std::string_view> bytes) const
{
    // An equality with NULL is never true in SQL, so NULL needs a test of its own.
    if (!bytes)
        return std::string(column) + " IS NULL";
    return arrivingBytes(column) + " = " + HexLiteral(*bytes);
}

std::string Field::arrivingBytes(std::string_view column) const
{
    // The server converts the column to utf8mb4 for its results; the same conversion here compares
    // exactly the bytes that arrived.
    const std::string value =
        arrivesAsUnicode() ? "CONVERT(" + std::string(column) + " USING utf8mb4)" : std::string(column);
    return "CAST(" + value + " AS BINARY)";
}

std::string Field::literalFor(std::string_view bytes) const
{
    return (arrivesAsUnicode() ? "_utf8mb4 " : "_binary ") + HexLiteral(bytes);
}

std::int32_t Field::asInteger() const
{
    if (m_channel.m_fieldKinds[m_index] != Numeric)
        return parseWholeNumber(asString());
    if (!m_data)
        return 0;
    const std::string text(m_data, m_length);
    if (text.find_first_of(".eE") == std::string::npos)
        return parseWholeNumber(text);
    // A value with a fraction or exponent is rounded to the nearest whole number, halves away from
    // zero: "2.5" gives 3 and "-2.5" gives -3.
    const double value = std::strtod(text.c_str(), nullptr);
    if (!(value >= INT32_MIN - 0.5 && value < INT32_MAX + 0.5))
        notAnInteger(text);
    return static_cast<std::int32_t>(std::lround(value));
}

} // namespace tess
