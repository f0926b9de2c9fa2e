#include "text/TextHelpers.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace std::string_literals;

struct PadCase {
    std::string text;
    int length;
    std::string left;
    std::string right;
};

class PadTest : public ::testing::TestWithParam<PadCase> {};

TEST_P(PadTest, PadsWithBlanksAndNeverCuts)
{
    const PadCase& c = GetParam();
    EXPECT_EQ(LeftPad(c.text, c.length), c.left);
    EXPECT_EQ(Pad(c.text, c.length), c.right);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PadTest,
    ::testing::Values(PadCase{"", 2, "  ", "  "}, PadCase{"1", 2, " 1", "1 "}, PadCase{"01", 2, "01", "01"},
                      PadCase{"001", 2, "001", "001"}, PadCase{"", 20, std::string(20, ' '), std::string(20, ' ')},
                      PadCase{"ab", 0, "ab", "ab"}, PadCase{"", 0, "", ""}, PadCase{"ab", -5, "ab", "ab"},
                      PadCase{" a ", 4, "  a ", " a  "},
                      PadCase{"12345678901234567890X", 20, "12345678901234567890X", "12345678901234567890X"}));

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

TEST(EscapeStringTest, BackslashBeforeFiveCharacters)
{
    EXPECT_EQ(EscapeString(""), "");
    EXPECT_EQ(EscapeString("plain text"), "plain text");
    EXPECT_EQ(EscapeString("'&#%\\"), "\\'\\&\\#\\%\\\\");
    EXPECT_EQ(EscapeString("\\\\"), "\\\\\\\\");
    EXPECT_EQ(EscapeString("a\nb\"c\0d"s), "a\nb\"c\0d"s);
}
