/*
 * Exercises a scan that looks for invoice detail codes with no matching row in their agency's
 * lookup table and writes the misses to a text report. A test fills the lookups, inserts details,
 * runs the scan on a test host and compares the whole report. The seven scans run in a fixed
 * order, so the tests also check the status and progress events and the exact SQL of each scan.
 * Others cover empty input, duplicate pairs, NULL codes and a server error halfway through.
 */
#include "ops/InvoiceScan.h"
#include "support/Fixtures.h"
#include "support/OperationTest.h"
#include "support/TestDatabase.h"
#include "support/TestHost.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

using namespace tess;
using namespace tess::test;

namespace {

// One invoice detail line; the default codes are the ones validLookups() gives a lookup row.
struct Detail {
    // Tests override single codes with designated initializers, which C++ requires in declaration
    // order, so reordering these fields breaks the callers. An override of nullopt stands for SQL
    // NULL, as distinct from an empty string.
    Code agy = "01";
    Code trn = "T1";
    Code clt = "K1";
    Code prd = "P1";
    Code prd2 = "P2";
    Code cls = "C1";
    Code cmp = "M1";
    Code dpt = "D1";
};

// Seven scans and the completion text. "Producer Codes" appears twice because both producer
// columns are checked against the same table. The texts are compared exactly, so the spelling must
// match what the operation sends.
const std::vector<std::string> scanStatuses = {
    "Transaction Codes", "Client Numbers", "Producer Codes",   "Producer Codes",
    "Class Codes",       "Company Codes",  "Deptarment Codes", "Invoice Code Scan Complete"};

class InvoiceScanTest : public OperationTest {
protected:
    // Rows arrive in the order of the invoice details (a table scan probing the lookup key), so
    // each test inserts its details in the order it expects the listing lines.
    void insert(const Detail& d, int count = 1)
    {
        // Repeated rows carry the same codes under different invoice numbers, which gives the scan
        // real duplicates to collapse.
        for (int i = 0; i < count; ++i)
            db.exec("insert into InvDetailTbl (agyCode, InvNum, LineNum, TrnCode, CltNum, PrdCode, Prd2Code, ClsCode, "
                    "CmpCode, DptCode) values (" +
                    sqlValue(d.agy) + ", 'I" + std::to_string(++m_details) + "', 1, " + sqlValue(d.trn) + ", " +
                    sqlValue(d.clt) + ", " + sqlValue(d.prd) + ", " + sqlValue(d.prd2) + ", " + sqlValue(d.cls) + ", " +
                    sqlValue(d.cmp) + ", " + sqlValue(d.dpt) + ")");
    }

    // Adds every code a default Detail carries, for one agency. A detail of that agency then shows
    // up only in the scans whose code a test has changed.
    void validLookups(const std::string& agy)
    {
        lookup("Trans", agy, "T1");
        lookup("Customer", agy, "K1");
        lookup("Producer", agy, "P1");
        lookup("Producer", agy, "P2");
        lookup("ClassTypes", agy, "C1");
        lookup("Company", agy, "M1");
        lookup("Department", agy, "D1");
    }

