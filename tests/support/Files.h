#pragma once

#include <sys/resource.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <string>

namespace tess::test {

// Changes into a fresh temporary folder for the life of the object and removes it afterwards.
class TempWorkingFolder {
public:
    TempWorkingFolder();
    ~TempWorkingFolder();
    TempWorkingFolder(const TempWorkingFolder&) = delete;
    TempWorkingFolder& operator=(const TempWorkingFolder&) = delete;
    const std::filesystem::path& path() const { return m_path; }

private:
    std::filesystem::path m_previous;
    std::filesystem::path m_path;
};

// Limits the size of the files this process writes, with SIGXFSZ ignored: a write that reaches the
// limit is cut short there and the next one fails with EFBIG, as on a device that fills up.
class FileSizeLimit {
public:
    explicit FileSizeLimit(rlim_t bytes);
    ~FileSizeLimit();
    FileSizeLimit(const FileSizeLimit&) = delete;
    FileSizeLimit& operator=(const FileSizeLimit&) = delete;

private:
    rlimit m_previous{};
    void (*m_previousHandler)(int);
};

std::string readFile(const std::filesystem::path& path);
// The message of the error the action raises; "" when it raises none.
std::string errorOf(const std::function<void()>& action);
// The lines, each ended with CR LF, as a report file holds them.
std::string lines(std::initializer_list<std::string> items);
void writeFile(const std::filesystem::path& path, const std::string& bytes);
// How often `part` occurs in `text`, not overlapping.
std::size_t occurrences(const std::string& text, const std::string& part);

} // namespace tess::test
