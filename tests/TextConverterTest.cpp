/*
 * Checks conversion between UTF-8, legacy code pages and UTF-16 by comparing exact output bytes,
 * so the expected strings are written as hex escapes. A converter is built for one direction and
 * one substitution mode, and its result carries both the text and a flag that turns false once
 * something was replaced.
 */
#include "text/TextConverter.h"

#include <gtest/gtest.h>

using namespace tess;

TEST(TextConverterTest, Utf8ToLegacyCodePageSubstitutesAndSaysSo)
{
    const TextConverter toLatin("UTF-8", "ISO-8859-1", TextConverter::Substitute::BestFit);
    const Converted plain = toLatin.convert("abc");
    EXPECT_EQ(plain.text, "abc");
    EXPECT_TRUE(plain.exact);
    const Converted accented = toLatin.convert("caf\xC3\xA9");
    EXPECT_EQ(accented.text, "caf\xE9");
    EXPECT_TRUE(accented.exact);
    // None of these characters exists in ISO-8859-1: the euro sign becomes EUR, the curly quotes
    // become straight ones, and U+4E2D, with no near equivalent, becomes a question mark.
    const Converted euro = toLatin.convert("5 \xE2\x82\xAC and \xE2\x80\x9Cq\xE2\x80\x9D and \xE4\xB8\xAD");
    EXPECT_FALSE(euro.exact);
    EXPECT_EQ(euro.text, "5 EUR and \"q\" and ?");
}

TEST(TextConverterTest, QuestionMarkModeNeverProducesQuotesOrBackslashes)
{
    // A right single quotation mark or a fullwidth backslash must not become ' or \ on the way
    // to the server: the statement has already been quoted.
    const TextConverter toServer("UTF-8", "CP1252", TextConverter::Substitute::QuestionMark);
    // CP1252 has U+2019 as byte 0x92, so it survives; the fullwidth backslash and apostrophe have
    // no place there.
    const Converted c = toServer.convert("x\xE2\x80\x99y\xEF\xBC\xBCz\xEF\xBC\x87");
    EXPECT_EQ(c.text, "x\x92y?z?");
    const TextConverter toAscii("UTF-8", "ASCII", TextConverter::Substitute::QuestionMark);
    EXPECT_EQ(toAscii.convert("it\xE2\x80\x99s").text, "it?s");
}

TEST(TextConverterTest, InvalidInputBytesBecomeQuestionMarks)
{
    const TextConverter c("UTF-8", "UTF-8", TextConverter::Substitute::BestFit);
    // The literal is split because \xFFb would be read as one hex escape. The final 0xC3 is a lead
    // byte whose continuation never comes.
    const Converted r = c.convert("a\xFF"
                                  "b\xC3");
    EXPECT_EQ(r.text, "a?b?");
    EXPECT_FALSE(r.exact);
}

TEST(TextConverterTest, MultiByteServerCharsetsRoundTrip)
{
    const std::string han = "\xE7\xB8\x97\xE8\xA1\xA8"; // two characters whose GBK/Big5/SJIS forms hold 0x5C
    for (const char* set : {"GBK", "BIG5", "CP932"}) {
        const TextConverter out("UTF-8", set, TextConverter::Substitute::QuestionMark);
        const TextConverter back(set, "UTF-8", TextConverter::Substitute::BestFit);
        const Converted there = out.convert(han);
        const Converted again = back.convert(there.text);
        // A substituted character cannot be recovered, so the round trip is required only of exact
        // conversions.
        if (there.exact) {
            EXPECT_EQ(again.text, han) << set;
        }
        EXPECT_EQ(back.convert(out.convert("a\\'b").text).text, "a\\'b") << set;
    }
}

TEST(TextConverterTest, WideTextIntoCodePage)
{
    EXPECT_EQ(toCodePage(u"Caf\u00e9", "UTF-8").text, "Caf\xC3\xA9");
    EXPECT_EQ(toCodePage(u"Caf\u00e9", "ISO-8859-1").text, "Caf\xE9");
    EXPECT_EQ(toCodePage(u"\u4e2d", "ISO-8859-1").text, "?");
    EXPECT_EQ(fromCodePage("Caf\xE9", "ISO-8859-1"), u"Caf\u00e9");
}
