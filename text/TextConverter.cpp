#include "text/TextConverter.h"

#include "text/Ascii.h"
#include "text/Error.h"

#include "os/CodeSets.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tess {

namespace {

// Code sets in which bytes 0..127 are ASCII and never part of a multi-byte character,
// so pure ASCII text passes through unchanged.
bool isAsciiCompatible(const std::string& name)
{
    const std::string u = asciiUpper(name);
    for (const char* prefix : {"UTF-16", "UTF-32", "UTF16", "UTF32", "UCS", "ISO646", "SHIFT_JIS", "SJIS", "SHIFT-JIS",
                               "ISO-2022", "UTF-7", "BIG5-HKSCS", "BIG5HKSCS"})
        if (u.rfind(prefix, 0) == 0)
            return false;
    return !u.empty();
}

} // namespace

std::string localeCodeSet()
{
    std::string name = os::systemCodeSet();
    const std::string u = asciiUpper(name);
    if (u.empty() || u == "ANSI_X3.4-1968" || u == "ASCII" || u == "US-ASCII")
        return "UTF-8";
    // iconv's SHIFT_JIS reads 0x5C as the yen sign, so every backslash of a path or an escape would
    // reach the server as "¥". The code page that Shift-JIS text really comes in is Windows' CP932,
    // with the backslash at 0x5C and the same lead and trail bytes.
    if (u == "SHIFT_JIS" || u == "SHIFT-JIS" || u == "SJIS")
        return "CP932";
    return name;
}

bool keepsAscii(const std::string& codeSet)
{
    return isAsciiCompatible(codeSet);
}

const char* nativeUtf16()
{
    const char16_t probe = 1;
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-16LE" : "UTF-16BE";
}

struct TextConverter::Handles {
    std::string from;
    std::string to;
    bool identity = false;
    bool asciiPassesThrough = false;
    std::unique_ptr<os::Codec> decode; // from -> UTF-32
    std::unique_ptr<os::Codec> encode; // UTF-32 -> to
};

TextConverter::TextConverter(std::string from, std::string to, Substitute how) : m_handles(std::make_unique<Handles>())
{
    Handles& h = *m_handles;
    h.identity = equalsIgnoringCase(from, to) && !isUtf8(from);
    h.asciiPassesThrough = isAsciiCompatible(from) && isAsciiCompatible(to);
    h.from = std::move(from);
    h.to = std::move(to);
    if (h.identity)
        return;
    h.decode = std::make_unique<os::Codec>(h.from, false);
    h.encode = std::make_unique<os::Codec>(h.to, how == Substitute::BestFit);
    for (const os::Codec* codec : {h.decode.get(), h.encode.get()})
        if (!codec->error().empty())
            throw Error("Cannot convert text from " + h.from + " to " + h.to + ": " + codec->error());
}

TextConverter::~TextConverter() = default;
TextConverter::TextConverter(TextConverter&&) noexcept = default;
TextConverter& TextConverter::operator=(TextConverter&&) noexcept = default;

Converted TextConverter::convert(std::string_view in) const
{
    const Handles& h = *m_handles;
    Converted result;
    if (h.identity || (h.asciiPassesThrough && isAscii(in))) {
        result.text.assign(in);
        return result;
    }
    // Decode first so that every failure of the second pass is exactly one character wide.
    std::u32string wide;
    bool exact = h.decode->decode(in, wide);
    exact = h.encode->encode(wide, result.text) && exact;
    result.exact = exact;
    return result;
}

Converted toCodePage(std::u16string_view wide, const std::string& codeSet)
{
    const TextConverter converter(nativeUtf16(), codeSet, TextConverter::Substitute::BestFit);
    return converter.convert(
        std::string_view(reinterpret_cast<const char*>(wide.data()), wide.size() * sizeof(char16_t)));
}

std::u16string fromCodePage(std::string_view text, const std::string& codeSet)
{
    const TextConverter converter(codeSet, nativeUtf16(), TextConverter::Substitute::QuestionMark);
    const std::string bytes = converter.convert(text).text;
    std::u16string wide(bytes.size() / sizeof(char16_t), u'\0');
    std::memcpy(wide.data(), bytes.data(), wide.size() * sizeof(char16_t));
    return wide;
}

} // namespace tess
