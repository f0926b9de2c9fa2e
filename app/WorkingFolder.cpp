/*
 * Only computes paths; the caller creates the folder and changes into it.
 */
#include "app/WorkingFolder.h"

#include "os/Process.h"

namespace tess {

std::filesystem::path chooseWorkingFolder(const std::filesystem::path& current, const std::filesystem::path& configHome)
{
    // With an error code, a check that fails counts as no utility.ini instead of throwing.
    std::error_code error;
    if (std::filesystem::exists(current / "utility.ini", error) || configHome.empty())
        return current;
    return configHome / "tessarine-utilities";
}

std::filesystem::path configHome()
{
    return os::settingsHome();
}

} // namespace tess
