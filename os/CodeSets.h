#pragma once

#include <memory>
#include <string>
#include <string_view>

// Text in a code set, to and from UTF-32: iconv on Linux, the system's code pages (MultiByteToWideChar,
// WideCharToMultiByte) on Windows.
namespace tess::os {

// The code set of the process's locale as the system names it: nl_langinfo(CODESET) on Linux (after
// setlocale(LC_ALL, "")), "CP" and the ANSI code page (GetACP) on Windows.
std::string systemCodeSet();

// Converts between one code set, named as iconv names it ("CP1252", "GBK", "UTF-8"), and UTF-32 in
// this machine's byte order.
class Codec {
public:
    // `bestFit`: a character the code set lacks becomes a best-fit substitute ("a" for "ā") where the
    // system has one, else "?". An unknown code set leaves the codec failed: see error().
    Codec(const std::string& codeSet, bool bestFit);
    ~Codec();
    Codec(Codec&&) noexcept;
    Codec& operator=(Codec&&) noexcept;
    Codec(const Codec&) = delete;
    Codec& operator=(const Codec&) = delete;

    // Why the code set cannot be converted; "" when it can.
    const std::string& error() const;
    // Appends `in` decoded to `out`; a byte sequence that is no character becomes "?". False when
    // anything was replaced.
    bool decode(std::string_view in, std::u32string& out) const;
    // Appends `in` encoded to `out`; false when a character was substituted.
    bool encode(std::u32string_view in, std::string& out) const;

private:
    struct State;
    std::unique_ptr<State> m_state;
};

} // namespace tess::os
