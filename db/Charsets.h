#pragma once

#include <optional>
#include <string>

namespace tess {

// The iconv code set that carries a MySQL connection character set; "" for binary, which
// passes bytes unchanged; nothing for a name this table does not know.
std::optional<std::string> iconvNameForMysqlCharset(const std::string& mysqlName);

} // namespace tess
