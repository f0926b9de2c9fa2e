/*
 * Converts text between a named code set and UTF-32, going through UTF-16 for Windows code pages,
 * as the system calls work on that. The constructor sorts the name into a Unicode form, handled
 * here byte by byte, or a code page, handled by the system; with neither, error() is set and the
 * codec must not convert. appendUtf32 and appendUtf16 bridge the two widths and report replaced
 * characters. encode calls decode to find best-fit substitutes, so a change to decoding can alter
 * what encode returns.
 */
#include "os/CodeSets.h"

#include <cctype>
#include <map>
#include <windows.h>

namespace tess::os {

std::string systemCodeSet()
{
    return "CP" + std::to_string(::GetACP());
}

namespace {

// Names are compared in upper case, so "gbk" finds "GBK".
std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The ways of writing a character that are not a Windows code page.
enum class Unicode { None, Utf16Le, Utf16Be, Utf32Le, Utf32Be };

// The Windows code page of an iconv name; 0 when there is none.
unsigned codePageOf(const std::string& name)
{
    // Names whose code page number cannot be read from the name itself; the keys must be in upper
    // case, as the constructor passes them.
    static const std::map<std::string, unsigned> pages = {{"UTF-8", 65001},
                                                          {"UTF8", 65001},
                                                          {"ASCII", 20127},
                                                          {"US-ASCII", 20127},
                                                          {"ISO-8859-1", 28591},
                                                          {"ISO-8859-2", 28592},
                                                          {"ISO-8859-7", 28597},
                                                          {"ISO-8859-8", 28598},
                                                          {"ISO-8859-9", 28599},
                                                          {"ISO-8859-13", 28603},
                                                          {"ISO-8859-15", 28605},
                                                          {"KOI8-R", 20866},
                                                          {"KOI8-U", 21866},
                                                          {"GBK", 936},
                                                          {"GB2312", 936},
                                                          {"GB18030", 54936},
                                                          {"BIG5", 950},
                                                          {"SHIFT_JIS", 932},
                                                          {"SJIS", 932},
                                                          {"EUC-JP", 20932},
                                                          {"EUC-JP-MS", 20932},
                                                          {"EUC-KR", 949},
                                                          {"TIS-620", 874},
                                                          {"MACINTOSH", 10000},
                                                          {"MAC-CENTRALEUROPE", 10029},
                                                          {"ISO646-SE", 20107}};
    if (const auto found = pages.find(name); found != pages.end())
        return found->second;
    for (const char* prefix : {"CP", "WINDOWS-", "IBM"})
        if (name.rfind(prefix, 0) == 0 && name.size() > std::char_traits<char>::length(prefix)) {
            unsigned page = 0;
            for (std::size_t i = std::char_traits<char>::length(prefix); i < name.size(); ++i) {
                // The limit is checked before each further digit, so `page` stays near a million
                // at most and cannot overflow. "CP1252" grows as 1, 12, 125, 1252; a letter
                // anywhere among the digits gives 0.
                if (!std::isdigit(static_cast<unsigned char>(name[i])) || page > 100000)
                    return 0;
                page = page * 10 + static_cast<unsigned>(name[i] - '0');
            }
            // A well-formed number still counts only if this system has that code page.
            return ::IsValidCodePage(page) ? page : 0;
        }
    return 0;
}

Unicode unicodeOf(const std::string& name)
{
    // Without a stated byte order, "UTF-16" and "UTF-32" are taken as little-endian, but "UCS-2"
    // and "UCS-4" as big-endian.
    if (name == "UTF-16LE" || name == "UTF-16" || name == "UCS-2LE")
        return Unicode::Utf16Le;
    if (name == "UTF-16BE" || name == "UCS-2BE" || name == "UCS-2")
        return Unicode::Utf16Be;
    if (name == "UTF-32LE" || name == "UTF-32" || name == "UCS-4LE")
        return Unicode::Utf32Le;
    if (name == "UTF-32BE" || name == "UCS-4BE" || name == "UCS-4")
        return Unicode::Utf32Be;
    return Unicode::None;
}

// UTF-16 into UTF-32; a lone surrogate becomes "?".
bool appendUtf32(std::u16string_view in, std::u32string& out)
{
    bool exact = true;
    for (std::size_t i = 0; i < in.size(); ++i) {
        const char16_t unit = in[i];
        // A high surrogate counts only with a low one right behind it. D83D DE00 gives 0x10000 +
        // (0x3D << 10) + 0x200 = 0x1F600, and the extra step of `i` passes over the second half.
        if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] < 0xE000) {
            out += static_cast<char32_t>(0x10000 + ((unit - 0xD800) << 10) + (in[i + 1] - 0xDC00));
            ++i;
        } else if (unit >= 0xD800 && unit < 0xE000) {
            out += U'?';
            exact = false;
        } else {
            out += unit;
        }
    }
    return exact;
}

