#include "app/WorkingFolder.h"

#include <cstdlib>

namespace tess {

std::filesystem::path chooseWorkingFolder(const std::filesystem::path& current, const std::filesystem::path& configHome)
{
    std::error_code error;
    if (std::filesystem::exists(current / "utility.ini", error) || configHome.empty())
        return current;
    return configHome / "tessarine-utilities";
}

std::filesystem::path configHome()
{
    // As the XDG base directory rules say: a relative $XDG_CONFIG_HOME is ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && *xdg == '/')
        return xdg;
    if (const char* home = std::getenv("HOME"); home && *home)
        return std::filesystem::path(home) / ".config";
    return {};
}

} // namespace tess
