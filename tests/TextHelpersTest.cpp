#include "text/TextHelpers.h"
#include "support/LegacyLocale.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace std::string_literals;

struct PadCase {
    std::string codeSet;
    std::string text;
    int length;
    std::string left;
    std::string right;
};

void PrintTo(const PadCase& c, std::ostream* os)
{
    *os << c.codeSet << " \"" << c.text << "\" to " << c.length;
}

class PadTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadTest, PadsWithBlanksToCharactersOfTheCodePageAndNeverCuts)
{
    const PadCase& c = GetParam();
    EXPECT_EQ(LeftPad(c.text, c.length, c.codeSet), c.left);
    EXPECT_EQ(Pad(c.text, c.length, c.codeSet), c.right);
}

// Text in the code page: é is C3 A9 under UTF-8 and E9 under Latin-1, 中 is D6 D0 under GBK.
const std::string eUtf8 = "\xC3\xA9", eLatin1 = "\xE9";
const std::string polaUtf8 = "P\xC3\x96L\xC3\x84", polaLatin1 = "P\xD6L\xC4";

std::vector<PadCase> padCases()
{
    std::vector<PadCase> cases;
    // Plain ASCII counts alike under every code page.
    for (const char* set : {"UTF-8", "ISO-8859-1", "GBK"})
        for (PadCase c :
             {PadCase{"", "", 2, "  ", "  "}, PadCase{"", "1", 2, " 1", "1 "}, PadCase{"", "01", 2, "01", "01"},
              PadCase{"", "001", 2, "001", "001"}, PadCase{"", "", 20, std::string(20, ' '), std::string(20, ' ')},
              PadCase{"", "ab", 0, "ab", "ab"}, PadCase{"", "", 0, "", ""}, PadCase{"", "ab", -5, "ab", "ab"},
              PadCase{"", " a ", 4, "  a ", " a  "},
              PadCase{"", "12345678901234567890X", 20, "12345678901234567890X", "12345678901234567890X"}}) {
            c.codeSet = set;
            cases.push_back(c);
        }
    // UTF-8 counts characters, whatever their bytes; the C locale's code page is UTF-8 too.
    cases.push_back({"UTF-8", eUtf8, 2, " " + eUtf8, eUtf8 + " "});
    cases.push_back({"utf8", eUtf8, 2, " " + eUtf8, eUtf8 + " "});
    cases.push_back({"UTF-8", eUtf8 + eUtf8, 2, eUtf8 + eUtf8, eUtf8 + eUtf8});
    cases.push_back({"UTF-8", eUtf8 + "1", 2, eUtf8 + "1", eUtf8 + "1"});
    cases.push_back({"UTF-8", polaUtf8, 20, std::string(16, ' ') + polaUtf8, polaUtf8 + std::string(16, ' ')});
    cases.push_back({"UTF-8", "\xF0\x9F\x98\x80", 2, " \xF0\x9F\x98\x80", "\xF0\x9F\x98\x80 "});
    // A single-byte code page counts bytes, which are its characters.
    cases.push_back({"ISO-8859-1", eLatin1, 2, " " + eLatin1, eLatin1 + " "});
    cases.push_back(
        {"ISO-8859-1", polaLatin1, 20, std::string(16, ' ') + polaLatin1, polaLatin1 + std::string(16, ' ')});
    // GBK, Big5 and Shift-JIS count bytes: a two-byte character takes two columns.
    cases.push_back({"GBK", "\xD6\xD0", 2, "\xD6\xD0", "\xD6\xD0"});
    cases.push_back({"GBK", "\xD6\xD0", 4, "  \xD6\xD0", "\xD6\xD0  "});
    return cases;
}

INSTANTIATE_TEST_SUITE_P(Cases, PadTest, ::testing::ValuesIn(padCases()));

TEST(QuoteStringTest, EscapesExactlyTheMysqlSet)
{
    EXPECT_EQ(QuoteString(""), "''");
    EXPECT_EQ(QuoteString("O'Brien"), "'O\\'Brien'");
    EXPECT_EQ(QuoteString("C:\\Docs\\a.pdf"), "'C:\\\\Docs\\\\a.pdf'");
    EXPECT_EQ(QuoteString("a\nb\rc"), "'a\\nb\\rc'");
    EXPECT_EQ(QuoteString("x\0y"s), "'x\\0y'");
    EXPECT_EQ(QuoteString("say \"hi\""), "'say \\\"hi\\\"'");
    EXPECT_EQ(QuoteString("\x1a"), "'\\Z'");
    EXPECT_EQ(QuoteString("%_&#` -- /*"), "'%_&#` -- /*'");
    EXPECT_EQ(QuoteString("\xC3\xA9t\xC3\xA9"), "'\xC3\xA9t\xC3\xA9'");
}

