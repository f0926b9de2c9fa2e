#include "ops/RowGuard.h"

#include "db/Channel.h"

namespace tess {

std::string rowGuard(const Channel& read, std::initializer_list<std::string_view> columns)
{
    std::string guard;
    for (const std::string_view column : columns) {
        // A number is already compared exactly by the statement's own "= N".
        const Field field = read.fieldByName(column);
        if (field.isNumeric())
            continue;
        std::string quoted = "`";
        quoted.append(column).push_back('`');
        guard += " and " + field.sameValueCondition(quoted);
    }
    return guard + " limit 1";
}

} // namespace tess
