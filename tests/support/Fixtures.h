#pragma once

#include "support/TestDatabase.h"

#include <cstdint>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

struct OperationInfo;
// How a test parameter that is an operation of the registry is shown: by its runner name.
void PrintTo(const OperationInfo* op, std::ostream* os);

} // namespace tess

namespace tess::test {

// The operations of the registry that may change data.
std::vector<const OperationInfo*> writingOperations();

// What the tests of per-row changes know of each operation that changes one row per statement.
struct PerRowOperation {
    const OperationInfo* op;
    // Whether a report line is the one that logs a row's change (and so stands for its statement).
    bool (*isChangeLine)(std::string_view line);
    // How the line begins that follows a change line when its statement matched no row.
    const char* answerLine;
    int passes;           // results it walks one after another
    const char* keyIndex; // the index of the changed table that holds the statement's keys
    int keysInIndex;      // how many of that index's columns find each row
};
// Clean Paths and Vantrel DPT.
std::vector<PerRowOperation> perRowOperations();

// A small database with something for every operation to find and change, in agency "01" and
// in agency " 1".
void fillSampleFixture(TestDatabase& db);

// A code column's value in a fixture row; none is NULL.
using Code = std::optional<std::string>;
// The SQL text of a fixture value: its literal, or NULL.
std::string sqlValue(const Code& code);

// The statement that adds attachments 1..n of agency 01, each with the legacy prefix, numbered in
// the order of the scan.
std::string prefixedAttachments(int n);

// Every row of the tables the operations change, in a fixed order, as one text.
std::string changedTablesText(TestDatabase& db);
// How many rows of `after` (changedTablesText) are not rows of `before`: the rows a run changed.
std::int64_t rowsChangedBetween(const std::string& before, const std::string& after);
// The report's lines, without their CR LF.
std::vector<std::string> reportLines(const std::string& report);

// What a Clean Paths report says of its rows (prefixedAttachments): the rows whose update it logged,
// in its order, which of them have a line below their statement that says the change was not made
// or not saved (NOT UPDATED, NOT SAVED), and which the report names as unanswered (UNKNOWN).
struct LoggedPaths {
    std::vector<int> logged;
    std::vector<int> notMade;
    std::vector<int> unknown;
    // The rows the report says were changed: logged, and not said otherwise. Sorted.
    std::vector<int> changed() const;
};
LoggedPaths loggedPaths(const std::string& report);
// The rows of prefixedAttachments whose path the database shows stripped, in order.
std::vector<int> strippedPaths(TestDatabase& db);

} // namespace tess::test
