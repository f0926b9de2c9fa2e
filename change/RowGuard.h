#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tess {

class Channel;

// How a per-row update finds the row it read: the text columns its WHERE compares with the row's own
// values (in the column's collation), the columns it compares with a whole number ("= N"), and the
// columns whose exact values rowGuard appends.
struct RowAddress {
    std::vector<std::string_view> textKeys;
    std::vector<std::pair<std::string_view, std::int64_t>> numberKeys;
    std::vector<std::string_view> guarded;
};

// Appended to an update addressed by the keys of a row it read: " and" the exact value of each
// named text column of the channel's current row, then " limit 1". Keys may repeat and a collation may
// call different values equal ("c1" and "C1 "), so only this makes the update change at most the
// one row that was read, and only while it still holds what was read. The leading key conditions
// of the statement still select the index.
std::string rowGuard(const Channel& read, const std::vector<std::string_view>& columns);

// Backquoted, with backquotes doubled: a column or table name as a statement names it.
std::string quotedName(std::string_view name);

} // namespace tess
