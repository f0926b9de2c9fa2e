#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tess {

class Channel;
struct TableColumns;
struct UndoStatement;

// What an undo found of a row its statement did not restore.
struct RowLeftAsItIs {
    // The line, in UTF-8, by which an undo tells the operator of it: the row by its table and the
    // statement's own values of its key columns, then why:
    //   Policy 04 W02 1: DptCode is "ZZ", expected "RP": left as it is
    //   Policy 04 W02 1: not found (deleted?): left as it is
    //   AttchList 01 C1 P1 1: 2 rows match: left as they are
    std::string line;
    // A row of those key values holds exactly what the statement puts back: the change it takes back
    // is not in the row (never made, or taken back already), rather than overwritten by another writer.
    bool asBefore = false;
};

// With `rowsMatching` above 1 the statement's address matched rows that differ where it cannot look;
// with none, the rows of the statement's values of `keys` are read on `with`, found through the
// table's index (each key compared in its column's own collation, `table` says which, then exactly
// here), and the one nearest to what the statement expects names the first column that holds
// something else.
RowLeftAsItIs rowLeftAsItIs(Channel& with, const UndoStatement& statement, std::span<const std::string_view> keys,
                            const TableColumns& table, std::int64_t rowsMatching);

} // namespace tess
