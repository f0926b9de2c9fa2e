#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tess {

class Channel;
struct UndoStatement;

// The line, in UTF-8, by which an undo tells the operator of a row it left as it is: the row by its
// table and the statement's own values of its key columns (`keys`), then why:
//   Policy 04 W02 1: DptCode is "ZZ", expected "RP": left as it is
//   Policy 04 W02 1: not found (deleted?): left as it is
//   AttchList 01 C1 P1 1: 2 rows match: left as they are
// With `rowsMatching` above 1 the statement's address matched rows that differ where it cannot look;
// with none, the rows of those key values are read on `with` and the one nearest to what the statement
// expects names the first column that holds something else.
std::string rowLeftAsItIs(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys,
                          std::int64_t rowsMatching);

} // namespace tess
