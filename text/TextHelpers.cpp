#include "text/TextHelpers.h"

namespace tess {

namespace {

std::string padded(std::string_view text, int length, bool inFront)
{
    std::string result;
    if (length <= 0 || text.size() >= static_cast<std::size_t>(length)) {
        result = text;
        return result;
    }
    const std::size_t blanks = static_cast<std::size_t>(length) - text.size();
    result.reserve(static_cast<std::size_t>(length));
    if (inFront)
        result.append(blanks, ' ');
    result.append(text);
    if (!inFront)
        result.append(blanks, ' ');
    return result;
}

} // namespace

std::string LeftPad(std::string_view text, int length)
{
    return padded(text, length, true);
}

std::string Pad(std::string_view text, int length)
{
    return padded(text, length, false);
}

std::string QuoteString(std::string_view text)
{
    std::string result;
    result.reserve(text.size() + 2);
    result += '\'';
    for (char c : text) {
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
    }
    result += '\'';
    return result;
}

std::string EscapeString(std::string_view text)
{
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        if (c == '\'' || c == '&' || c == '#' || c == '%' || c == '\\')
            result += '\\';
        result += c;
    }
    return result;
}

} // namespace tess
