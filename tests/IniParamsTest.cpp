/*
 * Checks how ini bytes become a list of lines and how settings are then looked up in it. Most
 * tests pass bytes through a small loader that starts from a fresh object, then compare the lines
 * or the values read by name. They pin down line splitting, byte order marks, name matching, flag
 * and number parsing, and the reporting of unknown names. The file test works in a temporary
 * folder because it opens a relative path, and it also checks that a failed load leaves the
 * earlier list in place.
 */
#include "db/IniParams.h"
#include "support/Files.h"
#include "text/Error.h"

#include <gtest/gtest.h>

using namespace tess;
using namespace std::string_literals;

namespace {

// The code set matters for bytes without a byte order mark; a mark in the text takes precedence
// over it.
IniParams load(const std::string& bytes, const std::string& codeSet = "UTF-8")
{
    IniParams p;
    p.loadFromBytes(bytes, codeSet);
    return p;
}

// Encodes by hand, mark first, so the result does not depend on the machine's byte order: U+00E9
// becomes E9 00 in little endian and 00 E9 in big endian.
std::string utf16(const std::u16string& text, bool littleEndian)
{
    std::string out = littleEndian ? "\xFF\xFE" : "\xFE\xFF";
    for (char16_t c : text) {
        const char lo = static_cast<char>(c & 0xFF), hi = static_cast<char>(c >> 8);
        out += littleEndian ? lo : hi;
        out += littleEndian ? hi : lo;
    }
    return out;
}

} // namespace

// A new object already holds the driver line. Loading replaces the whole list instead of merging,
// so a text without DriverID leaves none.
TEST(IniParamsTest, StartsWithDriverLineAndLoadingReplacesIt)
{
    IniParams p;
    EXPECT_EQ(p.value("DriverID"), "MySQL");
    p.loadFromBytes("Server=db\n", "UTF-8");
    EXPECT_EQ(p.value("DriverID"), std::nullopt);
    EXPECT_EQ(p.lines(), std::vector<std::string>{"Server=db"});
}

TEST(IniParamsTest, NamesAndValues)
{
    // Names ignore letter case, but a space before the equals sign belongs to the name. "SERVER "
    // is therefore a different setting, and Server comes from the third line. Values are trimmed
    // and split off at the first equals sign, which keeps "a=b" whole. A leading semicolon does
    // not make a comment.
    const IniParams p = load("driverid=MySQL\r\nSERVER = ignored\r\nserver=  db.local \t\r\nPort=\r\n"
                             "Database=agency\rUser_Name=op\nPassword= a=b \nServer=second\nno equals sign\n"
                             "Other=x\n[Section]\n;comment=1\n");
    EXPECT_EQ(p.value("DriverID"), "MySQL");
    EXPECT_EQ(p.value("Server"), "db.local");
    EXPECT_EQ(p.value("Port"), std::nullopt);
    EXPECT_EQ(p.value("Database"), "agency");
    EXPECT_EQ(p.userName(), "op");
    EXPECT_EQ(p.value("Password"), "a=b");
    EXPECT_EQ(p.value(";comment"), "1");
}

// An empty first entry still hides the later one, and an empty value reads as no value.
TEST(IniParamsTest, FirstOccurrenceWinsEvenWhenEmpty)
{
    const IniParams p = load("Database=\nDatabase=later\n");
    EXPECT_EQ(p.value("Database"), std::nullopt);
}

// The spelling with a space wins wherever it stands, but only if it has a value; otherwise the
// underscored one is used, and then an empty string.
TEST(IniParamsTest, SpacedUserNameCountsInsteadWhereBothHaveValues)
{
    EXPECT_EQ(load("User_Name=a\nUser name=b\n").userName(), "b");
    EXPECT_EQ(load("User_Name=a\nUser name=\n").userName(), "a");
    EXPECT_EQ(load("User name=b\n").userName(), "b");
    EXPECT_EQ(load("").userName(), "");
}

// CR LF, CR and LF each end one line, inner blank lines are kept, and a final line end adds no
// extra entry. A NUL ends the whole text, so C=3 is dropped.
TEST(IniParamsTest, LineEndsAndNul)
{
    EXPECT_EQ(load("A=1\r\nB=2\rC=3\nD=4\r\n").lines(), (std::vector<std::string>{"A=1", "B=2", "C=3", "D=4"}));
    EXPECT_EQ(load("A=1\n\nB=2").lines(), (std::vector<std::string>{"A=1", "", "B=2"}));
    EXPECT_EQ(load("A=1\nB=2\0C=3\n"s).lines(), (std::vector<std::string>{"A=1", "B=2"}));
    EXPECT_TRUE(load("").lines().empty());
    EXPECT_TRUE(load("\0Server=x"s).lines().empty());
}

