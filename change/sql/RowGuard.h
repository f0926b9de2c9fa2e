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
// columns a joined update compares exactly (those the statement names).
struct RowAddress {
    std::vector<std::string_view> textKeys;
    std::vector<std::pair<std::string_view, std::int64_t>> numberKeys;
    std::vector<std::string_view> guarded;
};

// Appended to an update addressed by the keys of a row it read: " and" the exact value of every
// column of the channel's current row but the number keys, which the statement compares already,
// then " limit 1". Keys may repeat and a collation may call different values equal ("c1" and "C1 "),
// so only this makes the update change the row that was read (or one equal to it in every column),
// and only while it still holds what was read; and so that a replica that runs the statement changes
// a row of the same contents, whatever order its rows lie in. The leading key conditions of the
// statement still select the index.
std::string rowGuard(const Channel& read, const RowAddress& address);
// The conditions that hold exactly for a row equal to the channel's current row in every column but
// `skipped`, each as rowGuard writes it.
std::vector<std::string> sameRowConditions(const Channel& read, const std::vector<std::string_view>& skipped);

// About the bytes the channel's current row holds: what changing it adds to a write set, roughly.
std::int64_t rowBytes(const Channel& read);

// Backquoted, with backquotes doubled: a column or table name as a statement names it.
std::string quotedName(std::string_view name);

} // namespace tess
