#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace tess {

// Small text helpers on single bytes: only A-Z and a-z change case, every other byte stays.

bool equalsIgnoringCase(std::string_view a, std::string_view b);
std::string asciiLower(std::string_view text);
std::string asciiUpper(std::string_view text);
// Whether every byte is below 0x80.
bool isAscii(std::string_view text);
// Whether a code-set name names UTF-8, in any letter case.
bool isUtf8(std::string_view codeSet);
// Without blanks and control characters (bytes 0 to 32) at both ends.
std::string_view trimmed(std::string_view text);
// An optional sign and then 1 to `maxDigits` (at most 18) decimal digits, nothing else; else none.
std::optional<long long> wholeNumber(std::string_view text, std::size_t maxDigits);

} // namespace tess
