#pragma once

#include "db/Connection.h"
#include "text/TextConverter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;

// One column's value in the current row of a channel.
class Field {
public:
    // NULL reads as ""; a CHAR column comes without trailing blanks; converted to the code page.
    std::string asString() const { return read().text; }
    // Like asString, and says whether the conversion kept every character.
    Converted read() const;
    // A numeric column's value (0 for NULL), or a text column read as a whole decimal number.
    std::int32_t asInteger() const;
    bool isNull() const { return m_data == nullptr; }
    bool isNumeric() const;
    // The value as the server sent it: utf8mb4, except binary columns and a binary connection,
    // which give the stored bytes; a CHAR column without trailing blanks.
    std::string_view bytes() const;
    // A condition that holds exactly for a row whose `column` holds this value byte for byte (letter
    // case and trailing blanks count). Written with a hex literal, so neither the connection's
    // character set nor sql_mode changes what it means. `column` goes into the statement as given.
    std::string sameValueCondition(std::string_view column) const
    {
        return valueCondition(column, isNull() ? std::nullopt : std::optional(bytes()));
    }
    // `column` (of this field's column, as the statement names it) as the bytes it arrives as: what
    // sameValueCondition compares with a hex literal.
    std::string arrivingBytes(std::string_view column) const;
    // The same for another value of this column (nothing for NULL), as its values arrive (see bytes()).
    std::string valueCondition(std::string_view column, std::optional<std::string_view> bytes) const;
    // The value as a literal that means exactly it whatever the connection's character set.
    std::string exactLiteral() const { return literalFor(bytes()); }
    std::string literalFor(std::string_view bytes) const;

    // Whether the value arrives converted to utf8mb4 (a text column on a connection that converts).
    bool arrivesAsUnicode() const;

private:
    friend class Channel;
    Field(const Channel& channel, unsigned index, const char* data, unsigned long length)
        : m_channel(channel), m_index(index), m_data(data), m_length(length)
    {
    }
    const Channel& m_channel;
    unsigned m_index;
    const char* m_data;
    unsigned long m_length;
};

// A statement channel (Q1..Q4): one statement text and at most one stored result.
class Channel {
public:
    Channel(Connection& connection, std::string name);
    ~Channel();
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    // SQL.Clear then SQL.Add: the text becomes the one line; an open result is closed.
    void setSql(std::string text);
    const std::string& sql() const { return m_sql; }
    Connection& connection() const { return m_connection; }
    void open();
    void execSql();
    // Sends the statement without waiting for its answer, which comes back with `tag` (see
    // Connection::sendWithoutWaiting).
    void sendWithoutWaiting(std::uint64_t tag = 0);
    const std::string& name() const { return m_name; }
    // Rows of the open result, or rows matched by the last update.
    std::int64_t rowsAffected() const { return m_rowsAffected; }
    // Of the rows the last update matched, those it changed.
    std::int64_t rowsChanged() const { return m_rowsChanged; }
    bool eof() const { return !m_hasRow; }
    void next();
    void close();
    bool isOpen() const { return m_rows.has_value(); }
    Field fieldByName(std::string_view name) const;
    // The columns of the open result, by position, with their names as the server gives them.
    unsigned fieldCount() const { return static_cast<unsigned>(m_columnNames.size()); }
    Field field(unsigned index) const;
    const std::string& columnName(unsigned index) const { return m_columnNames[index]; }

private:
    friend class Field;

    Connection& m_connection;
    std::string m_name;
    std::string m_sql;
    std::optional<RowSpool> m_rows;
    bool m_hasRow = false;
    std::vector<std::string> m_columnNames;
    std::vector<std::string> m_fieldNames; // lower-cased, for lookup by name
    std::vector<int> m_fieldKinds;         // see Channel.cpp
    std::int64_t m_rowsAffected = 0;
    std::int64_t m_rowsChanged = 0;
};

} // namespace tess
