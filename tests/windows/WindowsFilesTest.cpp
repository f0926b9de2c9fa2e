// What the tool promises of its files and text on Windows, where the system, not the tool, keeps most
// of the promises: share modes, byte-range locks, renames, code pages. Run under Wine by ctest.
#include "os/CodeSets.h"
#include "os/Files.h"
#include "text/Error.h"
#include "text/RegularFile.h"
#include "text/ReportFile.h"
#include "text/TextConverter.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <windows.h>

namespace {

namespace fs = std::filesystem;
using namespace tess;

// A fresh folder of its own under the temporary folder, worked in for the test's length.
class WindowsFiles : public ::testing::Test {
protected:
    void SetUp() override
    {
        m_previous = fs::current_path();
        m_folder = fs::temp_directory_path() / ("tess-windows-" + std::to_string(::GetCurrentProcessId()) + "-" +
                                                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_folder);
        fs::create_directories(m_folder);
        fs::current_path(m_folder);
    }
    void TearDown() override
    {
        fs::current_path(m_previous);
        std::error_code ignored;
        fs::remove_all(m_folder, ignored);
    }

    static std::string contents(const fs::path& path)
    {
        std::ifstream in(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(in), {}};
    }
    // Another program's open of `name`: the handle, or INVALID_HANDLE_VALUE with the error kept.
    static HANDLE openAsAnotherProgram(const wchar_t* name, DWORD access, DWORD& error)
    {
        const HANDLE file = ::CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                          OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        error = file == INVALID_HANDLE_VALUE ? ::GetLastError() : 0;
        return file;
    }

private:
    fs::path m_previous;
    fs::path m_folder;
};

TEST_F(WindowsFiles, AnOpenReportMayBeReadByAnotherProgramButNotWritten)
{
    ReportFile report("CP1252");
    report.create("r.txt");
    report.writeLine("first line");
    report.flush();
    report.handOver();

    DWORD error = 0;
    const HANDLE writer = openAsAnotherProgram(L"r.txt", GENERIC_WRITE, error);
    EXPECT_EQ(writer, INVALID_HANDLE_VALUE);
    EXPECT_EQ(error, static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (writer != INVALID_HANDLE_VALUE)
        ::CloseHandle(writer);

    const HANDLE reader = openAsAnotherProgram(L"r.txt", GENERIC_READ, error);
    ASSERT_NE(reader, INVALID_HANDLE_VALUE) << "error " << error;
    char bytes[64] = {};
    DWORD got = 0;
    // The lock that keeps a second copy of the tool out lies beyond the data: reading is never stopped.
    EXPECT_TRUE(::ReadFile(reader, bytes, sizeof bytes, &got, nullptr));
    EXPECT_EQ(std::string(bytes, got), "first line\r\n");
    ::CloseHandle(reader);

    // A second writer of the tool's own is refused as another program holding the file (code 32, as on
    // Linux), and the first one's file is left as it was.
    ReportFile second("CP1252");
    try {
        second.create("r.txt");
        ADD_FAILURE() << "a second writer opened the report";
    } catch (const IoError& e) {
        EXPECT_STREQ(e.what(), "I/O error 32");
    }
    report.close();
    EXPECT_EQ(contents("r.txt"), "first line\r\n");
}

TEST_F(WindowsFiles, AReportWithAnotherNameIsReplacedNotWrittenThrough)
{
    std::ofstream("kept.txt", std::ios::binary) << "another file's text\r\n";
    ASSERT_TRUE(::CreateHardLinkW(L"r.txt", L"kept.txt", nullptr));
    ReportFile report("CP1252");
    report.create("r.txt");
    report.writeLine("the report");
    report.close();
    EXPECT_EQ(contents("r.txt"), "the report\r\n");
    EXPECT_EQ(contents("kept.txt"), "another file's text\r\n");
}

TEST_F(WindowsFiles, LinesPutInPlaceTakeTheNameOfTheReportTheRunHoldsOpen)
{
    ReportFile report("CP1252");
    report.create("r.txt");
    report.writeLine("one");
    report.writeLine("three");
    report.flush();
    report.handOver();
    report.insert({{5, "two\r\n"}});
    report.writeLine("four");
    report.close();
    EXPECT_EQ(contents("r.txt"), "one\r\ntwo\r\nthree\r\nfour\r\n");
    EXPECT_EQ(std::distance(fs::directory_iterator("."), fs::directory_iterator()), 1); // nothing left beside it
}

TEST_F(WindowsFiles, TheTwoLocksOfAFileExcludeOnlyTheirOwnKind)
{
    std::ofstream("j.sql", std::ios::binary) << "-- a journal\n";
    const RegularFile run = openRegularFile("j.sql", {.read = true, .write = true}, Links::Refuse);
    const RegularFile undo = openRegularFile("j.sql", {.read = true, .write = true}, Links::Refuse);
    const RegularFile secondUndo = openRegularFile("j.sql", {.read = true, .write = true}, Links::Refuse);
    ASSERT_TRUE(run && undo && secondUndo);

    ASSERT_EQ(os::tryLockFile(run.file.get(), os::Lock::Exclusive), 0);
    EXPECT_EQ(os::tryLockFile(undo.file.get(), os::Lock::Shared), EWOULDBLOCK);
    // The undo's own lock is another one: a run's does not stop it, a second undo's does.
    EXPECT_EQ(os::tryLockFile(undo.file.get(), os::Lock::Exclusive, os::LockName::Second), 0);
    EXPECT_EQ(os::tryLockFile(secondUndo.file.get(), os::Lock::Exclusive, os::LockName::Second), EWOULDBLOCK);
    // Neither stops anyone reading what the file holds.
    std::string text(12, '\0');
    EXPECT_EQ(secondUndo.file.readAt(text, 0), 0);
    EXPECT_EQ(text, "-- a journal");
}

TEST_F(WindowsFiles, AReplaceTakesTheNameOfAFileTheCallerHoldsOpen)
{
    std::ofstream("old.txt", std::ios::binary) << "old";
    std::ofstream("new.txt", std::ios::binary) << "new";
    int held = os::openFile("old.txt", {.read = true, .write = true, .othersMayWrite = false}, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(os::replaceFile("new.txt", "old.txt", held), 0);
    if (held >= 0)
        os::closeFile(held);
    EXPECT_EQ(contents("old.txt"), "new");
    EXPECT_FALSE(fs::exists("new.txt"));
    // A name that is taken is never taken over by the rename that must not replace.
    std::ofstream("a.txt", std::ios::binary) << "a";
    std::ofstream("b.txt", std::ios::binary) << "b";
    EXPECT_EQ(os::renameWithoutReplacing("a.txt", "b.txt"), EEXIST);
    EXPECT_EQ(contents("b.txt"), "b");
}

TEST_F(WindowsFiles, NamesWithAnyCharacterAreReachedWhole)
{
    const std::string folder = "dossier-\xC3\xA9-\xE4\xB8\xAD"; // "dossier-é-中" in UTF-8
    ASSERT_EQ(os::makeFolder(folder), 0);
    ReportFile report("CP1252");
    report.create(folder + "/r.txt");
    report.writeLine("inside");
    report.close();
    EXPECT_EQ(contents(fs::path(L"dossier-\u00e9-\u4e2d") / "r.txt"), "inside\r\n");
    os::FileFacts facts;
    EXPECT_EQ(os::factsAt(folder, true, facts), 0);
    EXPECT_EQ(facts.kind, "a folder");
}

TEST_F(WindowsFiles, AScratchFileIsGoneOnceClosed)
{
    const int scratch = os::createScratchFile(".");
    ASSERT_GE(scratch, 0);
    EXPECT_EQ(os::writeSome(scratch, "rows", 4), 4);
    std::string back(4, '\0');
    EXPECT_EQ(os::readSomeAt(scratch, back.data(), 4, 0), 4);
    EXPECT_EQ(back, "rows");
    os::closeFile(scratch);
    EXPECT_TRUE(fs::is_empty("."));
}

// The system's own conversion, best fit included: what the reports are written with.
TEST(WindowsCodePages, WideTextTakesTheCodePagesBestFit)
{
    struct Case {
        const char* codeSet;
        std::u16string wide;
        std::string bytes;
        bool exact;
    };
    const Case cases[] = {
        {"CP1252", u"\u2019", "\x92", true},    // in the code page
        {"CP1252", u"\u0101", "a", false},      // ā: best fit
        {"CP1252", u"\u4e2d", "?", false},      // no fit at all
        {"CP936", u"\u0101", "\xA8\xA1", true}, // GBK has ā
        {"GBK", u"\u4e2d", "\xD6\xD0", true},   // the iconv name of the same code page
        {"UTF-8", u"\u0101\u2019", "\xC4\x81\xE2\x80\x99", true},
    };
    for (const Case& c : cases) {
        const Converted converted = toCodePage(c.wide, c.codeSet);
        EXPECT_EQ(converted.text, c.bytes) << c.codeSet;
        EXPECT_EQ(converted.exact, c.exact) << c.codeSet;
        if (c.exact) {
            EXPECT_EQ(fromCodePage(converted.text, c.codeSet), c.wide) << c.codeSet;
        }
    }
    EXPECT_EQ(os::systemCodeSet(), "CP" + std::to_string(::GetACP()));
    EXPECT_THROW(TextConverter("KLINGON", "UTF-8", TextConverter::Substitute::BestFit), Error);
}

} // namespace
