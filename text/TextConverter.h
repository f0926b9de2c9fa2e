#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace tess {

struct Converted {
    std::string text;
    bool exact = true; // false when a character was substituted or an invalid byte replaced
};

// The code set of the process's locale, the tool's single-byte "ANSI" code page.
// The C/POSIX locale counts as UTF-8. Call after setlocale(LC_ALL, "").
std::string localeCodeSet();

// Converts text between two iconv code sets. A character the target lacks becomes a
// best-fit substitute (BestFit) or "?" (QuestionMark); an invalid input byte becomes "?".
class TextConverter {
public:
    enum class Substitute { BestFit, QuestionMark };

    TextConverter(std::string from, std::string to, Substitute how);
    ~TextConverter();
    TextConverter(TextConverter&&) noexcept;
    TextConverter& operator=(TextConverter&&) noexcept;
    TextConverter(const TextConverter&) = delete;
    TextConverter& operator=(const TextConverter&) = delete;

    Converted convert(std::string_view in) const;

private:
    struct Handles;
    std::unique_ptr<Handles> m_handles;
};

// True when the code set writes characters 0..127 as those same single bytes (ASCII-compatible
// and stateless), so that such a character needs no conversion.
bool keepsAscii(const std::string& codeSet);

// The iconv name of UTF-16 in this machine's byte order, for wide text held in char16_t.
const char* nativeUtf16();

// Wide text into the code page with best-fit substitutes, and back.
Converted toCodePage(std::u16string_view wide, const std::string& codeSet);
std::u16string fromCodePage(std::string_view text, const std::string& codeSet);

} // namespace tess
