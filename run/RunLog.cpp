#include "run/RunLog.h"

#include "run/Run.h"
#include "text/TextHelpers.h"

#include <cerrno>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace tess {

std::string runLogTime()
{
    return LocalTimeText(std::time(nullptr), "%Y-%m-%d %H:%M:%S");
}

namespace {

// Appends a line to the run log with one write, so that lines of runs in other processes never
// interleave.
std::string appendLine(const std::string& folder, const std::string& line)
{
    const std::string path = folder + "/" + runLogName;
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0)
        return std::string(runLogName) + ": " + std::strerror(errno);
    const ssize_t written = ::write(fd, line.data(), line.size());
    const int err = written < 0 ? errno : 0;
    const bool whole = written == static_cast<ssize_t>(line.size());
    if (::close(fd) != 0 && whole)
        return std::string(runLogName) + ": " + std::strerror(errno);
    if (!whole)
        return std::string(runLogName) + ": " + (err ? std::strerror(err) : "the line was cut short");
    return {};
}

} // namespace

void appendToRunLog(const std::string& folder, const std::string& started, RunSummary& summary)
{
    // The password never reaches it: no field holds a parameter other than the database name. Tabs
    // and line breaks of a value would split the line.
    const std::string line =
        started + "\tdatabase=" + OneLine(summary.database, ' ') + "\tagency=" + OneLine(summary.agency, ' ') +
        "\toperation=" + summary.operation + "\tfix=" + fixItemsText(summary) +
        "\tpreview=" + (summary.preview ? "yes" : "no") + "\tchanged=" + std::to_string(summary.changed) +
        "\tleft-alone=" + std::to_string(summary.leftAlone) + "\treport=" + summary.report +
        "\tundo=" + summary.undoFile + "\tserver=" + (summary.server ? summary.server->text() : std::string()) +
        "\toutcome=" + OneLine(summary.outcome, ' ') + "\n";
    summary.logProblem = appendLine(folder, line);
}

} // namespace tess
