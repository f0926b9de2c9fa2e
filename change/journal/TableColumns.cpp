/*
 * Loads a table's column list from information_schema in one query and answers lookups on it by
 * case-insensitive linear search; `all` and `text` grow together, one entry per row, so an index
 * into one fits the other.
 */
#include "change/journal/TableColumns.h"

#include "db/Channel.h"
#include "text/Ascii.h"
#include "text/TextHelpers.h"

#include <algorithm>

namespace tess {

bool TableColumns::isSetByServer(std::string_view column) const
{
    return std::any_of(setByServer.begin(), setByServer.end(),
                       [&](const std::string& name) { return equalsIgnoringCase(name, column); });
}

const TableColumns::Text* TableColumns::textOf(std::string_view column) const
{
    for (std::size_t i = 0; i < all.size() && i < text.size(); ++i)
        if (equalsIgnoringCase(all[i], column))
            return text[i].collation.empty() ? nullptr : &text[i];
    return nullptr;
}

TableColumns readTableColumns(Channel& with, std::string_view table)
{
    // DATABASE() is NULL when no schema is selected, so the query then matches no row and the
    // result stays empty.
    with.setSql("SELECT COLUMN_NAME, EXTRA LIKE '%on update%' OR EXTRA LIKE '%generated%', CHARACTER_SET_NAME, "
                "COLLATION_NAME FROM "
                "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = LOWER(" +
                QuoteString(table) + ") ORDER BY ORDINAL_POSITION");
    with.open();
    TableColumns columns;
    for (; !with.eof(); with.next()) {
        std::string name(with.field(0).bytes());
        if (with.field(1).asInteger() != 0)
            columns.setByServer.push_back(name);
        // Moves `name` away, so the copy into setByServer has to come first.
        columns.all.push_back(std::move(name));
        const Field charset = with.field(2), collation = with.field(3);
        // An INT column has NULL here and gets an empty Text, which keeps the indexes aligned and
        // which textOf reports as null.
        columns.text.push_back(charset.isNull() || collation.isNull()
                                   ? TableColumns::Text{}
                                   : TableColumns::Text{std::string(charset.bytes()), std::string(collation.bytes())});
    }
    with.close();
    return columns;
}

} // namespace tess
