/*
 * Tells the connection how a MySQL character set maps to iconv and which Unicode characters it can
 * carry. Connection builds its converters from the iconv name, treats an empty name as bytes
 * passed through, and gives up on a set without one. The other two tests help it mark values that
 * a statement could not carry exactly.
 */
#include "db/Charsets.h"

#include <algorithm>
#include <utility>

namespace tess {

std::optional<std::string> iconvNameForMysqlCharset(const std::string& mysqlName)
{
    // MySQL's latin1 is Windows-1252; its sjis keeps 0x5C as the backslash, which CP932 does too.
    static const std::pair<const char*, const char*> table[] = {
        {"big5", "BIG5"},           {"dec8", "DEC-MCS"},      {"cp850", "CP850"},
        {"hp8", "HP-ROMAN8"},       {"koi8r", "KOI8-R"},      {"latin1", "CP1252"},
        {"latin2", "ISO-8859-2"},   {"swe7", "ISO646-SE"},    {"ascii", "ASCII"},
        {"ujis", "EUC-JP"},         {"sjis", "CP932"},        {"cp1251", "CP1251"},
        {"hebrew", "ISO-8859-8"},   {"tis620", "TIS-620"},    {"euckr", "EUC-KR"},
        {"koi8u", "KOI8-U"},        {"gb2312", "GB2312"},     {"greek", "ISO-8859-7"},
        {"cp1250", "CP1250"},       {"gbk", "GBK"},           {"latin5", "ISO-8859-9"},
        {"armscii8", "ARMSCII-8"},  {"cp866", "CP866"},       {"macce", "MAC-CENTRALEUROPE"},
        {"macroman", "MACINTOSH"},  {"cp852", "CP852"},       {"latin7", "ISO-8859-13"},
        {"cp1256", "CP1256"},       {"cp1257", "CP1257"},     {"binary", ""},
        {"utf8", "UTF-8"},          {"utf8mb3", "UTF-8"},     {"utf8mb4", "UTF-8"},
        {"cp932", "CP932"},         {"eucjpms", "EUC-JP-MS"}, {"gb18030", "GB18030"},
        {"geostd8", "GEORGIAN-PS"}, {"keybcs2", nullptr},
    };
    for (const auto& [mysql, iconvName] : table)
        if (mysqlName == mysql) {
            // keybcs2 is listed with no iconv counterpart; a std::string must not be built from
            // its null pointer.
            if (iconvName == nullptr)
                return std::nullopt;
            return std::string(iconvName);
        }
    return std::nullopt;
}

bool isUnicode(const std::string& mysqlName)
{
    // utf8 and utf8mb3 are left out because they end at U+FFFF; for them the connection tests
    // non-ASCII values with hasSupplementaryCharacter instead.
    return mysqlName == "utf8mb4" || mysqlName == "utf16" || mysqlName == "utf16le" || mysqlName == "utf32" ||
           mysqlName == "gb18030";
}

bool hasSupplementaryCharacter(std::string_view utf8)
{
    // Lead bytes F0..F4 begin the four-byte sequences of U+10000 and above.
    return std::any_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) >= 0xF0; });
}

} // namespace tess