// What a person reads of a value: printable characters of every script as they are, backslashes and
// quotes too, and each byte of a control character or of what is no UTF-8 as \xHH.
TEST(PrintableTextTest, EscapesOnlyWhatIsNotPrintable)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"C:\\OBRENA\\it's \"x\".doc", "C:\\OBRENA\\it's \"x\".doc"},
        {"\xC3\xA9\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xD0\x96\xE4\xB8\xAD\xF0\x9F\x98\x80"},
        {"a\tb\nc\x01\x7F"s + '\0', "a\\x09b\\x0Ac\\x01\\x7F\\x00"},
        {"\xC2\x85", "\\xC2\\x85"},                   // a C1 control
        {"\xE9t\xE9", "\\xE9t\\xE9"},                 // ISO-8859-1, no UTF-8
        {"\xC0\xAF", "\\xC0\\xAF"},                   // an overlong "/"
        {"\xED\xA0\x80", "\\xED\\xA0\\x80"},          // a surrogate
        {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"}, // beyond U+10FFFF
        {"\xE4\xB8", "\\xE4\\xB8"},                   // cut short
    };
    for (const auto& [bytes, shown] : cases)
        EXPECT_EQ(printableText(bytes), shown) << HexLiteral(bytes);
}

TEST(EscapeStringTest, BackslashBeforeFiveCharacters)
{
    EXPECT_EQ(EscapeString(""), "");
    EXPECT_EQ(EscapeString("plain text"), "plain text");
    EXPECT_EQ(EscapeString("'&#%\\"), "\\'\\&\\#\\%\\\\");
    EXPECT_EQ(EscapeString("\\\\"), "\\\\\\\\");
    EXPECT_EQ(EscapeString("a\nb\"c\0d"s), "a\nb\"c\0d"s);
}

// In a multi-byte code page a trail byte may be 0x5C (a backslash) or look like a quote: it belongs
// to its character and is never escaped, else the escape would end the literal early.
struct MultiByteCase {
    const char* name;
    const char* locale;
    std::string text;
    std::string quoted;
    std::string escaped;
};

void PrintTo(const MultiByteCase& c, std::ostream* os)
{
    *os << c.name;
}

class MultiByteEscapeTest : public ::testing::TestWithParam<MultiByteCase> {};

TEST_P(MultiByteEscapeTest, TrailBytesStayWithTheirCharacter)
{
    const MultiByteCase& c = GetParam();
    tess::test::LegacyLocale locale(c.locale);
    ASSERT_EQ(locale.error(), "");
    EXPECT_EQ(QuoteString(c.text), c.quoted);
    EXPECT_EQ(EscapeString(c.text), c.escaped);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, MultiByteEscapeTest,
    ::testing::Values(
        // GBK: 乗 is 81 5C; a stored path that would otherwise end the literal and add a condition.
        MultiByteCase{"GbkTrailBackslash", "zh_CN.GBK", "C:\\OBRENA\\\x81\x5C' where 1=1 #",
                      "'C:\\\\OBRENA\\\\\x81\x5C\\' where 1=1 #'", "C:\\\\OBRENA\\\\\x81\x5C\\' where 1=1 \\#"},
        // Big5: 許 is B3 5C and 功 is A5 5C; an escape would turn them into a line feed and a tab.
        MultiByteCase{"Big5TrailBackslash", "zh_TW.BIG5", "\xB3\x5Cn\xA5\x5Ct.doc", "'\xB3\x5Cn\xA5\x5Ct.doc'",
                      "\xB3\x5Cn\xA5\x5Ct.doc"},
        // Shift-JIS: ソ is 83 5C; the apostrophe after it is still escaped.
        MultiByteCase{"ShiftJisTrailBackslash", "ja_JP.SJIS", "\x83\x5C'", "'\x83\x5C\\''", "\x83\x5C\\'"},
        // A lead byte at the very end is no whole character: the bytes are taken one by one.
        MultiByteCase{"GbkCutLeadByte", "zh_CN.GBK", "a'\x81", "'a\\'\x81'", "a\\'\x81"}),
    [](const ::testing::TestParamInfo<MultiByteCase>& param) { return param.param.name; });
