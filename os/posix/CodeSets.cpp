/*
 * Converts text between a named code set and UTF-32 with two iconv descriptors, one for each
 * direction, opened in the constructor. Both directions go through runIconv, which converts block
 * by block, puts a replacement where input cannot be taken and reports whether the result is
 * exact. The conversion methods are const, yet an iconv descriptor carries state, so one codec
 * must not convert on two threads at once. A codec whose error() is not empty must not convert, as
 * a descriptor is invalid.
 */
#include "os/CodeSets.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <iconv.h>
#include <langinfo.h>

namespace tess::os {

std::string systemCodeSet()
{
    const char* set = nl_langinfo(CODESET);
    return set ? set : "";
}

namespace {

const char* utf32()
{
    const char32_t probe = 1;
    // The byte order is spelled out because iconv may add a byte order mark when asked for plain
    // "UTF-32".
    return *reinterpret_cast<const unsigned char*>(&probe) == 1 ? "UTF-32LE" : "UTF-32BE";
}

std::string upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Owns one descriptor, with -1 for none. A copy would close it twice, so it stays inside State,
// which a moved Codec hands over by pointer.
struct IconvHandle {
    iconv_t cd = reinterpret_cast<iconv_t>(-1);
    explicit operator bool() const { return cd != reinterpret_cast<iconv_t>(-1); }
    ~IconvHandle()
    {
        if (*this)
            iconv_close(cd);
    }
};

// Runs one iconv pass. On an input sequence it cannot take, appends `replacement` and skips `skip`
// bytes of input. Returns false when anything was replaced or converted irreversibly.
bool runIconv(iconv_t cd, std::string_view in, std::string& out, std::string_view replacement, std::size_t skip)
{
    // Returns the descriptor to its initial state, since an earlier call may have stopped in the
    // middle of a sequence.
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
            // A positive count is the number of characters converted irreversibly.
            if (done > 0)
                exact = false;
            break;
        }
        // The full buffer is already in `out` and inPtr stands past what was taken, so the next
        // pass goes on from there.
        if (errno == E2BIG)
            continue;
        // EILSEQ or EINVAL: an input sequence that cannot be taken.
        exact = false;
        out.append(replacement);
        // The min keeps inLeft from wrapping when a unit is cut short, as with one last byte of
        // UTF-16 and a skip of 2.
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

struct Codec::State {
    IconvHandle decode;       // code set -> UTF-32
    IconvHandle encode;       // UTF-32 -> code set
    std::size_t unitSize = 1; // bytes to skip past an invalid input sequence
    std::string error;
};

Codec::Codec(const std::string& codeSet, bool bestFit) : m_state(std::make_unique<State>())
{
    State& s = *m_state;
    const std::string name = upper(codeSet);
    if (name.rfind("UTF-16", 0) == 0 || name.rfind("UCS-2", 0) == 0)
        s.unitSize = 2;
    else if (name.rfind("UTF-32", 0) == 0 || name.rfind("UCS-4", 0) == 0)
        s.unitSize = 4;
    s.decode.cd = iconv_open(utf32(), codeSet.c_str());
    if (s.decode)
        s.encode.cd = iconv_open(bestFit ? (codeSet + "//TRANSLIT").c_str() : codeSet.c_str(), utf32());
    if (!s.decode || !s.encode)
        s.error = std::strerror(errno);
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
    std::string bytes;
    const char32_t question = U'?';
    const bool exact =
        runIconv(m_state->decode.cd, in, bytes,
                 std::string_view(reinterpret_cast<const char*>(&question), sizeof question), m_state->unitSize);
    const std::size_t start = out.size();
    out.resize(start + bytes.size() / sizeof(char32_t));
    std::memcpy(out.data() + start, bytes.data(), (out.size() - start) * sizeof(char32_t));
    return exact;
}

bool Codec::encode(std::u32string_view in, std::string& out) const
{
    return runIconv(m_state->encode.cd,
                    std::string_view(reinterpret_cast<const char*>(in.data()), in.size() * sizeof(char32_t)), out, "?",
                    sizeof(char32_t));
}

} // namespace tess::os
