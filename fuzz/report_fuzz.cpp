// Random sequences of report writes against a model of the bytes the file must hold.
#include "text/ReportFile.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace {

// Opened as binary so that the CR LF pairs are compared exactly as they were written.
std::string fileText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The model of writeInt: 42 in width 5 becomes three blanks and "42", while a number wider than
// the width is not cut.
std::string rendered(std::int32_t value, int width)
{
    std::string digits = std::to_string(value);
    if (width > 0 && static_cast<std::size_t>(width) > digits.size())
        digits.insert(0, static_cast<std::size_t>(width) - digits.size(), ' ');
    return digits;
}

} // namespace

// The lowest bit of the first byte decides whether the report is closed; the bytes after it are
// read as operations, each done on the report and on the model alike.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    // The process id keeps fuzzers running side by side from writing to the same file.
    static const std::string path = "/tmp/tess-report-fuzz-" + std::to_string(::getpid()) + ".txt";
    std::string expected;      // every byte written
    std::string completeLines; // what must remain when the writer is dropped without closing
    const bool closeAtEnd = size > 0 && (data[0] & 1);
    {
        // The inner block ends the report's life before the comparison, so its destructor has run
        // by then.
        tess::ReportFile file("UTF-8");
        file.create(path);
        std::size_t i = 1;
        while (i < size) {
            const std::uint8_t op = data[i++] % 5;
            if (op == 0) {
                const std::size_t n = i < size ? data[i++] % 200 : 0;
                // The length is capped at the input that is left.
                const std::string bytes(reinterpret_cast<const char*>(data) + i, std::min(n, size - i));
                i += bytes.size();
                file.write(bytes);
                expected += bytes;
            } else if (op == 1 && i + 5 <= size) {
                // Needs four bytes for the value and one for a width of 0 to 11; with fewer left,
                // this operation writes a colon instead.
                std::int32_t value;
                std::memcpy(&value, data + i, 4);
                const int width = data[i + 4] % 12;
                i += 5;
                file.writeInt(value, width);
                expected += rendered(value, width);
            } else if (op == 2) {
                file.endLine();
                expected += "\r\n";
                completeLines = expected;
            } else if (op == 3) {
                // Leaves both models alone: even after a flush, an unfinished line must be gone if
                // the report is dropped unclosed.
                file.flush();
            } else {
                file.writeChar(u':');
                expected += ':';
            }
        }
        if (closeAtEnd)
            file.close();
    }
    if (fileText(path) != (closeAtEnd ? expected : completeLines))
        __builtin_trap();
    return 0;
}
