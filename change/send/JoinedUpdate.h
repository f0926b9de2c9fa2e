#pragma once

#include "change/sql/RowGuard.h"

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;

// Rows of one table changed by one joined UPDATE instead of one statement each: their keys, the exact
// values their statements guard and their new values go into a temporary table of the session, and
// one UPDATE changes every row that still holds exactly what was read, marking in the temporary table
// which rows it found. The row's own statement would have found the same row by the same comparisons:
// the text keys in the column's collation (the temporary table's key columns are made like the
// table's), the number keys as numbers, the guarded columns byte for byte.
class JoinedUpdate {
public:
    // The rows one UPDATE takes at most: bounds the memory and the report's lines kept for a batch.
    static constexpr std::size_t batchRows = 1000;
    static constexpr const char* tableName = "tess_changed_rows";

    // Whether rows of `table` changed in `column`, addressed as `address`, fit the temporary table
    // made last (and not forgotten since).
    bool fits(std::string_view table, std::string_view column, const RowAddress& address) const;
    // Makes the temporary table for such rows, anew; sends its statement on `with`.
    void prepare(Channel& with, const Channel& read, std::string_view table, std::string_view column,
                 const RowAddress& address);
    // Forgets the temporary table (the connection that held it is gone, or a new run begins).
    void forget();

    // Adds the current row of `read`, to be given `newValue` (as the row's values arrive: see
    // Field::bytes), in the shape fits() accepted.
    void add(const Channel& read, const RowAddress& address, std::string_view newValue);
    std::size_t size() const { return m_rows; }
    // Drops the rows added since the last apply; the temporary table stays.
    void discardRows()
    {
        m_values.clear();
        m_rows = 0;
    }
    // Sends the rows (after emptying the table of the last batch) and the UPDATE; for each row, in the
    // order added, whether it was changed. Nothing when the UPDATE did not change exactly one row for
    // each row it found (rows identical in every guarded value, among those added or in the table): the
    // batch is then taken back, and its rows' own statements must change them one by one. The rows are
    // gone afterwards, also when this fails.
    std::optional<std::vector<bool>> apply(Channel& with);

private:
    std::optional<std::vector<bool>> applyRows(Channel& with, const std::vector<std::string>& values, std::size_t rows);

    // What the temporary table was made for: the table, the column changed, the address's names,
    // and of the guarded columns those that are guarded (not numbers).
    bool m_prepared = false;
    std::string m_table;
    std::string m_column;
    std::vector<std::string> m_textKeys;
    std::vector<std::string> m_numberKeys;
    std::vector<std::string> m_guarded;
    std::vector<std::string> m_guards;
    std::string m_update;              // the joined UPDATE for that shape
    std::string m_columns;             // the temporary table's columns, in the order of each row's values
    std::vector<std::string> m_values; // INSERT statements' value lists, each up to a size
    std::size_t m_rows = 0;
};

} // namespace tess