// UTF-32 into UTF-16; what is no character becomes "?".
bool appendUtf16(std::u32string_view in, std::u16string& out)
{
    bool exact = true;
    for (const char32_t c : in) {
        // The reverse split: 0x1F600 less 0x10000 is 0xF600, whose upper bits 0x3D give D83D and
        // lower ten bits 0x200 give DE00.
        if (c >= 0x10000 && c <= 0x10FFFF) {
            out += static_cast<char16_t>(0xD800 + ((c - 0x10000) >> 10));
            out += static_cast<char16_t>(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else if (c > 0x10FFFF || (c >= 0xD800 && c < 0xE000)) {
            out += u'?';
            exact = false;
        } else {
            out += static_cast<char16_t>(c);
        }
    }
    return exact;
}

} // namespace

// In a working codec exactly one of `page` and `unicode` is set; with page 0 and Unicode::None the
// constructor fills `error`.
struct Codec::State {
    unsigned page = 0;
    Unicode unicode = Unicode::None;
    bool bestFit = true;
    std::string error;
};

Codec::Codec(const std::string& codeSet, bool bestFit) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    const std::string name = upper(codeSet);
    s.unicode = unicodeOf(name);
    s.page = s.unicode == Unicode::None ? codePageOf(name) : 0;
    s.bestFit = bestFit;
    if (s.unicode == Unicode::None && s.page == 0)
        s.error = "Windows has no code page for it";
}

Codec::~Codec() = default;
Codec::Codec(Codec&&) noexcept = default;
Codec& Codec::operator=(Codec&&) noexcept = default;

const std::string& Codec::error() const
{
    return m_state->error;
}

bool Codec::decode(std::string_view in, std::u32string& out) const
{
    const State& s = *m_state;
    // MultiByteToWideChar fails on a length of 0, which would look like invalid input below.
    if (in.empty())
        return true;
    if (s.unicode == Unicode::Utf16Le || s.unicode == Unicode::Utf16Be) {
        std::u16string units;
        for (std::size_t i = 0; i + 1 < in.size(); i += 2) {
            const auto a = static_cast<unsigned char>(in[i]), b = static_cast<unsigned char>(in[i + 1]);
            // The bytes 41 00 make 0x0041 in little-endian order and 0x4100 in big-endian order.
            units += static_cast<char16_t>(s.unicode == Unicode::Utf16Le ? a | b << 8 : a << 8 | b);
        }
        // appendUtf32 stands first so that it runs whatever the length; with the operands swapped,
        // an odd byte count would skip it and lose the text. The "?" for the odd byte then follows
        // the decoded text.
        const bool exact = appendUtf32(units, out) && in.size() % 2 == 0;
        if (in.size() % 2 != 0)
            out += U'?';
        return exact;
    }
    if (s.unicode == Unicode::Utf32Le || s.unicode == Unicode::Utf32Be) {
        for (std::size_t i = 0; i + 3 < in.size(); i += 4) {
            char32_t c = 0;
            for (int k = 0; k < 4; ++k) {
                // Takes the most significant byte first in either order: for little-endian that is
                // in[i + 3], then down to in[i].
                const auto byte = static_cast<unsigned char>(in[i + (s.unicode == Unicode::Utf32Le ? 3 - k : k)]);
                c = c << 8 | byte;
            }
            out += c;
        }
        if (in.size() % 4 != 0)
            out += U'?';
        return in.size() % 4 == 0;
    }
    const int size = static_cast<int>(in.size());
    // A strict pass that only measures: it returns 0 if any sequence is invalid. Then a lenient
    // pass measures again, as replacements can change the length. The converting call must use the
    // same flags as the pass that gave `length`.
    int length = ::MultiByteToWideChar(s.page, MB_ERR_INVALID_CHARS, in.data(), size, nullptr, 0);
    const bool valid = length > 0;
    if (!valid)
        length = ::MultiByteToWideChar(s.page, 0, in.data(), size, nullptr, 0);
    std::u16string wide(static_cast<std::size_t>(length), u'\0');
    ::MultiByteToWideChar(s.page, valid ? MB_ERR_INVALID_CHARS : 0, in.data(), size,
                          reinterpret_cast<wchar_t*>(wide.data()), length);
    // Only after a failed strict pass: in valid input a U+FFFD was really in the text and is kept.
    if (!valid)
        // What was no character came as U+FFFD (or the code page's own default): "?", as iconv's reader.
        for (char16_t& unit : wide)
            if (unit == 0xFFFD)
                unit = u'?';
    // `valid` comes last so that the text is appended even when it is false.
    return appendUtf32(wide, out) && valid;
}

