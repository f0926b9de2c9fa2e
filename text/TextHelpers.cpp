#include "text/TextHelpers.h"

#include "os/Process.h"
#include "text/Ascii.h"

#include <cwchar>

namespace tess {

namespace {

// The number of bytes of the character that starts at text[i], in the code page of the process's
// locale. A byte below 0x80 is a character of its own in every code page the tool runs under; in a
// multi-byte code page (GBK, Big5, Shift-JIS) a lead byte carries trail bytes that may equal a quote
// or a backslash, and those must never be escaped on their own.
std::size_t localeCharacterLengthAt(std::string_view text, std::size_t i)
{
    if (static_cast<unsigned char>(text[i]) < 0x80)
        return 1;
    std::mbstate_t state{};
    const std::size_t length = std::mbrlen(text.data() + i, text.size() - i, &state);
    // Not a whole character of the code page (an invalid or cut sequence): one byte.
    return (length == 0 || length > text.size() - i) ? 1 : length;
}

std::size_t utf8CharacterLengthAt(std::string_view text, std::size_t i)
{
    std::size_t length = 1;
    while (i + length < text.size() && (static_cast<unsigned char>(text[i + length]) & 0xC0) == 0x80)
        ++length;
    return length;
}

// The length that padding gives the text: its characters under UTF-8, else its bytes.
std::size_t paddedLength(std::string_view text, const std::string& codeSet)
{
    if (!isUtf8(codeSet))
        return text.size();
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); i += utf8CharacterLengthAt(text, i))
        ++characters;
    return characters;
}

std::string padded(std::string_view text, int length, const std::string& codeSet, bool inFront)
{
    std::string result;
    const std::size_t current = paddedLength(text, codeSet);
    if (length <= 0 || current >= static_cast<std::size_t>(length)) {
        result = text;
        return result;
    }
    const std::size_t blanks = static_cast<std::size_t>(length) - current;
    result.reserve(text.size() + blanks);
    if (inFront)
        result.append(blanks, ' ');
    result.append(text);
    if (!inFront)
        result.append(blanks, ' ');
    return result;
}

// Appends the text to `out`: each multi-byte character as it is, each single byte through `escape`.
template <class Escape> void appendEscaped(std::string_view text, std::string& out, Escape escape)
{
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = localeCharacterLengthAt(text, i);
        if (length > 1)
            out.append(text, i, length);
        else
            escape(text[i]);
        i += length;
    }
}

} // namespace

std::size_t characterLengthAt(std::string_view text, std::size_t i, const std::string& codeSet)
{
    // The C locale counts as UTF-8, where the locale's character type reads every byte on its own.
    return isUtf8(codeSet) ? utf8CharacterLengthAt(text, i) : localeCharacterLengthAt(text, i);
}

std::string LeftPad(std::string_view text, int length, const std::string& codeSet)
{
    return padded(text, length, codeSet, true);
}

std::string Pad(std::string_view text, int length, const std::string& codeSet)
{
    return padded(text, length, codeSet, false);
}

std::string QuoteString(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '\'';
    appendEscaped(text, result, [&result](char c) {
        switch (c) {
        case '\'': result += "\\'"; break;
        case '\\': result += "\\\\"; break;
        case '\0': result += "\\0"; break;
        case '\n': result += "\\n"; break;
        case '\r': result += "\\r"; break;
        case '"': result += "\\\""; break;
        case '\x1a': result += "\\Z"; break;
        default: result += c;
        }
    });
    result += '\'';
    return result;
}

std::string EscapeString(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    appendEscaped(text, result, [&result](char c) {
        if (c == '\'' || c == '&' || c == '#' || c == '%' || c == '\\')
            result += '\\';
        result += c;
    });
    return result;
}

int hexDigitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

namespace {

// The length of the well-formed UTF-8 sequence at text[i] (no overlong forms, surrogates or values
// beyond U+10FFFF), and its code point; 0 when none starts there.
std::size_t utf8SequenceAt(std::string_view text, std::size_t i, char32_t& codePoint)
{
    const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
    const unsigned lead = byte(0);
    std::size_t length = 0;
    unsigned low = 0x80, high = 0xBF; // the second byte's range
    if (lead < 0x80) {
        codePoint = lead;
        return 1;
    }
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        codePoint = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        codePoint = lead & 0x0F;
        low = lead == 0xE0 ? 0xA0 : 0x80;
        high = lead == 0xED ? 0x9F : 0xBF;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        codePoint = lead & 0x07;
        low = lead == 0xF0 ? 0x90 : 0x80;
        high = lead == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    if (i + length > text.size() || byte(1) < low || byte(1) > high)
        return 0;
    for (std::size_t k = 1; k < length; ++k) {
        if ((byte(k) & 0xC0) != 0x80)
            return 0;
        codePoint = (codePoint << 6) | (byte(k) & 0x3F);
    }
    return length;
}

} // namespace

std::string printableText(std::string_view utf8)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        char32_t codePoint = 0;
        const std::size_t length = utf8SequenceAt(utf8, i, codePoint);
        const bool control = codePoint < 0x20 || (codePoint >= 0x7F && codePoint < 0xA0);
        if (length > 0 && !control) {
            text.append(utf8, i, length);
            i += length;
            continue;
        }
        const auto byte = static_cast<unsigned char>(utf8[i]);
        text += "\\x";
        text += digits[byte >> 4];
        text += digits[byte & 0x0F];
        ++i;
    }
    return text;
}

std::string HexLiteral(std::string_view bytes)
{
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string literal = "X'";
    literal.reserve(bytes.size() * 2 + 3);
    for (const char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        literal += digits[byte >> 4];
        literal += digits[byte & 0x0F];
    }
    literal += '\'';
    return literal;
}

std::string OneLine(std::string_view text, char replacement)
{
    std::string line(text);
    for (char& c : line)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            c = replacement;
    return line;
}

std::string LocalTimeText(std::time_t when, const char* format)
{
    std::tm local{};
    os::localTime(when, local);
    char text[32];
    std::strftime(text, sizeof text, format, &local);
    return text;
}

} // namespace tess
