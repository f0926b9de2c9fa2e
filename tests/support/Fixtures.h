#pragma once

#include "support/TestDatabase.h"

#include <string>

namespace tess::test {

// A small database with something for every operation to find and change, in agency "01" and
// in agency " 1".
void fillSampleFixture(TestDatabase& db);

// Every row of the tables the operations change, in a fixed order, as one text.
std::string changedTablesText(TestDatabase& db);

} // namespace tess::test
