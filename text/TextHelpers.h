#pragma once

#include <ctime>
#include <string>
#include <string_view>

namespace tess {

// Blanks in front until the text has `length` characters of the code page `codeSet`; longer texts
// are never cut. Under UTF-8 a character counts once whatever its bytes; under every other code page
// each byte counts, also in GBK, Big5 and Shift-JIS, whose two-byte characters take two columns.
std::string LeftPad(std::string_view text, int length, const std::string& codeSet);
// Blanks appended until the text has `length` characters, counted as LeftPad counts them.
std::string Pad(std::string_view text, int length, const std::string& codeSet);
// The number of bytes of the character that starts at text[i] in the code page `codeSet`: under
// UTF-8 the byte with the continuation bytes after it; in another code page as the locale's
// character type reads it (a GBK, Big5 or Shift-JIS lead byte with its trail byte); 1 for a byte
// below 0x80 and for a byte that starts no whole character.
std::size_t characterLengthAt(std::string_view text, std::size_t i, const std::string& codeSet);
// The text as a MySQL string literal, escaped like mysql_real_escape_string and enclosed in apostrophes.
// The text is in the locale's code page and is escaped character by character, never a trail byte.
std::string QuoteString(std::string_view text);
// A backslash before each apostrophe, ampersand, number sign, percent sign and backslash; not enclosed.
// Character by character of the locale's code page, like QuoteString.
std::string EscapeString(std::string_view text);

// The text with every control character (below 0x20, and 0x7F) replaced by `replacement`: a value
// that must stay on one line of a log or a comment.
std::string OneLine(std::string_view text, char replacement);
// The moment `when` in local time, formatted by strftime's `format` (at most 31 bytes).
std::string LocalTimeText(std::time_t when, const char* format);

// UTF-8 bytes as a person reads them on one line: each printable character as it is, and every byte
// that is not part of one (control characters, C1 controls, bytes that are no UTF-8) as \xHH.
std::string printableText(std::string_view utf8);

// The bytes as a hex literal, X'...': the same bytes under every character set and sql_mode.
std::string HexLiteral(std::string_view bytes);
// The value of an upper-case hex digit as HexLiteral writes it; -1 for any other character.
int hexDigitValue(char c);

} // namespace tess
