/*
 * Builds the undo UPDATE for a row read from the server, writes it as text and reads that text
 * back. forRow fills the struct; text writes it, going through address and conditionText to
 * comparedValue; parse consumes the same pieces in the same order with Reader. Writer and reader
 * must agree to the last blank and letter case, so a change to one needs its match in the other.
 */
#include "change/journal/UndoStatement.h"

#include "change/journal/TableColumns.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>

namespace tess {

namespace {

// A small reader of the statement form; each step consumes what it expects.
class Reader {
public:
    explicit Reader(std::string_view text) : m_text(text) {}

    // Consumes the text only on a match, so after a false the caller can try another form at the
    // same place.
    bool literal(std::string_view expected)
    {
        if (!m_text.starts_with(expected))
            return false;
        m_text.remove_prefix(expected.size());
        return true;
    }
    // `name`, with `` for a backtick inside it.
    std::optional<std::string> name()
    {
        if (!literal("`"))
            return std::nullopt;
        std::string value;
        while (!m_text.empty()) {
            // The doubled backtick has to be tried before the single one: `a``b` reads as a`b,
            // where the other order would end the name after a.
            if (literal("``")) {
                value += '`';
                continue;
            }
            if (literal("`"))
                return value;
            value += m_text.front();
            m_text.remove_prefix(1);
        }
        // The text ran out before a closing backtick.
        return std::nullopt;
    }
    // X'...' with an even number of upper-case hex digits.
    std::optional<std::string> hex()
    {
        // X'' gives an empty string, not nullopt, which keeps an empty value apart from a failed
        // read. X'4A6F' has 4 digits and gives 2 bytes: 4 * 16 + 10 = 74 (J) and 6 * 16 + 15 = 111
        // (o).
        if (!literal("X'"))
            return std::nullopt;
        std::size_t digits = 0;
        while (digits < m_text.size() && hexDigit(m_text[digits]) >= 0)
            ++digits;
        if (digits % 2 != 0)
            return std::nullopt;
        std::string bytes;
        bytes.reserve(digits / 2);
        for (std::size_t i = 0; i < digits; i += 2)
            bytes += static_cast<char>(hexDigit(m_text[i]) * 16 + hexDigit(m_text[i + 1]));
        m_text.remove_prefix(digits);
        if (!literal("'"))
            return std::nullopt;
        return bytes;
    }
    std::optional<UndoStatement::Condition> condition()
    {
        UndoStatement::Condition c;
        std::optional<std::string> name;
        std::optional<std::string> bytes;
        // The longer opening comes first: "CAST(" also begins this form, and once consumed it
        // would leave "CONVERT(" where a name is expected.
        if (literal("CAST(CONVERT(")) {
            c.compare = UndoStatement::Compare::ConvertedText;
            if ((name = this->name()) && literal(" USING utf8mb4) AS BINARY) = "))
                bytes = hex();
        } else if (literal("CAST(")) {
            c.compare = UndoStatement::Compare::Bytes;
            if ((name = this->name()) && literal(" AS BINARY) = "))
                bytes = hex();
        } else if ((name = this->name())) {
            if (literal(" IS NULL")) {
                c.compare = UndoStatement::Compare::IsNull;
                // Nothing to compare, but a present value tells the check below that the condition
                // was read whole.
                bytes = std::string();
            } else if (literal(" = _utf8mb4 ")) {
                c.compare = UndoStatement::Compare::Equal;
                bytes = hex();
            }
        }
        // The bytes are set only after a name was read, so this one test covers both values used
        // below.
        if (!bytes)
            return std::nullopt;
        c.column = *name;
        c.bytes = *bytes;
        return c;
    }
    bool atEnd() const { return m_text.empty(); }

private:
    static int hexDigit(char c) { return hexDigitValue(c); }
    std::string_view m_text;
};

// Whether a text value can be compared in its column's collation to find the row through an index:
// its characters are the same in every character set and equal only to themselves in every collation
// that keeps them apart at all.
bool indexable(std::string_view value)
{
    // The test is on bytes: "A-1" passes, while an accented letter fails because its UTF-8 bytes
    // lie outside these ranges. An empty value or one over 64 bytes gets no lookup, just its exact
    // condition.
    return !value.empty() && value.size() <= 64 && std::ranges::all_of(value, [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == ' ' || c == '-' ||
               c == '_' || c == '.';
    });
}

bool equalsAnyIgnoringCase(const std::vector<std::string>& names, std::string_view name)
{
    return std::any_of(names.begin(), names.end(), [&](const std::string& n) { return equalsIgnoringCase(n, name); });
}

} // namespace

std::string UndoStatement::comparedValue(const Condition& c)
{
    const std::string name = quotedName(c.column);
    switch (c.compare) {
    case Compare::ConvertedText: return "CAST(CONVERT(" + name + " USING utf8mb4) AS BINARY)";
    case Compare::Bytes: return "CAST(" + name + " AS BINARY)";
    case Compare::Equal:
    case Compare::IsNull: break;
    }
    return name;
}

// For column n, compared as Bytes with the value "5", this gives CAST(`n` AS BINARY) = X'35'.
std::string UndoStatement::conditionText(const Condition& c)
{
    switch (c.compare) {
    case Compare::ConvertedText:
    case Compare::Bytes: return comparedValue(c) + " = " + HexLiteral(c.bytes);
    case Compare::Equal: return comparedValue(c) + " = _utf8mb4 " + HexLiteral(c.bytes);
    case Compare::IsNull: break;
    }
    return comparedValue(c) + " IS NULL";
}

std::string UndoStatement::address() const
{
    std::string text;
    for (const Condition& c : where)
        text += (text.empty() ? "" : " AND ") + conditionText(c);
    return text;
}

const UndoStatement::Condition* UndoStatement::guardOn(std::string_view name) const
{
    // Equal is passed over because a collation may match values whose bytes differ, so it doesn't
    // pin the value down. The pointer returned leads into the where vector and lasts only until
    // that changes.
    const auto guard = std::find_if(where.begin(), where.end(), [&](const Condition& c) {
        return c.compare != Compare::Equal && equalsIgnoringCase(c.column, name);
    });
    return guard == where.end() ? nullptr : &*guard;
}

std::optional<std::string> UndoStatement::unguardedColumn(const TableColumns& columns) const
{
    for (const std::string& name : columns.all)
        if (!columns.isSetByServer(name) && !guardOn(name))
            return name;
    return std::nullopt;
}

std::string UndoStatement::text() const
{
    std::string text = "UPDATE " + quotedName(table) + " SET " + quotedName(column) + " = ";
    // What counts is whether a value is present: an empty string is still written as a literal,
    // not as NULL.
    text += value ? (valueIsText ? "_utf8mb4 " : "_binary ") + HexLiteral(*value) : std::string("NULL");
    return text + " WHERE " + address() + " LIMIT 1;";
}

std::optional<UndoStatement> UndoStatement::parse(std::string_view line)
{
    Reader r(line);
    UndoStatement s;
    std::optional<std::string> table, column;
    if (!r.literal("UPDATE ") || !(table = r.name()) || !r.literal(" SET ") || !(column = r.name()) ||
        !r.literal(" = "))
        return std::nullopt;
    s.table = *table;
    s.column = *column;
    if (!r.literal("NULL")) {
        // The introducer read here doubles as the flag. For NULL both fields keep their defaults,
        // as in forRow, so the two structs compare equal.
        s.valueIsText = r.literal("_utf8mb4 ");
        if (!s.valueIsText && !r.literal("_binary "))
            return std::nullopt;
        if (!(s.value = r.hex()))
            return std::nullopt;
    }
    if (!r.literal(" WHERE "))
        return std::nullopt;
    // At least one condition is required, so a statement without an address is refused.
    do {
        const auto c = r.condition();
        if (!c)
            return std::nullopt;
        s.where.push_back(*c);
    } while (r.literal(" AND "));
    // Anything after the semicolon, even a line end, makes the parse fail.
    if (!r.literal(" LIMIT 1;") || !r.atEnd())
        return std::nullopt;
    return s;
}

UndoStatement UndoStatement::forRow(const Channel& read, std::string_view table, std::string_view column,
                                    std::optional<std::string_view> after, const std::vector<std::string>& leftOut)
{
    UndoStatement s;
    s.table = std::string(table);
    std::vector<Condition> lookups; // written first, where the server looks for an index
    bool found = false;
    for (unsigned i = 0; i < read.fieldCount(); ++i) {
        const Field field = read.field(i);
        const std::string& name = read.columnName(i);
        const Compare compare = field.arrivesAsUnicode() ? Compare::ConvertedText : Compare::Bytes;
        if (!equalsIgnoringCase(name, column)) {
            // Checked for the other columns only: the changed column keeps its condition even when
            // it is listed in leftOut.
            if (equalsAnyIgnoringCase(leftOut, name))
                continue;
            s.where.push_back(field.isNull() ? Condition{name, Compare::IsNull, {}}
                                             : Condition{name, compare, std::string(field.bytes())});
            if (compare == Compare::ConvertedText && !field.isNull() && indexable(field.bytes()))
                lookups.push_back({name, Compare::Equal, std::string(field.bytes())});
            continue;
        }
        found = true;
        // The name is taken as the result spells it, which may differ in case from the argument.
        s.column = name;
        if (!field.isNull()) {
            s.value = std::string(field.bytes());
            s.valueIsText = field.arrivesAsUnicode();
        }
        // The row read still holds the old value, which goes into SET, while the address needs the
        // new one. With c going from "old" to "new", the statement sets c to "old" where c is
        // "new". No index lookup is added for this column.
        s.where.push_back(after ? Condition{name, compare, std::string(*after)} : Condition{name, Compare::IsNull, {}});
    }
    if (!found)
        throw Error("The undo journal needs the column " + std::string(column) + " of " + std::string(table) +
                    ", which the rows read do not have");
    s.where.insert(s.where.begin(), lookups.begin(), lookups.end());
    return s;
}

} // namespace tess
