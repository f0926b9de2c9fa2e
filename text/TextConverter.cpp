#include "text/TextConverter.h"

#include "text/Ascii.h"
#include "text/Error.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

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

struct IconvHandle {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);

    IconvHandle(const std::string& to, const std::string& from)
    {
        cd = iconv_open(to.c_str(), from.c_str());
        if (cd == reinterpret_cast<iconv_t>(-1))
            throw Error("Cannot convert text from " + from + " to " + to + ": " + std::strerror(errno));
    }
    ~IconvHandle()
    {
        if (cd != reinterpret_cast<iconv_t>(-1))
            iconv_close(cd);
    }
    IconvHandle(const IconvHandle&) = delete;
    IconvHandle& operator=(const IconvHandle&) = delete;
};

// Runs one iconv pass. On an input sequence it cannot take, appends `replacement` and skips `skip`
// bytes of input. Returns false when anything was replaced or converted irreversibly.
bool runIconv(iconv_t cd, std::string_view in, std::string& out, std::string_view replacement, std::size_t skip)
{
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
    bool exact = true;
    char* inPtr = const_cast<char*>(in.data());
    std::size_t inLeft = in.size();
    std::string buffer(in.size() * 4 + 16, '\0');
    while (true) {
        char* outPtr = buffer.data();
        std::size_t outLeft = buffer.size();
        const std::size_t done = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
        out.append(buffer.data(), buffer.size() - outLeft);
        if (done != static_cast<std::size_t>(-1)) {
            if (done > 0)
                exact = false;
            break;
        }
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: an input sequence that cannot be taken.
        exact = false;
        out.append(replacement);
        const std::size_t step = std::min(skip, inLeft);
        inPtr += step;
        inLeft -= step;
        if (inLeft == 0)
            break;
    }
    // Flush any shift state.
    char* outPtr = buffer.data();
    std::size_t outLeft = buffer.size();
    iconv(cd, nullptr, nullptr, &outPtr, &outLeft);
    out.append(buffer.data(), buffer.size() - outLeft);
    return exact;
}

} // namespace

std::string localeCodeSet()
{
    const char* set = nl_langinfo(CODESET);
    std::string name = set ? set : "";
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
    std::size_t unitSize = 1; // bytes to skip past an invalid input sequence
    std::string from;
    std::string to;
    bool identity = false;
    bool asciiPassesThrough = false;
    std::unique_ptr<IconvHandle> decode; // from -> UTF-32
    std::unique_ptr<IconvHandle> encode; // UTF-32 -> to
};

namespace {
const char* utf32()
{
    return nativeUtf16()[6] == 'L' ? "UTF-32LE" : "UTF-32BE";
}
} // namespace

TextConverter::TextConverter(std::string from, std::string to, Substitute how) : m_handles(std::make_unique<Handles>())
{
    Handles& h = *m_handles;
    h.identity = equalsIgnoringCase(from, to) && !isUtf8(from);
    h.asciiPassesThrough = isAsciiCompatible(from) && isAsciiCompatible(to);
    const std::string source = asciiUpper(from);
    if (source.rfind("UTF-16", 0) == 0 || source.rfind("UCS-2", 0) == 0)
        h.unitSize = 2;
    else if (source.rfind("UTF-32", 0) == 0 || source.rfind("UCS-4", 0) == 0)
        h.unitSize = 4;
    h.from = std::move(from);
    h.to = std::move(to);
    if (h.identity)
        return;
    h.decode = std::make_unique<IconvHandle>(utf32(), h.from);
    h.encode = std::make_unique<IconvHandle>(how == Substitute::BestFit ? h.to + "//TRANSLIT" : h.to, utf32());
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
    std::string wide;
    std::u32string replacementChar(1, U'?');
    const std::string_view replacement(reinterpret_cast<const char*>(replacementChar.data()), sizeof(char32_t));
    bool exact = runIconv(h.decode->cd, in, wide, replacement, h.unitSize);
    exact = runIconv(h.encode->cd, wide, result.text, "?", sizeof(char32_t)) && exact;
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
