/*
 * Sends a fixed table of selects one after another over the Q1 channel and writes all results into
 * one report. Each select left-joins a lookup table on agency and code and keeps the rows whose
 * lookup side is NULL, so a returned row is a distinct agency and code pair that nothing matches.
 * Every scan writes a count line and then one line per pair, while two totals run through all
 * scans and go to the host at the end.
 */
#include "ops/InvoiceScan.h"

#include "db/Channel.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/ReportFile.h"

#include <cstdint>
#include <string>

namespace tess {

namespace {

// One scan of the table below. The loop reads its result by the column names Agy and Cd, so the
// select of a further entry has to use these aliases.
struct Scan {
    // Not unique: both producer scans show the same status, and only their headings tell them
    // apart in the report.
    const char* status;
    const char* statement; // sent as it stands: no values go into it
    // Heading and trailer enclose the row count and bring their own blanks: "Clients ", 3 and "
    // found missing" become "Clients 3 found missing".
    const char* heading;
    const char* trailer;
};

// The statements spell the lookup tables in several letter cases, so the server has to compare
// table names without regard to case.
constexpr Scan scans[] = {
    {"Transaction Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.TrnCode as Cd   "
     "from InvDetailTbl  "
     "left join trans     "
     "on trans.agycode = InvDetailTbl.agycode        "
     "and trans.number = invdetailtbl.TrnCode   "
     "where trans.number is Null",
     "TrnCode ", " found missing"},
    {"Client Numbers",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.CltNum as Cd   "
     "from InvDetailTbl  "
     "left join Customer     "
     "on customer.agycode = InvDetailTbl.agycode        "
     "and customer.number = invdetailtbl.CltNum   "
     "where Customer.number is Null",
     "Clients ", " found missing"},
    {"Producer Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.PrdCode as Cd   "
     "from InvDetailTbl  "
     "left join Producer     "
     "on Producer.agycode = InvDetailTbl.agycode        "
     "and producer.number = invdetailtbl.PrdCode   "
     "where Producer.number is Null",
     "Producer ", " found missing"},
    {"Producer Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.Prd2Code as Cd   "
     "from InvDetailTbl  "
     "left join Producer     "
     "on Producer.agycode = InvDetailTbl.agycode        "
     "and producer.number = invdetailtbl.Prd2Code   "
     "where Producer.number is Null",
     "Producer2 ", " found missing - optional so blank is ok"},
    {"Class Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.ClsCode as Cd   "
     "from InvDetailTbl  "
     "left join ClassTypes     "
     "on classTypes.agycode = InvDetailTbl.agycode        "
     "and classTypes.number = invdetailtbl.ClsCode   "
     "where classtypes.number is Null",
     "Class Codes ", " found missing"},
    {"Company Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.CmpCode as Cd   "
     "from InvDetailTbl  "
     "left join company     "
     "on company.agycode = InvDetailTbl.agycode        "
     "and company.number = invdetailtbl.CmpCode   "
     "where company.number is Null",
     "Companies ", " found missing"},
    // The status text keeps the spelling operators know.
    {"Deptarment Codes",
     "select distinct InvDetailTbl.agyCode as Agy, InvDetailTbl.DptCode as Cd   "
     "from InvDetailTbl  "
     "left join department     "
     "on department.agycode = InvDetailTbl.agycode        "
     "and department.number = invdetailtbl.DptCode   "
     "where department.number is Null",
     "department codes ", " found missing"},
};

} // namespace

void runInvoiceScan(OperationHost& host)
{
    Channel& Q1 = host.Q1();

    ReportFile& fOut = host.createReport("MissingInvCodes.Text");
    // A sum over the scans, so a pair found by two of them counts twice.
    std::int64_t missing = 0;      // agency and code pairs without a lookup row
    std::int64_t scansMissing = 0; // scans that found such a pair

    for (const Scan& scan : scans) {
        host.setStatus(scan.status);
        // Lets the window paint the new status before the select starts.
        host.processMessages();

        Q1.setSql(scan.statement);
        Q1.open();
        // Taken before the rows are read, because the count line stands above them. A scan without
        // rows still gets its line, with a 0.
        const std::int64_t iRows = Q1.rowsAffected();
        missing += iRows;
        scansMissing += iRows > 0 ? 1 : 0;

        fOut.write(scan.heading);
        fOut.write(std::to_string(iRows));
        fOut.write(scan.trailer);
        fOut.endLine();

        if (iRows > 0) {
            while (!Q1.eof()) {
                // A NULL code is listed too, since NULL equals nothing in the join condition.
                const std::string code = Q1.fieldByName("Cd").asString();
                const std::string agency = Q1.fieldByName("Agy").asString();
                fOut.write(agency);
                fOut.writeChar(u':');
                fOut.write(code);
                fOut.endLine();
                Q1.next();
            }
        }
    }

    // Shown before the file is closed: a failing close still ends the run with its error.
    host.setStatus("Invoice Code Scan Complete");
    host.closeReport();
    // Scans that find 3, 0 and 2 pairs, with nothing in the others, give the totals 5 and 2.
    host.reportFound(missing, countOf(missing, "code", "codes") + " without a lookup row in " +
                                  countOf(scansMissing, "scan", "scans"));
}

} // namespace tess
