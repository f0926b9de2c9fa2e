/*
 * Works byte by byte without the locale, so bytes of multi-byte UTF-8 characters pass through case
 * changes untouched. Comparison and case conversion share the one-byte helpers, and the code-set
 * check builds on the comparison. The case functions return new strings, while trimming returns a
 * view into the caller's text.
 */
#include "text/Ascii.h"

#include <algorithm>

namespace tess {

namespace {

char lowerCase(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c;
}

char upperCase(char c)
{
    return (c >= 'a' && c <= 'z') ? static_cast<char>(c - ('a' - 'A')) : c;
}

bool isBlankOrControl(char c)
{
    // Without the cast, a byte such as 0xC3 would be negative where char is signed and would count
    // as blank.
    return static_cast<unsigned char>(c) <= 32;
}

} // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b)
{
    // The sizes must match first, since std::equal gets no end for `b` and would read past a
    // shorter one.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lowerCase(x) == lowerCase(y); });
}

std::string asciiLower(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), lowerCase);
    return result;
}

std::string asciiUpper(std::string_view text)
{
    std::string result(text);
    std::transform(result.begin(), result.end(), result.begin(), upperCase);
    return result;
}

bool isUtf8(std::string_view codeSet)
{
    return equalsIgnoringCase(codeSet, "UTF-8") || equalsIgnoringCase(codeSet, "UTF8");
}

std::string_view trimmed(std::string_view text)
{
    while (!text.empty() && isBlankOrControl(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isBlankOrControl(text.back()))
        text.remove_suffix(1);
    return text;
}

std::optional<long long> wholeNumber(std::string_view text, std::size_t maxDigits)
{
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+'))
        text.remove_prefix(1);
    // A lone sign ends up empty here and gives none. Up to 18 digits the value stays below 10^18,
    // so it cannot overflow.
    if (text.empty() || text.size() > maxDigits)
        return std::nullopt;
    long long value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return negative ? -value : value;
}

bool isAscii(std::string_view text)
{
    return std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

} // namespace tess