bool Codec::encode(std::u32string_view in, std::string& out) const
{
    const State& s = *m_state;
    // WideCharToMultiByte also fails on a length of 0.
    if (in.empty())
        return true;
    if (s.unicode != Unicode::None) {
        bool exact = true;
        const bool sixteen = s.unicode == Unicode::Utf16Le || s.unicode == Unicode::Utf16Be;
        const bool little = s.unicode == Unicode::Utf16Le || s.unicode == Unicode::Utf32Le;
        // Writes the lowest `bytes` bytes of `value` in the chosen order: 0x20AC as two bytes is
        // AC 20 in little-endian and 20 AC in big-endian.
        const auto put = [&](std::uint32_t value, int bytes) {
            for (int k = 0; k < bytes; ++k)
                out += static_cast<char>(value >> (8 * (little ? k : bytes - 1 - k)) & 0xFF);
        };
        if (sixteen) {
            std::u16string units;
            exact = appendUtf16(in, units);
            for (const char16_t unit : units)
                put(unit, 2);
        } else {
            for (const char32_t c : in)
                put(c, 4);
        }
        return exact;
    }
    std::u16string wide;
    bool exact = appendUtf16(in, wide);
    const int size = static_cast<int>(wide.size());
    // wchar_t has 16 bits on Windows, so the units can be passed as they are. The pointer leads
    // into `wide`, which must not change before the second call.
    const auto* units = reinterpret_cast<const wchar_t*>(wide.data());
    // UTF-8 and GB18030 write every character and take no default.
    const bool everyCharacter = s.page == 65001 || s.page == 54936;
    // Without best fit, WC_NO_BEST_FIT_CHARS turns a lookalike into the default "?", which
    // usedDefault then reports.
    const DWORD flags = s.bestFit || everyCharacter ? 0 : WC_NO_BEST_FIT_CHARS;
    BOOL usedDefault = FALSE;
    // For UTF-8 the call fails if given a default character or a place for usedDefault, hence the
    // null pointers. This first call only measures; the second must have the same arguments to
    // fill exactly `length` bytes.
    const int length = ::WideCharToMultiByte(s.page, flags, units, size, nullptr, 0, everyCharacter ? nullptr : "?",
                                             everyCharacter ? nullptr : &usedDefault);
    const std::size_t start = out.size();
    out.resize(start + static_cast<std::size_t>(length));
    ::WideCharToMultiByte(s.page, flags, units, size, out.data() + start, length, everyCharacter ? nullptr : "?",
                          everyCharacter ? nullptr : &usedDefault);
    if (usedDefault)
        return false;
    // The system does not report best-fit substitutes through usedDefault, so the result is
    // decoded again and compared: "ā" written as "a" comes back as "a", which differs from `in`.
    // If a character was already replaced, the answer is known and this is skipped.
    if (exact && s.bestFit && !everyCharacter) {
        // A best-fit substitute reads back as another character.
        std::u32string back;
        // Only the part added by this call is read back, as `out` may hold earlier text.
        decode(std::string_view(out).substr(start), back);
        exact = back == in;
    }
    return exact;
}

} // namespace tess::os
