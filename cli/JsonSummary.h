#pragma once

#include <string>

namespace tess {

struct RunSummary;

// The run's summary as one JSON object on one line, for scripts: operation, database, agency, FIX
// ITEMS, preview, rows read, changed and left alone, the report and undo files (absolute paths,
// null when none), the outcome and the duration in seconds. Texts of the code page `codeSet` are
// given in UTF-8, a byte that is no character of it as U+FFFD's stand-in "?".
std::string jsonSummary(const RunSummary& summary, const std::string& codeSet);

struct CheckSummary;
// A check as one JSON object: operation "check", database, agency, outcome, seconds, and the array
// operations: each part's preview as jsonSummary gives it, {"operation":NAME,"outcome":"not run"}
// for a part that did not run.
std::string jsonCheck(const CheckSummary& check, const std::string& codeSet);

} // namespace tess
