#pragma once

#include <string>

namespace tess {

struct RunSummary;

// The name of the run log in the working folder.
inline constexpr const char* runLogName = "tessarine.log";

// The local time as the run log writes it, "YYYY-MM-DD HH:MM:SS".
std::string runLogTime();
// Appends the run's line to the run log in `folder`: `started`, and the summary's database, agency,
// operation, FIX ITEMS, preview, rows, files and outcome. Sets summary.logProblem when it cannot.
void appendToRunLog(const std::string& folder, const std::string& started, RunSummary& summary);

} // namespace tess
