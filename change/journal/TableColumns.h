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
    // Of each column in `all`, its character set and collation; empty for one that holds no text
    // (numbers, dates, binary strings).
    struct Text {
        std::string charset;
        std::string collation;
    };
    std::vector<Text> text;

    bool isSetByServer(std::string_view column) const;
    // The character set and collation of a text column (in any letter case); null for any other.
    const Text* textOf(std::string_view column) const;
};

// Reads them on `with`, which it leaves closed; the table's name in any letter case.
TableColumns readTableColumns(Channel& with, std::string_view table);

} // namespace tess
