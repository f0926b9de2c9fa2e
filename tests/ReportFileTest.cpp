#include "text/ReportFile.h"
#include "support/Files.h"
#include "text/Error.h"
#include "text/OsError.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <gtest/gtest.h>
#include <iterator>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace tess;
using tess::test::FileSizeLimit;
using tess::test::readFile;
using tess::test::TempWorkingFolder;
using tess::test::writeFile;

namespace {

int ioCodeOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const IoError& e) {
        return e.code();
    }
    return 0;
}

} // namespace

TEST(ReportFileTest, LinesEndWithCrLfAndIntegersRenderAsSpecified)
{
    TempWorkingFolder folder;
    ReportFile f("UTF-8");
    f.create("r.txt");
    f.writeInt(0);
    f.writeChar(u' ');
    f.writeInt(-42);
    f.endLine();
    f.writeInt(123, 8);
    f.writeChar(u'[');
    f.writeInt(123456789, 8);
    f.writeChar(u':');
    f.writeInt(INT32_MIN);
    f.endLine();
    f.writeWide(u"caf\u00e9");
    f.writeWide(u"");
    f.endLine();
    f.endLine();
    f.close();
    EXPECT_EQ(readFile("r.txt"), "0 -42\r\n     123[123456789:-2147483648\r\ncaf\xC3\xA9\r\n\r\n");
}

TEST(ReportFileTest, WideTextOutsideTheCodePageIsSubstituted)
{
    TempWorkingFolder folder;
    ReportFile f("ISO-8859-1");
    f.create("r.txt");
    f.writeWide(u"a\u00e9b\u4e2dc");
    f.endLine();
    f.close();
    EXPECT_EQ(readFile("r.txt"), "a\xE9"
                                 "b?c\r\n");
}

// Single characters take the same conversion as wide text, whether ASCII or not, and in a code set
// that does not keep ASCII as single bytes too.
TEST(ReportFileTest, CharactersAreConvertedLikeWideText)
{
    struct Case {
        const char* codeSet;
        std::string expected;
    };
    const Case cases[] = {
        {"UTF-8", std::string(":\xC3\xA9") + "a\xE4\xB8\xAD:"},
        {"ISO-8859-1", std::string(":\xE9") + "a?:"},
        {"UTF-16LE", std::string(":\0\xE9\0a\0\x2D\x4E:\0", 10)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.codeSet);
        TempWorkingFolder folder;
        ReportFile f(c.codeSet);
        f.create("r.txt");
        f.writeChar(u':');
        f.writeChar(u'\u00e9');
        f.writeWide(u"a\u4e2d");
        f.writeChar(u':');
        f.close();
        EXPECT_EQ(readFile("r.txt"), c.expected);
    }
}

TEST(ReportFileTest, ExistingFileIsReplacedAndNoLinesLeaveZeroBytes)
{
    TempWorkingFolder folder;
    writeFile("r.txt", "old report that is longer\r\n");
    ReportFile f("UTF-8");
    f.create("r.txt");
    EXPECT_EQ(readFile("r.txt"), "");
    f.close();
    EXPECT_EQ(readFile("r.txt"), "");
}

TEST(ReportFileTest, BufferHoldsUpToItsSizeUntilFlush)
{
    TempWorkingFolder folder;
    ReportFile f("UTF-8");
    f.create("r.txt");
    f.write(std::string(ReportFile::bufferSize - 30, 'a'));
    f.endLine(); // 28 bytes short of a full buffer
    EXPECT_EQ(readFile("r.txt").size(), 0u);
    f.write(std::string(30, 'b'));
    EXPECT_EQ(readFile("r.txt").size(), ReportFile::bufferSize);
    f.flush();
    EXPECT_EQ(readFile("r.txt").size(), ReportFile::bufferSize + 2);
    f.close();
}

TEST(ReportFileTest, ReadOnlyFileFailsWithCode5AndStaysAsItWas)
{
    TempWorkingFolder folder;
    writeFile("r.txt", "previous\r\n");
    ::chmod("r.txt", 0444);
    ReportFile f("UTF-8");
    try {
        f.create("r.txt");
        FAIL() << "create succeeded on a read-only file";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 5);
        EXPECT_STREQ(e.what(), "File access denied");
    }
    EXPECT_EQ(readFile("r.txt"), "previous\r\n");
}