    std::string report() { return readFile("MissingInvCodes.Text"); }

private:
    // Keeps counting across insert calls, so invoice numbers stay distinct within a test: I1, I2
    // and so on.
    int m_details = 0;
};

// Two details with XY give one line, "01:XY". The NULL code gives "02:" with nothing after the
// colon, since NULL equals no lookup number. Together they make the count of 2.
TEST_F(InvoiceScanTest, WorkedExampleIsReproducedByteForByte)
{
    validLookups("01");
    validLookups("02");
    insert({.trn = "XY"}, 2);
    insert({.agy = "02", .trn = std::nullopt});
    // If the new report did not replace the old one completely, leftover x characters would follow
    // its last line and fail the comparison.
    writeFile("MissingInvCodes.Text", std::string(2000, 'x')); // an earlier, longer report
    // Neither the agency field nor the current agency code has a say.
    host.agencyField = "02";
    host.sAgy() = "03";

    runOnItsOwn(host, runInvoiceScan);

    EXPECT_EQ(report(), "TrnCode 2 found missing\r\n"
                        "01:XY\r\n"
                        "02:\r\n"
                        "Clients 0 found missing\r\n"
                        "Producer 0 found missing\r\n"
                        "Producer2 0 found missing - optional so blank is ok\r\n"
                        "Class Codes 0 found missing\r\n"
                        "Companies 0 found missing\r\n"
                        "department codes 0 found missing\r\n");
    // Each scan's status is followed by its progress point; the completion text by none.
    std::vector<std::string> events;
    for (const std::string& status : scanStatuses)
        events.insert(events.end(), {"status:" + status, "progress"});
    // The loop adds a progress event after each of the eight statuses; the one after the
    // completion text is removed, leaving 15 events.
    events.pop_back();
    EXPECT_EQ(host.events, events);
    EXPECT_EQ(host.sAgy(), "03");
}

// Compares the SQL of the seven scans character for character, including the runs of spaces. The
// separate lengths catch an edit that changes the statement and the expected text alike.
TEST_F(InvoiceScanTest, StatementsAreSentExactlyAsWritten)
{
    const std::pair<std::string, std::size_t> expected[] = {
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.TrnCode as Cd   from InvDetailTbl  left join "
         "trans     on trans.agycode = InvDetailTbl.agycode        and trans.number = invdetailtbl.TrnCode   where "
         "trans.number is Null",
         228},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.CltNum as Cd   from InvDetailTbl  left join "
         "Customer     on customer.agycode = InvDetailTbl.agycode        and customer.number = invdetailtbl.CltNum   "
         "where Customer.number is Null",
         238},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.PrdCode as Cd   from InvDetailTbl  left join "
         "Producer     on Producer.agycode = InvDetailTbl.agycode        and producer.number = invdetailtbl.PrdCode   "
         "where Producer.number is Null",
         240},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.Prd2Code as Cd   from InvDetailTbl  left join "
         "Producer     on Producer.agycode = InvDetailTbl.agycode        and producer.number = invdetailtbl.Prd2Code   "
         "where Producer.number is Null",
         242},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.ClsCode as Cd   from InvDetailTbl  left join "
         "ClassTypes     on classTypes.agycode = InvDetailTbl.agycode        and classTypes.number = "
         "invdetailtbl.ClsCode   where classtypes.number is Null",
         248},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.CmpCode as Cd   from InvDetailTbl  left join "
         "company     on company.agycode = InvDetailTbl.agycode        and company.number = invdetailtbl.CmpCode   "
         "where company.number is Null",
         236},
        {"select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.DptCode as Cd   from InvDetailTbl  left join "
         "department     on department.agycode = InvDetailTbl.agycode        and department.number = "
         "invdetailtbl.DptCode   where department.number is Null",
         248},
    };
    // At each progress point Q1 still holds the previous scan's statement.
    std::vector<std::string> sent;
    // Progress is signalled after a scan's status but before its statement is set. The first
    // capture is therefore empty, and capture i + 1 belongs to scan i + 1 counted from one.
    host.onProgress = [&](TestHost& h) { sent.push_back(h.Q1().sql()); };

    runOnItsOwn(host, runInvoiceScan);
    // No progress point follows the seventh scan, so its statement is read after the run; with the
    // seven captures this makes eight entries.
    sent.push_back(host.Q1().sql());

    // Stops the test here on a wrong count, because the checks below index up to entry 7.
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(sent[0], "");
    for (std::size_t i = 0; i < 7; ++i) {
        EXPECT_EQ(sent[i + 1], expected[i].first) << "scan " << i + 1;
        EXPECT_EQ(sent[i + 1].size(), expected[i].second) << "scan " << i + 1;
    }
}

