#include "run/UndoConflict.h"

#include "change/journal/TableColumns.h"
#include "change/journal/UndoStatement.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "text/Ascii.h"
#include "text/TextHelpers.h"

#include <algorithm>
#include <optional>
#include <vector>

namespace tess {

namespace {

using Condition = UndoStatement::Condition;

std::optional<std::string_view> expectedValue(const Condition& guard)
{
    return guard.compare == UndoStatement::Compare::IsNull ? std::nullopt
                                                           : std::optional<std::string_view>(guard.bytes);
}

std::string shownValue(std::optional<std::string_view> value)
{
    return value ? "\"" + printableText(*value) + "\"" : std::string("NULL");
}

// A key value in the row's name: bare, unless it is empty or holds a blank or a quote.
std::string shownKey(const Condition* guard)
{
    if (!guard || guard->compare == UndoStatement::Compare::IsNull)
        return "NULL";
    const std::string text = printableText(guard->bytes);
    return text.empty() || text.find_first_of(" \"") != std::string::npos ? "\"" + text + "\"" : text;
}

bool plainName(std::string_view name)
{
    return !name.empty() && std::ranges::all_of(name, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
    });
}

// A condition on a key column that the server answers through an index on it: the column compared in
// its own collation (numbers and bytes as they are) with the value the statement holds. It also holds
// for rows whose value differs in letter case or trailing blanks, which the caller leaves out.
std::string keyLookup(const Condition& guard, const TableColumns& table)
{
    const std::string name = quotedName(guard.column);
    if (guard.compare == UndoStatement::Compare::IsNull)
        return name + " IS NULL";
    const std::string literal =
        (guard.compare == UndoStatement::Compare::ConvertedText ? "_utf8mb4 " : "_binary ") + HexLiteral(guard.bytes);
    const TableColumns::Text* text = table.textOf(guard.column);
    if (!text)
        return name + " = " + literal;
    if (!plainName(text->charset) || !plainName(text->collation))
        return UndoStatement::conditionText(guard);
    // A character the column's set lacks becomes "?": it finds more rows, never fewer.
    return name + " = CONVERT(" + literal + " USING " + text->charset + ") COLLATE " + text->collation;
}

std::optional<std::string_view> valueOf(const Field& field)
{
    return field.isNull() ? std::nullopt : std::optional<std::string_view>(field.bytes());
}

// What the rows of the statement's key values hold where the statement expects otherwise: the first
// column that differs, of the row that differs in the fewest; "" when no row has those key values.
RowLeftAsItIs whatWasFound(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys,
                           const TableColumns& table)
{
    std::vector<Condition> guards;
    for (const Condition& c : statement.where)
        if (c.compare != UndoStatement::Compare::Equal)
            guards.push_back(c);
    std::vector<bool> isKey(guards.size(), false);
    std::string select, byKey;
    for (std::size_t i = 0; i < guards.size(); ++i) {
        select += (select.empty() ? "" : ", ") + UndoStatement::comparedValue(guards[i]);
        isKey[i] = std::any_of(keys.begin(), keys.end(),
                               [&](std::string_view key) { return equalsIgnoringCase(key, guards[i].column); });
        if (isKey[i])
            byKey += (byKey.empty() ? "" : " AND ") + keyLookup(guards[i], table);
    }
    if (byKey.empty())
        return {"matched no row", false};
    with.setSql("SELECT " + select + " FROM " + quotedName(statement.table) + " WHERE " + byKey + " LIMIT 100");
    with.open();
    std::optional<std::string> nearest;
    bool asBefore = false;
    std::size_t fewest = guards.size() + 1;
    for (; !with.eof(); with.next()) {
        std::size_t differing = 0;
        std::string first;
        bool ofTheKey = true;   // its key values are the statement's, byte for byte
        bool heldBefore = true; // it holds what the statement puts back
        for (unsigned i = 0; i < guards.size() && ofTheKey; ++i) {
            const std::optional<std::string_view> found = valueOf(with.field(i));
            const std::optional<std::string_view> expected = expectedValue(guards[i]);
            if (equalsIgnoringCase(guards[i].column, statement.column)) {
                heldBefore = heldBefore && found.has_value() == statement.value.has_value() &&
                             (!found || *found == *statement.value);
            } else {
                heldBefore = heldBefore && found == expected;
            }
            if (found == expected)
                continue;
            ofTheKey = !isKey[i];
            if (differing++ == 0)
                first = guards[i].column + " is " + shownValue(found) + ", expected " + shownValue(expected);
        }
        if (!ofTheKey)
            continue;
        asBefore = asBefore || heldBefore;
        if (differing < fewest) {
            fewest = differing;
            // It holds all the statement expects: another writer changed it so after the statement ran.
            nearest = differing > 0 ? first : "matched no row";
        }
    }
    with.close();
    return {nearest.value_or(""), asBefore};
}

} // namespace

RowLeftAsItIs rowLeftAsItIs(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys,
                            const TableColumns& table, std::int64_t rowsMatching)
{
    std::string line = printableText(statement.table);
    for (const std::string_view key : keys)
        line += " " + shownKey(statement.guardOn(key));
    if (rowsMatching > 1)
        return {line + ": " + std::to_string(rowsMatching) + " rows match: left as they are", false};
    RowLeftAsItIs found = whatWasFound(with, statement, keys, table);
    found.line =
        line + ": " + (found.line.empty() ? std::string("not found (deleted?)") : found.line) + ": left as it is";
    return found;
}

} // namespace tess
