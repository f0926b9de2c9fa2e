#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess {

// The iconv code set that carries a MySQL connection character set; "" for binary, which
// passes bytes unchanged; nothing for a name this table does not know.
std::optional<std::string> iconvNameForMysqlCharset(const std::string& mysqlName);

// The server's sjis sends the backslash as the two bytes 81 5F, which CP932 reads as a fullwidth
// backslash. Gives the text with each such character, at a character boundary, turned into 5C.
bool sendsBackslashAsFullwidth(const std::string& mysqlName);
std::string sjisBackslashesToAscii(std::string_view bytes);

} // namespace tess