// With no details each scan still writes its heading with a zero, and every status is still sent.
TEST_F(InvoiceScanTest, NoInvoiceDetailsGivesTheSevenCountLinesOnly)
{
    runOnItsOwn(host, runInvoiceScan);

    EXPECT_EQ(report(), "TrnCode 0 found missing\r\n"
                        "Clients 0 found missing\r\n"
                        "Producer 0 found missing\r\n"
                        "Producer2 0 found missing - optional so blank is ok\r\n"
                        "Class Codes 0 found missing\r\n"
                        "Companies 0 found missing\r\n"
                        "department codes 0 found missing\r\n");
    EXPECT_EQ(host.statuses, scanStatuses);
}

// A pair is an agency and a code, so ZZ counts once for 01 and once for 02. The two details of
// agency 01 with a NULL second producer share one line, because DISTINCT treats NULLs as equal.
TEST_F(InvoiceScanTest, ListsEachMissingAgencyAndCodePairOnce)
{
    validLookups("01");
    validLookups("02");
    lookup("Customer", "02", "");                              // agency 02 has a client with the empty number
    lookup("ClassTypes", "02", "C9");                          // a row of another agency does not make C9 valid for 01
    insert({.clt = "", .prd2 = std::nullopt, .cls = "C9"}, 3); // one pair however many details carry it
    // The empty client number is valid here, since agency 02 has such a customer, but the empty
    // second producer has no row and is listed as "02:".
    insert({.agy = "02", .clt = "", .prd = "ZZ", .prd2 = ""});
    insert({.prd = "ZZ", .prd2 = std::nullopt, .cmp = std::nullopt});
    // A NULL agency matches no lookup row, so all seven codes of this detail are missing, even
    // those that are valid for 01 and 02. Their lines begin with the colon.
    insert({.agy = std::nullopt, .dpt = "D9"});

    runOnItsOwn(host, runInvoiceScan);

    EXPECT_EQ(report(), "TrnCode 1 found missing\r\n"
                        ":T1\r\n"
                        "Clients 2 found missing\r\n"
                        "01:\r\n"
                        ":K1\r\n"
                        "Producer 3 found missing\r\n"
                        "02:ZZ\r\n"
                        "01:ZZ\r\n"
                        ":P1\r\n"
                        "Producer2 3 found missing - optional so blank is ok\r\n"
                        "01:\r\n"
                        "02:\r\n"
                        ":P2\r\n"
                        "Class Codes 2 found missing\r\n"
                        "01:C9\r\n"
                        ":C1\r\n"
                        "Companies 2 found missing\r\n"
                        "01:\r\n"
                        ":M1\r\n"
                        "department codes 1 found missing\r\n"
                        ":D9\r\n");
}

// Dropping the table makes the sixth scan fail, so the last status must be its own. The second run
// on the same host then has to write a complete report, which shows that the failed run did not
// keep the file or the query in an unusable state.
TEST_F(InvoiceScanTest, ServerErrorEndsTheRunInItsScanAndReleasesTheReport)
{
    validLookups("01");
    insert({});
    db.exec("drop table Company");

    const std::string message = errorOf([&] { runOnItsOwn(host, runInvoiceScan); });

    // The leading dot stands after the database name in the server's message, so the check does
    // not depend on what the test database is called.
    EXPECT_NE(message.find(".company' doesn't exist"), std::string::npos) << message;
    EXPECT_EQ(host.statuses.back(), "Company Codes");

    // Copies the structure of another lookup table, which gives the scan the agency and number
    // columns it joins on.
    db.exec("create table Company like ClassTypes");
    lookup("Company", "01", "M1");
    runOnItsOwn(host, runInvoiceScan);
    EXPECT_EQ(report(), "TrnCode 0 found missing\r\n"
                        "Clients 0 found missing\r\n"
                        "Producer 0 found missing\r\n"
                        "Producer2 0 found missing - optional so blank is ok\r\n"
                        "Class Codes 0 found missing\r\n"
                        "Companies 0 found missing\r\n"
                        "department codes 0 found missing\r\n");
}

} // namespace