// The same text in four encodings must give identical lines, though ISO-8859-1 is passed each
// time; the marks decide for the other three.
TEST(IniParamsTest, ByteOrderMarks)
{
    const std::string plain = "DriverID=MySQL\r\nDatabase=caf\xE9\r\n";
    const IniParams ansi = load(plain, "ISO-8859-1");
    const IniParams utf8 = load("\xEF\xBB\xBF"
                                "DriverID=MySQL\r\nDatabase=caf\xC3\xA9\r\n",
                                "ISO-8859-1");
    const IniParams le = load(utf16(u"DriverID=MySQL\r\nDatabase=caf\u00e9\r\n", true), "ISO-8859-1");
    const IniParams be = load(utf16(u"DriverID=MySQL\r\nDatabase=caf\u00e9\r\n", false), "ISO-8859-1");
    EXPECT_EQ(utf8.lines(), ansi.lines());
    EXPECT_EQ(le.lines(), ansi.lines());
    EXPECT_EQ(be.lines(), ansi.lines());
    EXPECT_EQ(load(utf16(u"A=1\0B=2"s, true)).lines(), std::vector<std::string>{"A=1"});
    EXPECT_TRUE(load("\xEF\xBB\xBF").lines().empty());
    // A lone surrogate is replaced without losing step with the rest of the text.
    EXPECT_EQ(load("\xFF\xFE\x00\xD8"
                   "A\x00=\x00"
                   "1\x00\n\x00"
                   "B\x00=\x00"
                   "2\x00"s)
                  .lines(),
              (std::vector<std::string>{"?A=1", "B=2"}));
    EXPECT_TRUE(load("\xFF\xFE").lines().empty());
}

// The default applies only to a missing name. A value that is present but not a yes, such as "1",
// is false even when the default is true. Numbers must be whole integers that fit; anything else
// gives 0.
TEST(IniParamsTest, YesNoAndNumbers)
{
    const IniParams p = load("A=True\nB=yes\nC=no\nD=1\nE=false\nF=  y\n");
    EXPECT_TRUE(p.yes("A", false));
    EXPECT_TRUE(p.yes("B", false));
    EXPECT_FALSE(p.yes("C", true));
    EXPECT_FALSE(p.yes("D", true));
    EXPECT_FALSE(p.yes("E", true));
    EXPECT_TRUE(p.yes("F", false));
    EXPECT_TRUE(p.yes("Missing", true));
    EXPECT_FALSE(p.yes("Missing", false));
    EXPECT_EQ(IniParams::number("3306"), 3306);
    EXPECT_EQ(IniParams::number("-5"), -5);
    EXPECT_EQ(IniParams::number("33O6"), 0);
    EXPECT_EQ(IniParams::number("12.5"), 0);
    EXPECT_EQ(IniParams::number("99999999999999999999999"), 0);
    EXPECT_EQ(IniParams::number(""), 0);
}

TEST(IniParamsTest, UnreadableFileKeepsTheListAndNamesThePath)
{
    tess::test::TempWorkingFolder folder;
    IniParams p;
    try {
        p.loadFromFile("utility.ini", "UTF-8");
        FAIL() << "no error for a missing file";
    } catch (const Error& e) {
        const std::string expected =
            "Cannot open file \"" + (folder.path() / "utility.ini").string() + "\". No such file or directory";
        EXPECT_EQ(std::string(e.what()), expected);
    }
    EXPECT_EQ(p.lines(), std::vector<std::string>{"DriverID=MySQL"});
    // A directory under that name exists but cannot be read as a file, which covers a failure
    // other than a missing path.
    std::filesystem::create_directory("utility.ini");
    EXPECT_THROW(p.loadFromFile("utility.ini", "UTF-8"), Error);
    EXPECT_EQ(p.lines(), std::vector<std::string>{"DriverID=MySQL"});
}

TEST(IniParamsTest, UnknownNamesAreListedOnceAsFirstWritten)
{
    // Every name the tool or its connection layer knows, in any letter case, is no unknown one.
    const IniParams known = load("DRIVERID=MySQL\nserver=x\nPort=1\nDatabase=d\nUser_Name=u\nUser name=v\n"
                                 "Password=p\nCharacterSet=utf8\nCompress=no\nUseSSL=no\nSSL_key=k\nSSL_cert=c\n"
                                 "SSL_ca=a\nSSL_capath=p\nSSL_cipher=c\nLoginTimeout=1\nReadTimeout=1\n"
                                 "WriteTimeout=1\nResultMode=Store\nTinyIntFormat=Boolean\nMetaDefCatalog=x\n"
                                 "MetaCurCatalog=x\nMonitorBy=x\nPooled=no\nPoolCleanupTimeout=1\n"
                                 "PoolExpireTimeout=1\nPoolMaximumItems=1\nNewPassword=x\nConnectionDef=x\n"
                                 "commitevery=5\nJoinedUpdates=yes\nPipeline=8\n");
    EXPECT_TRUE(known.unknownNames().empty());

    // Theme appears three times in two letter cases but is listed once, in its first spelling.
    // "Server " is unknown because of its trailing space. Lines with no equals sign or no name are
    // not reported.
    const IniParams p = load("DriverID=MySQL\nTheme=dark\nno equals sign\n=value\nTHEME=light\nServer =x\n"
                             ";comment=1\nTheme=\nDatabse=agency\n");
    EXPECT_EQ(p.unknownNames(), (std::vector<std::string>{"Theme", "Server ", ";comment", "Databse"}));
    // The escape character is shown as a question mark, so a name from the file cannot send
    // control sequences to the terminal.
    EXPECT_EQ(unknownSettingWarnings(load("Foo=1\nBa\x1b[2Jr=2\n")),
              (std::vector<std::string>{"utility.ini: unknown setting \"Foo\" (ignored)",
                                        "utility.ini: unknown setting \"Ba?[2Jr\" (ignored)"}));
}
