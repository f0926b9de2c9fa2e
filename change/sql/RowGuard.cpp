/*
 * Turns the channel's current row into SQL text that pins it down by its values, and estimates its
 * size. rowGuard passes the number keys to sameRowConditions, which skips them and builds one
 * condition for each other column, its name quoted by quotedName. No state is kept, so the channel
 * must still stand on the row meant.
 */
#include "change/sql/RowGuard.h"

#include "db/Channel.h"
#include "text/Ascii.h"

#include <algorithm>

namespace tess {

std::vector<std::string> sameRowConditions(const Channel& read, const std::vector<std::string_view>& skipped)
{
    std::vector<std::string> conditions;
    for (unsigned i = 0; i < read.fieldCount(); ++i) {
        const std::string& name = read.columnName(i);
        if (std::any_of(skipped.begin(), skipped.end(),
                        [&](std::string_view skip) { return equalsIgnoringCase(skip, name); }))
            continue;
        conditions.push_back(read.field(i).sameValueCondition(quotedName(name)));
    }
    return conditions;
}

std::string rowGuard(const Channel& read, const RowAddress& address)
{
    std::vector<std::string_view> numberKeys;
    for (const auto& [key, value] : address.numberKeys)
        numberKeys.push_back(key);
    std::string guard;
    for (const std::string& condition : sameRowConditions(read, numberKeys))
        guard += " and " + condition;
    return guard + " limit 1";
}

std::int64_t rowBytes(const Channel& read)
{
    std::int64_t bytes = 0;
    // Each column counts 8 bytes on top of its value: values of 2, 0 and 5 bytes make 31.
    for (unsigned i = 0; i < read.fieldCount(); ++i)
        bytes += static_cast<std::int64_t>(read.field(i).bytes().size()) + 8;
    return bytes;
}

std::string quotedName(std::string_view name)
{
    // The name a`b comes out as `a``b`, so a backquote inside cannot end the name early.
    std::string quoted = "`";
    for (const char c : name) {
        quoted += c;
        if (c == '`')
            quoted += '`';
    }
    return quoted + "`";
}

} // namespace tess
