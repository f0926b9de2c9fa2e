/*
 * Runs a table of texts through the ASCII helpers: letter-case folding, comparison regardless of
 * case, trimming, recognising UTF-8 as a code-set name and reading whole numbers. A row holds one
 * text with the result expected of each helper, and a single parameterized test checks them all on
 * that row. The rows share no state, so a failure points at one text. A new edge case is a new row
 * with its expectations filled in.
 */
#include "text/Ascii.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

using namespace tess;
using namespace std::string_literals;

namespace {

struct AsciiCase {
    const char* name;
    std::string text;
    std::string lower;
    std::string upper;
    std::string notEqual; // a text that must not compare equal to `text` in any letter case
    // Control characters go with the blanks at both ends, NUL among them, but 0x7F stays.
    std::string trimmed;
    bool utf8;                         // read as a code-set name
    // The sign is not counted as a digit, so "-999999999999999999" still fits the 18. Nothing is
    // trimmed first: "12 " gives no number.
    std::optional<long long> number;   // up to 18 digits, as the parameter list reads numbers
    std::optional<long long> number10; // up to 10 digits, as a field is read as a whole number
};

void PrintTo(const AsciiCase& c, std::ostream* os)
{
    *os << c.name;
}

// NeighboursOfTheLetters swaps "@" with "`" and "[" with "{", which differ only in bit 0x20 as "A"
// and "a" do: folding by that bit alone would call them equal. In NulAndDelete the suffix s keeps
// the NUL bytes, and the literals are split because "\x7Fa" would be read as one escape.
const AsciiCase cases[] = {
    {"Word", "MySQL", "mysql", "MYSQL", "MySQM", "MySQL", false, {}, {}},
    {"Empty", "", "", "", "x", "", false, {}, {}},
    {"Utf8Dashed", "utf-8", "utf-8", "UTF-8", "utf-9", "utf-8", true, {}, {}},
    {"Utf8Plain", "Utf8", "utf8", "UTF8", "Utf7", "Utf8", true, {}, {}},
    {"Utf16", "UTF-16", "utf-16", "UTF-16", "UTF-8", "UTF-16", false, {}, {}},
    {"Utf8WithBlanks", " UTF-8 ", " utf-8 ", " UTF-8 ", "UTF-8", "UTF-8", false, {}, {}},
    {"NeighboursOfTheLetters", "@[\\]^_`{", "@[\\]^_`{", "@[\\]^_`{", "`{\\]^_@[", "@[\\]^_`{", false, {}, {}},
    // Bytes above 127 keep their case: no code page is assumed.
    {"Latin1Letters", "\xC9T\xC9", "\xC9t\xC9", "\xC9T\xC9", "\xE9t\xE9", "\xC9T\xC9", false, {}, {}},
    {"ControlsAroundANumber",
     "\t\r\n 42 \x01",
     "\t\r\n 42 \x01",
     "\t\r\n 42 \x01",
     "\t\r\n 43 \x01",
     "42",
     false,
     {},
     {}},
    {"NulAndDelete",
     "\0\x7F"
     "a\x7F\0"s,
     "\0\x7F"
     "a\x7F\0"s,
     "\0\x7F"
     "A\x7F\0"s,
     "\0\x7F"
     "b\x7F\0"s,
     "\x7F"
     "a\x7F",
     false,
     {},
     {}},
    {"Number", "42", "42", "42", "43", "42", false, 42, 42},
    {"SignedLeadingZeros", "+007", "+007", "+007", "-007", "+007", false, 7, 7},
    {"Int32Minimum", "-2147483648", "-2147483648", "-2147483648", "-2147483649", "-2147483648", false, -2147483648LL,
     -2147483648LL},
    {"ElevenDigits",
     "12345678901",
     "12345678901",
     "12345678901",
     "12345678902",
     "12345678901",
     false,
     12345678901LL,
     {}},
    {"EighteenDigits",
     "-999999999999999999",
     "-999999999999999999",
     "-999999999999999999",
     "+999999999999999999",
     "-999999999999999999",
     false,
     -999999999999999999LL,
     {}},
    {"NineteenDigits",
     "1234567890123456789",
     "1234567890123456789",
     "1234567890123456789",
     "1234567890123456780",
     "1234567890123456789",
     false,
     {},
     {}},
    {"SignOnly", "-", "-", "-", "+", "-", false, {}, {}},
    {"TwoSigns", "+-1", "+-1", "+-1", "+-2", "+-1", false, {}, {}},
    {"Fraction", "1.5", "1.5", "1.5", "1,5", "1.5", false, {}, {}},
    {"Exponent", "1e3", "1e3", "1E3", "1f3", "1e3", false, {}, {}},
    {"Hexadecimal", "0x1F", "0x1f", "0X1F", "0x1G", "0x1F", false, {}, {}},
    {"TrailingBlank", "12 ", "12 ", "12 ", "13 ", "12", false, {}, {}},
};

class AsciiTest : public ::testing::TestWithParam<AsciiCase> {};

} // namespace

TEST_P(AsciiTest, FoldsTrimsComparesAndReadsNumbersByteForByte)
{
    const AsciiCase& c = GetParam();
    EXPECT_EQ(asciiLower(c.text), c.lower);
    EXPECT_EQ(asciiUpper(c.text), c.upper);
    EXPECT_TRUE(equalsIgnoringCase(c.text, c.lower));
    EXPECT_TRUE(equalsIgnoringCase(c.upper, c.text));
    EXPECT_FALSE(equalsIgnoringCase(c.text, c.notEqual));
    // With one more letter at the end: a comparison that stopped with the shorter text would find
    // these equal.
    EXPECT_FALSE(equalsIgnoringCase(c.text, c.text + "a"));
    EXPECT_EQ(trimmed(c.text), c.trimmed);
    EXPECT_EQ(isUtf8(c.text), c.utf8);
    EXPECT_EQ(wholeNumber(c.text, 18), c.number);
    EXPECT_EQ(wholeNumber(c.text, 10), c.number10);
}

// The row's name ends the test's name, so it must be unique and hold only letters, digits and
// underscores.
INSTANTIATE_TEST_SUITE_P(Cases, AsciiTest, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<AsciiCase>& param) { return param.param.name; });