TEST(ReportFileTest, FileHeldByAnotherWriterFailsWithCode32AndStaysAsItWas)
{
    TempWorkingFolder folder;
    writeFile("r.txt", "held\r\n");
    const int other = ::open("r.txt", O_WRONLY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ReportFile f("UTF-8");
    try {
        f.create("r.txt");
        FAIL() << "create succeeded on a held file";
    } catch (const IoError& e) {
        EXPECT_EQ(e.code(), 32);
        EXPECT_STREQ(e.what(), "I/O error 32");
    }
    EXPECT_EQ(readFile("r.txt"), "held\r\n");
    ::close(other);

    // A second writer of this program is refused the same way while the first holds it.
    ReportFile first("UTF-8");
    first.create("r.txt");
    ReportFile second("UTF-8");
    EXPECT_EQ(ioCodeOf([&] { second.create("r.txt"); }), 32);
}

TEST(ReportFileTest, FolderInsteadOfFileAndMissingFolder)
{
    TempWorkingFolder folder;
    std::filesystem::create_directory("adir");
    ReportFile f("UTF-8");
    EXPECT_EQ(ioCodeOf([&] { f.create("adir"); }), 5);
    EXPECT_EQ(ioCodeOf([&] { f.create("missing/r.txt"); }), 2);
}

// A device that takes nothing (every write fails, as on a full disk): the failure of a short line
// waits in the buffer until close; a line longer than the buffer fails at its end.
TEST(ReportFileTest, FullDeviceIsReportedAtTheEndOfTheLineOrAtClose)
{
    TempWorkingFolder folder;
    const int efbig = osErrorCode(EFBIG);
    const FileSizeLimit nothing(0); // outlives the writers, whose destructors write too
    ReportFile f("UTF-8");
    f.create("short.txt");
    f.write("short");
    EXPECT_EQ(ioCodeOf([&] { f.endLine(); }), 0);
    EXPECT_EQ(ioCodeOf([&] { f.close(); }), efbig);

    ReportFile g("UTF-8");
    g.create("long.txt");
    g.write(std::string(ReportFile::bufferSize + 72, 'x'));
    EXPECT_EQ(ioCodeOf([&] { g.endLine(); }), efbig);
}

// A report is written only to a regular file of its own name: a named pipe, a device or a symbolic link
// standing there is refused at once, before a byte is written, and what a link leads to stays as it was
// (nothing is made where a dangling one points).
TEST(ReportFileTest, OnlyARegularFileOfItsNameIsWritten)
{
    const struct {
        const char* what;
        std::function<void()> make; // what stands at r.txt
        std::string name;
        std::string error;
    } cases[] = {
        {"a named pipe", [] { ASSERT_EQ(::mkfifo("r.txt", 0644), 0); }, "r.txt",
         "Cannot write the report r.txt: it is a named pipe (FIFO), not a regular file"},
        {"a device", [] {}, "/dev/null",
         "Cannot write the report /dev/null: it is a character device, not a regular file"},
        {"a link to a file", [] { std::filesystem::create_symlink("target.txt", "r.txt"); }, "r.txt",
         "Cannot write the report r.txt: it is a symbolic link, which the tool does not follow here"},
        {"a link to nowhere", [] { std::filesystem::create_symlink("missing.txt", "r.txt"); }, "r.txt",
         "Cannot write the report r.txt: it is a symbolic link, which the tool does not follow here"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempWorkingFolder folder;
        writeFile("target.txt", "the file a link leads to\r\n");
        c.make();
        ReportFile f("UTF-8");
        try {
            f.create(c.name);
            ADD_FAILURE() << "no error";
        } catch (const FileError& e) {
            EXPECT_EQ(std::string(e.what()), c.error);
        }
        EXPECT_FALSE(f.isOpen());
        EXPECT_EQ(readFile("target.txt"), "the file a link leads to\r\n");
        EXPECT_FALSE(std::filesystem::exists("missing.txt"));
    }
}

// A report whose file has another name (a hard link) is never written through: a new file takes the
// report's name, with the old one's permissions, and the other name keeps what it held, also when lines
// go in later. A read-only or held file is refused as without the link, and stays as it was.
TEST(ReportFileTest, AFileWithAnotherNameIsReplacedNotWrittenThrough)
{
    TempWorkingFolder folder;
    writeFile("real.txt", "the real report\r\n");
    ::chmod("real.txt", 0640);
    ASSERT_EQ(::link("real.txt", "r.txt"), 0);
    ReportFile f("UTF-8");
    f.create("r.txt");
    f.writeLine("second");
    f.handOver();
    f.insert({{0, "first\r\n"}});
    f.writeLine("third");
    f.close();
    EXPECT_EQ(readFile("r.txt"), "first\r\nsecond\r\nthird\r\n");
    EXPECT_EQ(readFile("real.txt"), "the real report\r\n");
    struct stat info {};
    ASSERT_EQ(::stat("r.txt", &info), 0);
    EXPECT_EQ(info.st_nlink, 1u);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator("."), std::filesystem::directory_iterator()), 2)
        << "a file beside them stayed behind";

    // Read-only, and held by another writer: refused with code 5 and 32, both names as they were.
    ::unlink("r.txt");
    ASSERT_EQ(::link("real.txt", "r.txt"), 0);
    ::chmod("real.txt", 0444);
    ReportFile readOnly("UTF-8");
    EXPECT_EQ(ioCodeOf([&] { readOnly.create("r.txt"); }), 5);
    ::chmod("real.txt", 0644);
    const int other = ::open("real.txt", O_WRONLY);
    ASSERT_EQ(::flock(other, LOCK_EX | LOCK_NB), 0);
    ReportFile held("UTF-8");
    EXPECT_EQ(ioCodeOf([&] { held.create("r.txt"); }), 32);
    ::close(other);
    EXPECT_EQ(readFile("real.txt"), "the real report\r\n");
    EXPECT_EQ(readFile("r.txt"), "the real report\r\n");
}

