#include "run/UndoConflict.h"

#include "change/journal/UndoStatement.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "text/TextHelpers.h"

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

// What the rows of the statement's key values hold where the statement expects otherwise: the first
// column that differs, of the row that differs in the fewest; "" when no row has those key values.
std::string whatWasFound(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys)
{
    std::vector<Condition> guards;
    for (const Condition& c : statement.where)
        if (c.compare != UndoStatement::Compare::Equal)
            guards.push_back(c);
    std::string select, byKey;
    for (const Condition& guard : guards)
        select += (select.empty() ? "" : ", ") + UndoStatement::comparedValue(guard);
    for (const std::string_view key : keys)
        if (const Condition* guard = statement.guardOn(key))
            byKey += (byKey.empty() ? "" : " AND ") + UndoStatement::conditionText(*guard);
    if (byKey.empty())
        return "matched no row";
    with.setSql("SELECT " + select + " FROM " + quotedName(statement.table) + " WHERE " + byKey + " LIMIT 100");
    with.open();
    std::optional<std::string> nearest;
    std::size_t fewest = guards.size() + 1;
    for (; !with.eof(); with.next()) {
        std::size_t differing = 0;
        std::string first;
        for (unsigned i = 0; i < guards.size(); ++i) {
            const Field field = with.field(i);
            const std::optional<std::string_view> found =
                field.isNull() ? std::nullopt : std::optional<std::string_view>(field.bytes());
            const std::optional<std::string_view> expected = expectedValue(guards[i]);
            if (found == expected)
                continue;
            if (differing++ == 0)
                first = guards[i].column + " is " + shownValue(found) + ", expected " + shownValue(expected);
        }
        if (differing < fewest) {
            fewest = differing;
            // It holds all the statement expects: another writer changed it so after the statement ran.
            nearest = differing > 0 ? first : "matched no row";
        }
    }
    with.close();
    return nearest.value_or("");
}

} // namespace

std::string rowLeftAsItIs(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys,
                          std::int64_t rowsMatching)
{
    std::string line = printableText(statement.table);
    for (const std::string_view key : keys)
        line += " " + shownKey(statement.guardOn(key));
    if (rowsMatching > 1)
        return line + ": " + std::to_string(rowsMatching) + " rows match: left as they are";
    const std::string found = whatWasFound(with, statement, keys);
    return line + ": " + (found.empty() ? std::string("not found (deleted?)") : found) + ": left as it is";
}

} // namespace tess
