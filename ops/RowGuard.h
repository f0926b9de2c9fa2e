#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tess {

class Channel;

// Appended to an update addressed by the keys of a row it read: " and" the exact value of each
// named text column of the channel's current row, then " limit 1". Keys may repeat and a collation may
// call different values equal ("c1" and "C1 "), so only this makes the update change at most the
// one row that was read, and only while it still holds what was read. The leading key conditions
// of the statement still select the index.
std::string rowGuard(const Channel& read, std::initializer_list<std::string_view> columns);

} // namespace tess
