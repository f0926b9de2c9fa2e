/*
 * Builds the end of a per-row statement from the values just read, and quotes names for it.
 */
#include "change/RowGuard.h"

#include "db/Channel.h"

namespace tess {

std::string rowGuard(const Channel& read, const std::vector<std::string_view>& columns)
{
    std::string guard;
    for (const std::string_view column : columns) {
        // A number is already compared exactly by the statement's own "= N".
        const Field field = read.fieldByName(column);
        if (field.isNumeric())
            continue;
        guard += " and " + field.sameValueCondition(quotedName(column));
    }
    // With nothing but numeric columns the result is just " limit 1".
    return guard + " limit 1";
}

std::string quotedName(std::string_view name)
{
    std::string quoted = "`";
    // A name a`b becomes `a``b`.
    for (const char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    return quoted + "`";
}

} // namespace tess
