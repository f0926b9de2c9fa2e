#pragma once

#include <span>
#include <string_view>

namespace tess {

class OperationHost;

// A column an operation may change.
struct ChangedColumn {
    std::string_view table;
    std::string_view column;
    // The columns by which the operator names a row of the table (its key; converted data may repeat it).
    std::span<const std::string_view> keys = {};
};

// One operation of the tool, as every host offers it.
struct OperationInfo {
    const char* name;    // as tessarine-run spells it
    const char* caption; // the window's button
    void (*run)(OperationHost&);
    const char* report; // the report file it writes, "" when none
    bool takesAgency;   // works on the agency in the agency field only
    bool writes;        // may change data
    bool fixApplies;    // FIX ITEMS decides whether it changes data
    const char* help;   // one line for tessarine-run --help
    // The columns it may change: an undo journal of it holds statements for these only.
    std::span<const ChangedColumn> changes;
};

} // namespace tess
