/*
 * Turns the bytes of a parameter file into a list of name=value lines and answers lookups on that
 * list. loadFromFile reads the file up to a size cap and hands the bytes to loadFromBytes, which
 * decodes them into the code page, splits them and replaces the list as its last step. Lookups
 * scan the lines from the top on every call, so the order in the file decides between duplicate
 * names.
 */
#include "db/IniParams.h"

#include "os/Files.h"
#include "os/Process.h"
#include "text/Ascii.h"
#include "text/Error.h"
#include "text/RegularFile.h"
#include "text/TextConverter.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>

namespace tess {

namespace {

// Wide text from a byte-order-marked file, cut at its first NUL, into the code page.
std::string utf16ToCodePage(std::string_view bytes, bool littleEndian, const std::string& codeSet)
{
    std::u16string wide;
    // Takes two bytes a step. The test on i + 1 leaves out an odd last byte instead of reading
    // past the end.
    for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) {
        const auto lo = static_cast<unsigned char>(bytes[littleEndian ? i : i + 1]);
        const auto hi = static_cast<unsigned char>(bytes[littleEndian ? i + 1 : i]);
        // The bytes 41 00 in a little-endian file give lo 0x41 and hi 0x00, so the unit 0x0041; a
        // big-endian file holds the same unit as 00 41.
        const auto unit = static_cast<char16_t>(lo | (hi << 8));
        if (unit == 0)
            break;
        wide += unit;
    }
    return toCodePage(wide, codeSet).text;
}

std::string decodeFile(std::string_view bytes, const std::string& codeSet)
{
    if (bytes.substr(0, 3) == "\xEF\xBB\xBF") {
        bytes.remove_prefix(3);
        // Cut before the conversion, so bytes after a NUL never reach the converter. Without a
        // NUL, find gives npos and substr keeps everything.
        bytes = bytes.substr(0, bytes.find('\0'));
        return TextConverter("UTF-8", codeSet, TextConverter::Substitute::BestFit).convert(bytes).text;
    }
    if (bytes.substr(0, 2) == "\xFF\xFE")
        return utf16ToCodePage(bytes.substr(2), true, codeSet);
    if (bytes.substr(0, 2) == "\xFE\xFF")
        return utf16ToCodePage(bytes.substr(2), false, codeSet);
    // Without a byte-order mark the bytes are taken to be in the code page already and pass
    // through unconverted.
    return std::string(bytes.substr(0, bytes.find('\0')));
}

// Every name the tool reads, and those the connection layer it stands in for accepts without using them.
constexpr std::string_view knownNames[] = {
    "DriverID",          "Server",           "Port",         "Database",      "User_Name",
    "User name",         "Password",         "CharacterSet", "Compress",      "UseSSL",
    "SSL_key",           "SSL_cert",         "SSL_ca",       "SSL_capath",    "SSL_cipher",
    "LoginTimeout",      "ReadTimeout",      "WriteTimeout", "ResultMode",    "TinyIntFormat",
    "MetaDefCatalog",    "MetaCurCatalog",   "MonitorBy",    "Pooled",        "PoolCleanupTimeout",
    "PoolExpireTimeout", "PoolMaximumItems", "NewPassword",  "ConnectionDef", "CommitEvery",
    "JoinedUpdates",     "Pipeline",         "Connections",
};

bool isKnownName(std::string_view name)
{
    return std::any_of(std::begin(knownNames), std::end(knownNames),
                       [name](std::string_view known) { return equalsIgnoringCase(name, known); });
}

// A parameter file is a few hundred bytes; anything past this is not one.
constexpr std::size_t maxFileSize = 1 << 20;

std::string fullPath(const std::string& fileName)
{
    return os::absolutePath(fileName);
}

} // namespace

IniParams::IniParams() : m_lines{"DriverID=MySQL"} {}

