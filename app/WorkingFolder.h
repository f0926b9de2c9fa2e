#pragma once

#include <filesystem>
#include <string>

namespace tess {

// The folder the window works in, which holds utility.ini and receives the reports: the current
// folder when it holds utility.ini (started from a shell in the conversion's folder), else the
// settings folder `configHome`/tessarine-utilities (started from a desktop menu, whose current
// folder is the home folder). `configHome` is $XDG_CONFIG_HOME, or ~/.config when that is unset;
// %APPDATA% on Windows.
std::filesystem::path chooseWorkingFolder(const std::filesystem::path& current,
                                          const std::filesystem::path& configHome);

// $XDG_CONFIG_HOME when set to an absolute path, else $HOME/.config (%APPDATA% on Windows); "" when
// none is known.
std::filesystem::path configHome();

} // namespace tess
