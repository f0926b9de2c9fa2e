#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tess {

// The iconv code set that carries a MySQL connection character set; "" for binary, which
// passes bytes unchanged; nothing for a name this table does not know.
std::optional<std::string> iconvNameForMysqlCharset(const std::string& mysqlName);

// Whether a MySQL character set holds every Unicode character.
bool isUnicode(const std::string& mysqlName);

// Whether UTF-8 text holds a character beyond U+FFFF, which utf8mb3 lacks.
bool hasSupplementaryCharacter(std::string_view utf8);

} // namespace tess
