#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tess {

class Channel;

// A table's columns as the server's catalogue lists them, in their order, and those of them the server
// sets by itself when a row changes (ON UPDATE CURRENT_TIMESTAMP, stored and virtual generated
// columns): an undo statement cannot look for their values, which its own change sets again.
struct TableColumns {
    std::vector<std::string> all; // empty for a table the database does not have
    std::vector<std::string> setByServer;

    bool isSetByServer(std::string_view column) const;
};

// Reads them on `with`, which it leaves closed; the table's name in any letter case.
TableColumns readTableColumns(Channel& with, std::string_view table);

} // namespace tess
