#pragma once

#include <string>
#include <string_view>

namespace tess::os {

// UTF-8 as UTF-16 for the wide ("W") API, and back.
std::wstring widePath(std::string_view utf8);
std::string utf8Of(std::wstring_view wide);
// The errno that stands for a Windows error code (GetLastError).
int errnoOf(unsigned long error) noexcept;

} // namespace tess::os
