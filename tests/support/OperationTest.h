#pragma once

#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <string>

namespace tess::test {

// Each test of an operation: a database of its own, a working folder of its own for the report,
// and a host reaching that database.
class OperationTest : public ::testing::Test {
protected:
    // One row (AgyCode, Number) of a lookup table.
    void lookup(const std::string& table, const std::string& agy, const std::string& number)
    {
        db.exec("insert into " + table + " (AgyCode, Number) values (" + TestDatabase::lit(agy) + ", " +
                TestDatabase::lit(number) + ")");
    }

    TestDatabase db;
    TempWorkingFolder folder;
    TestHost host{db.ini()};
};

} // namespace tess::test
