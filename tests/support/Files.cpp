/*
 * Gives tests a temporary working folder, a file size limit and small helpers for files and text.
 * The two classes change state that belongs to the whole process and put the earlier state back
 * when destroyed, so objects that overlap must be nested.
 */
#include "support/Files.h"

#include <csignal>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <unistd.h>

namespace tess::test {

TempWorkingFolder::TempWorkingFolder() : m_previous(std::filesystem::current_path())
{
    std::string pattern = (std::filesystem::temp_directory_path() / "tess-work.XXXXXX").string();
    // mkdtemp writes the chosen name over the X's in this same buffer.
    if (!::mkdtemp(pattern.data()))
        throw std::runtime_error("cannot make a temporary folder");
    m_path = pattern;
    std::filesystem::current_path(m_path);
}

TempWorkingFolder::~TempWorkingFolder()
{
    std::error_code ignored;
    // Leaves the folder before removing it. The error_code overloads keep the destructor from
    // throwing.
    std::filesystem::current_path(m_previous, ignored);
    // Without the owner's write permission on the folder, its entries could not be removed.
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ignored);
    std::filesystem::remove_all(m_path, ignored);
}

FileSizeLimit::FileSizeLimit(rlim_t bytes)
{
    ::getrlimit(RLIMIT_FSIZE, &m_previous);
    // The default action of SIGXFSZ ends the process, so it is ignored before the limit drops.
    m_previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit = m_previous;
    // Only the soft limit changes; a lowered hard limit could not be raised again without
    // privileges.
    limit.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &limit);
}

FileSizeLimit::~FileSizeLimit()
{
    ::setrlimit(RLIMIT_FSIZE, &m_previous);
    std::signal(SIGXFSZ, m_previousHandler);
}

std::string readFile(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path.string());
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string errorOf(const std::function<void()>& action)
{
    try {
        action();
    } catch (const std::exception& e) {
        return e.what();
    }
    return "";
}

std::string lines(std::initializer_list<std::string> items)
{
    std::string out;
    for (const std::string& line : items)
        out += line + "\r\n";
    return out;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

std::size_t occurrences(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    // The search goes on behind each match, so "aaaa" holds "aa" twice. `part` must not be empty,
    // or the search would never advance.
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size()))
        ++count;
    return count;
}

} // namespace tess::test