TEST(ReportFileTest, FileLeftOpenByAnErrorKeepsExactlyItsCompleteLinesAndIsReleased)
{
    TempWorkingFolder folder;
    {
        ReportFile f("UTF-8");
        f.create("r.txt");
        f.writeLine("first");
        f.writeLine("second");
        f.write("a line the error interrupted");
        // The operation ends here with an error; the writer goes out of scope unclosed.
    }
    EXPECT_EQ(readFile("r.txt"), "first\r\nsecond\r\n");
    {
        ReportFile f("UTF-8");
        f.create("r.txt");
        f.writeLine("kept");
        f.write(std::string(ReportFile::bufferSize + 100, 'x')); // already partly handed to the file
    }
    EXPECT_EQ(readFile("r.txt"), "kept\r\n");
    ReportFile again("UTF-8");
    again.create("r.txt");
    again.writeLine("second run");
    again.close();
    EXPECT_EQ(readFile("r.txt"), "second run\r\n");
}

// Whichever call makes the write that the device cuts short, the file ends at the last line end it
// holds whole; a line feed inside a value is no line end. After the failure nothing more is
// written, and close says so again.
TEST(ReportFileTest, WriteCutShortLeavesTheLastWholeLine)
{
    const std::string first = "first";
    const std::string second = "x\nsecond value"; // a stored value with a line feed of its own
    const std::string firstLine = first + "\r\n", secondLine = second + "\r\n";
    const int efbig = osErrorCode(EFBIG);
    struct Case {
        const char* how;
        rlim_t limit; // the size at which the file stops growing
        std::function<int(ReportFile&)> end;
        int code; // what the end raises
        std::string expected;
    };
    const Case cases[] = {
        {"the writer is dropped unclosed", 9, [](ReportFile&) { return 0; }, 0, firstLine},
        {"close", 26, [](ReportFile& f) { return ioCodeOf([&] { f.close(); }); }, efbig, firstLine + secondLine},
        {"flush, then the writer is dropped", 9, [](ReportFile& f) { return ioCodeOf([&] { f.flush(); }); }, efbig,
         firstLine},
        {"a failed flush, then more lines and close", 9,
         [&](ReportFile& f) {
             EXPECT_EQ(ioCodeOf([&] { f.flush(); }), efbig);
             EXPECT_EQ(ioCodeOf([&] { f.writeLine("more"); }), 0);
             return ioCodeOf([&] { f.close(); });
         },
         efbig, firstLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempWorkingFolder folder;
        {
            const FileSizeLimit limit(c.limit); // outlives the writer, whose destructor writes too
            ReportFile f("UTF-8");
            f.create("r.txt");
            f.writeLine(first);
            f.writeLine(second);
            f.writeLine("third");
            f.write("a line the error interrupted");
            EXPECT_EQ(c.end(f), c.code);
        }
        EXPECT_EQ(readFile("r.txt"), c.expected);
    }
}

// A report closed after a failure keeps its whole lines (a partly written line is cut off, also one
// partly in the file) and then the last line it is given, if any; after a failed write nothing is added.
TEST(ReportFileTest, ClosedAfterAFailureKeepsWholeLinesThenItsLastLine)
{
    const std::string last = "** the last line **";
    struct Case {
        const char* how;
        std::string partial; // written after the whole lines
        std::string lastLine;
        rlim_t limit; // the size at which the file stops growing
        std::string expected;
    };
    const std::string whole = "first\r\nx\nsecond\r\n";
    const Case cases[] = {
        {"in mid-line", "half a line", last, RLIM_INFINITY, whole + last + "\r\n"},
        {"in a line partly in the file", std::string(ReportFile::bufferSize + 100, 'x'), last, RLIM_INFINITY,
         whole + last + "\r\n"},
        {"without a last line", "half a line", "", RLIM_INFINITY, whole},
        {"after a write the device cut short", std::string(ReportFile::bufferSize + 100, 'x'), last, 30, whole},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.how);
        TempWorkingFolder folder;
        {
            const FileSizeLimit limit(c.limit);
            ReportFile f("UTF-8");
            f.create("r.txt");
            f.writeLine("first");
            f.writeLine("x\nsecond");
            f.write(c.partial);
            f.closeAfterFailure(c.lastLine);
            EXPECT_FALSE(f.isOpen());
        }
        EXPECT_EQ(readFile("r.txt"), c.expected);
    }
}