void IniParams::loadFromFile(const std::string& fileName, const std::string& codeSet)
{
    // The error number comes in as an argument, so it is read from errno before building the
    // message can change it.
    auto failure = [&](int err) {
        return Error("Cannot open file \"" + fullPath(fileName) + "\". " + std::strerror(err));
    };
    // Only read: a link to settings kept elsewhere is followed. A named pipe or a device is refused
    // before anything is read from it, and opening it does not wait.
    const RegularFile opened = openRegularFile(fileName, forReading, Links::Follow);
    // A directory gets the system's own text for EISDIR; other things that are not regular files
    // are named by the message below.
    if (!opened && (opened.notRegular.empty() || opened.error == EISDIR))
        throw failure(opened.error);
    if (!opened)
        throw Error("Cannot open file \"" + fullPath(fileName) + "\". It is " + opened.notRegular +
                    ", not a regular file");
    const FileDescriptor& file = opened.file;
    std::string bytes;
    char chunk[4096];
    while (true) {
        const std::int64_t n = os::readSome(file.get(), chunk, sizeof chunk);
        if (n == 0)
            break;
        if (n < 0) {
            // A signal came in before any byte was read; nothing is lost, so the read is simply
            // tried again.
            if (errno == EINTR)
                continue;
            throw failure(errno);
        }
        bytes.append(chunk, static_cast<std::size_t>(n));
        // Checked after each chunk, so an endless or huge file is given up at most 4096 bytes past
        // the cap. A file of exactly 1048576 bytes still passes.
        if (bytes.size() > maxFileSize)
            throw Error("The file \"" + fullPath(fileName) + "\" is too large for a parameter file.");
    }
    loadFromBytes(bytes, codeSet);
}

void IniParams::loadFromBytes(std::string_view bytes, const std::string& codeSet)
{
    std::string text = decodeFile(bytes, codeSet);
    text.resize(std::min(text.size(), text.find('\0'))); // a NUL ends the text, also one the decoding produced
    std::vector<std::string> lines;
    std::size_t start = 0;
    // A line ends at CR, LF or CR LF, the pair counting once: "a\r\nb\n\nc" gives "a", "b", "" and
    // "c". A break at the very end of the text adds no empty line after it.
    while (start < text.size()) {
        std::size_t end = text.find_first_of("\r\n", start);
        if (end == std::string::npos) {
            lines.emplace_back(text.substr(start));
            break;
        }
        lines.emplace_back(text.substr(start, end - start));
        start = end + ((text[end] == '\r' && end + 1 < text.size() && text[end + 1] == '\n') ? 2 : 1);
    }
    // Assigned only once decoding and splitting are done, so an exception before this leaves the
    // old lines. An empty text leaves no lines at all, not even the constructor's DriverID.
    m_lines = std::move(lines);
}

std::optional<std::string> IniParams::value(std::string_view name) const
{
    for (const std::string& line : m_lines) {
        const std::size_t eq = line.find('=');
        // The name is all that stands before the first "=", blanks included: "Port =3306" does not
        // answer to "Port". Later equals signs belong to the value, so "Password=a=b" gives "a=b".
        if (eq == std::string::npos || !equalsIgnoringCase(std::string_view(line).substr(0, eq), name))
            continue;
        const std::string_view v = trimmed(std::string_view(line).substr(eq + 1));
        // The first line of that name decides even when it is empty: "Port=" followed by
        // "Port=3306" gives no value.
        if (v.empty())
            return std::nullopt;
        return std::string(v);
    }
    return std::nullopt;
}

std::string IniParams::userName() const
{
    // An empty "User name=" comes back from value() as absent, so the other spelling still gets
    // its turn.
    if (auto spaced = value("User name"))
        return *spaced;
    return value("User_Name").value_or("");
}

bool IniParams::yes(std::string_view name, bool absent) const
{
    const auto v = value(name);
    if (!v)
        return absent;
    // value() never returns an empty string, so there is a first character to look at. Any other
    // start means no, "1" included.
    const char c = v->front();
    return c == 'T' || c == 't' || c == 'Y' || c == 'y';
}

std::vector<std::string> IniParams::unknownNames() const
{
    std::vector<std::string> unknown;
    for (const std::string& line : m_lines) {
        const std::size_t eq = line.find('=');
        if (eq == std::string::npos || eq == 0)
            continue;
        const std::string name = line.substr(0, eq);
        // Compared without regard to case, so "Foo=1" and "FOO=2" are reported once, as "Foo".
        const bool named = std::any_of(unknown.begin(), unknown.end(),
                                       [&name](const std::string& seen) { return equalsIgnoringCase(seen, name); });
        if (!named && !isKnownName(name))
            unknown.push_back(name);
    }
    return unknown;
}

std::vector<std::string> unknownSettingWarnings(const IniParams& params)
{
    std::vector<std::string> warnings;
    for (std::string name : params.unknownNames()) {
        // A control character would act on the terminal that shows the warning.
        std::replace_if(
            name.begin(), name.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }, '?');
        warnings.push_back("utility.ini: unknown setting \"" + name + "\" (ignored)");
    }
    return warnings;
}

long long IniParams::number(const std::string& value)
{
    // The caller cannot tell a written 0 from text that is not a number.
    return wholeNumber(value, 18).value_or(0);
}

} // namespace tess
