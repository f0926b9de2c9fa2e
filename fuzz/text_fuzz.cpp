// The literal helpers against reference decoders, and conversions on arbitrary bytes.
#include "text/TextConverter.h"
#include "text/TextHelpers.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace {

// Reads a MySQL single-quoted literal the way the server does with backslash escapes in force.
// Nothing when the literal would end before its last character.
std::optional<std::string> decodeLiteral(const std::string& literal)
{
    if (literal.size() < 2 || literal.front() != '\'' || literal.back() != '\'')
        return std::nullopt;
    std::string out;
    for (std::size_t i = 1; i + 1 < literal.size(); ++i) {
        const char c = literal[i];
        if (c == '\'')
            return std::nullopt; // an unescaped apostrophe would end the literal early
        if (c != '\\') {
            out += c;
            continue;
        }
        if (i + 2 >= literal.size())
            return std::nullopt; // a trailing backslash would escape the closing apostrophe
        const char e = literal[++i];
        switch (e) {
        case '0': out += '\0'; break;
        case 'n': out += '\n'; break;
        case 'r': out += '\r'; break;
        case 'Z': out += '\x1a'; break;
        case 'b': out += '\b'; break;
        case 't': out += '\t'; break;
        case '%':
        case '_':
            out += '\\';
            out += e;
            break;
        default: out += e;
        }
    }
    return out;
}

std::string unescape(const std::string& escaped)
{
    std::string out;
    for (std::size_t i = 0; i < escaped.size(); ++i) {
        if (escaped[i] == '\\' && i + 1 < escaped.size())
            ++i;
        out += escaped[i];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);

    const auto decoded = decodeLiteral(tess::QuoteString(text));
    if (!decoded || *decoded != text)
        __builtin_trap();

    const std::string escaped = tess::EscapeString(text);
    if (unescape(escaped) != text)
        __builtin_trap();

    // Padding keeps the text whole and adds the blanks it lacks: a byte counts as a character in a
    // single-byte code page; under UTF-8 every byte but a continuation byte starts one.
    const int length = size ? data[0] % 40 - 5 : 3;
    std::size_t utf8Characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i)
        if (i == 0 || (data[i] & 0xC0) != 0x80)
            ++utf8Characters;
    for (const auto& [set, characters] : {std::pair<std::string, std::size_t>{"CP1252", text.size()},
                                          std::pair<std::string, std::size_t>{"UTF-8", utf8Characters}}) {
        const std::string left = tess::LeftPad(text, length, set), right = tess::Pad(text, length, set);
        const std::size_t blanks =
            length > 0 && static_cast<std::size_t>(length) > characters ? length - characters : 0;
        const std::size_t want = text.size() + blanks;
        if (left.size() != want || right.size() != want || left.substr(blanks) != text ||
            right.substr(0, text.size()) != text || left.find_first_not_of(' ') < blanks ||
            right.find_first_not_of(' ', text.size()) != std::string::npos)
            __builtin_trap();
    }

    // The conversion to the server never produces a quote or backslash that the input lacked.
    for (const char* set : {"CP1252", "GBK", "BIG5", "CP932", "ASCII"}) {
        const tess::TextConverter toServer("UTF-8", set, tess::TextConverter::Substitute::QuestionMark);
        const tess::TextConverter back(set, "UTF-8", tess::TextConverter::Substitute::BestFit);
        const std::string there = toServer.convert(tess::QuoteString(text)).text;
        const std::string again = back.convert(there).text;
        const auto roundTrip = decodeLiteral(again);
        if (!roundTrip)
            __builtin_trap();
    }
    return 0;
}