// Lines that belong before lines handed over already go in without the file ever holding fewer
// lines: at the end of what was handed over they are appended; elsewhere the file is written anew
// and renamed into place, with the same permissions and still locked against a second writer; what
// waits in the buffer follows them.
TEST(ReportFileTest, InsertedLinesGoInPlaceAndTheFileNeverHoldsFewerLines)
{
    TempWorkingFolder folder;
    ReportFile f("UTF-8");
    f.create("r.txt");
    ASSERT_EQ(::chmod("r.txt", 0640), 0);
    f.writeLine("one");
    const std::uint64_t afterOne = f.size();
    const std::string big(ReportFile::bufferSize, 'y');
    f.writeLine(big);
    f.writeLine("three");
    f.handOver();
    const std::uint64_t afterThree = f.size();
    const auto inode = [] {
        struct stat info {};
        ::stat("r.txt", &info);
        return info.st_ino;
    };
    const ino_t first = inode();
    f.write("four, not ended yet");
    f.insert({{afterThree, "at the end\r\n"}});
    EXPECT_EQ(inode(), first);
    EXPECT_EQ(readFile("r.txt"), "one\r\n" + big + "\r\nthree\r\nat the end\r\n");
    f.insert({{afterOne, "after one\r\n"}, {afterOne, "and again\r\n"}});
    EXPECT_NE(inode(), first);
    EXPECT_EQ(readFile("r.txt"), "one\r\nafter one\r\nand again\r\n" + big + "\r\nthree\r\nat the end\r\n");
    struct stat info {};
    ASSERT_EQ(::stat("r.txt", &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
    ReportFile second("UTF-8");
    EXPECT_EQ(ioCodeOf([&] { second.create("r.txt"); }), 32);
    f.endLine();
    f.close();
    EXPECT_EQ(readFile("r.txt"),
              "one\r\nafter one\r\nand again\r\n" + big + "\r\nthree\r\nat the end\r\nfour, not ended yet\r\n");
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("."))
        ++files;
    EXPECT_EQ(files, 1u); // no temporary file left behind
}

// The operation's flush lets the gate settle what its lines must follow; a gate that raises keeps
// the lines written since the last hand-over out of the file, and the error goes on.
TEST(ReportFileTest, FlushGateThatRaisesKeepsTheLinesSinceTheLastHandOverOut)
{
    TempWorkingFolder folder;
    ReportFile f("UTF-8");
    f.create("r.txt");
    f.writeLine("handed over");
    f.handOver();
    bool refuse = false;
    f.setFlushGate([&] {
        if (refuse)
            throw Error("refused");
    });
    f.writeLine("flushed");
    f.flush();
    refuse = true;
    f.writeLine("a select that will not run");
    EXPECT_THROW(f.flush(), Error);
    f.closeAfterFailure("** the end **");
    EXPECT_EQ(readFile("r.txt"), "handed over\r\nflushed\r\n** the end **\r\n");
}
