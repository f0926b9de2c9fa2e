#pragma once

#include "support/TestDatabase.h"

#include <ostream>
#include <string>
#include <vector>

namespace tess {

struct OperationInfo;
// How a test parameter that is an operation of the registry is shown: by its runner name.
void PrintTo(const OperationInfo* op, std::ostream* os);

} // namespace tess

namespace tess::test {

// The operations of the registry that may change data.
std::vector<const OperationInfo*> writingOperations();

// A small database with something for every operation to find and change, in agency "01" and
// in agency " 1".
void fillSampleFixture(TestDatabase& db);

// The statement that adds attachments 1..n of agency 01, each with the legacy prefix, numbered in
// the order of the scan.
std::string prefixedAttachments(int n);

// Every row of the tables the operations change, in a fixed order, as one text.
std::string changedTablesText(TestDatabase& db);

} // namespace tess::test
