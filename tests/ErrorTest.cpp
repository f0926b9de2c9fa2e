/*
 * Checks the wording of messages: the closing full stop, which of two nested errors is shown, and
 * the text for an I/O code.
 */
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace tess;

// The end of the text decides: a letter, digit, slash, colon or the last byte of an accented
// letter gets a full stop, while a comma, hyphen, bracket, quote, blank or full stop does not.
// Empty text stays empty.
TEST(ErrorTest, FullStopRule)
{
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"Disk full", "Disk full."},
        {"Done.", "Done."},
        {"list,", "list,"},
        {"a-", "a-"},
        {"(x)", "(x)"},
        {"trailing ", "trailing "},
        {"slash/", "slash/."},
        {"digit 9", "digit 9."},
        {"quote'", "quote'"},
        {"colon:", "colon:."},
        {"caf\xC3\xA9", "caf\xC3\xA9."},
    };
    for (const auto& [text, shown] : cases)
        EXPECT_EQ(withFullStop(text), shown) << text;
}

TEST(ErrorTest, InnermostNonEmptyMessageIsShown)
{
    try {
        try {
            throw Error("inner problem");
        } catch (...) {
            std::throw_with_nested(Error("outer"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(displayText(e), "inner problem.");
    }
    // The innermost message is empty here, so the outer one is shown instead.
    try {
        try {
            throw Error("");
        } catch (...) {
            std::throw_with_nested(Error("outer text"));
        }
    } catch (const std::exception& e) {
        EXPECT_EQ(displayText(e), "outer text.");
    }
}

TEST(ErrorTest, IoErrorMessages)
{
    EXPECT_STREQ(IoError(2).what(), "The specified file was not found");
    EXPECT_STREQ(IoError(4).what(), "Too many open files");
    EXPECT_STREQ(IoError(5).what(), "File access denied");
    EXPECT_STREQ(IoError(100).what(), "Read beyond end of file");
    EXPECT_STREQ(IoError(101).what(), "Disk full");
    EXPECT_STREQ(IoError(106).what(), "Invalid numeric input");
    // A code without a text of its own shows its number: 112 does not share the wording of 101.
    EXPECT_STREQ(IoError(32).what(), "I/O error 32");
    EXPECT_STREQ(IoError(112).what(), "I/O error 112");
    EXPECT_EQ(IoError(112).code(), 112);
}
