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

TableColumns readTableColumns(Channel& with, std::string_view table)
{
    with.setSql("SELECT COLUMN_NAME, EXTRA LIKE '%on update%' OR EXTRA LIKE '%generated%' FROM "
                "information_schema.COLUMNS WHERE TABLE_SCHEMA = DATABASE() AND LOWER(TABLE_NAME) = LOWER(" +
                QuoteString(table) + ") ORDER BY ORDINAL_POSITION");
    with.open();
    TableColumns columns;
    for (; !with.eof(); with.next()) {
        std::string name(with.field(0).bytes());
        if (with.field(1).asInteger() != 0)
            columns.setByServer.push_back(name);
        columns.all.push_back(std::move(name));
    }
    with.close();
    return columns;
}

} // namespace tess
