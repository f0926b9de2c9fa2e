#pragma once

#include "change/record/RunRecord.h"
#include "change/sql/RowGuard.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

class Channel;

// One row's change, handed over once the operation has written the row's report lines: the statement
// changes the current row of `read` (a "Select *" of `table`) so that `column` holds `newValue`, and
// no other row.
struct RowChange {
    const Channel& read;
    std::string_view table;
    std::string_view column;
    std::string newValue;  // code-page text
    std::string statement; // as the report shows it
    RowAddress address;    // how the statement finds its row
    AnswerLine lineFor;
};

// A set-based change: `statement` sets `column` of each row of `table` that `where` selects.
struct SetChange {
    std::string_view table;
    std::string where;
    std::string_view column;
    // What goes into the column: a value (code-page text), or the value of another column of the row.
    std::optional<std::string> newText;
    std::string copiedFrom;
    std::string statement;
};

} // namespace tess
