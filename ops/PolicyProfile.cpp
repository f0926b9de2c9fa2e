#include "ops/PolicyProfile.h"

#include "change/Changes.h"
#include "db/Channel.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/ReportFile.h"
#include "text/TextHelpers.h"

#include <cstdint>
#include <string>

namespace tess {

namespace {

struct Section {
    const char* heading;
    const char* table;
    const char* column; // as it goes into statements, the status line and the count line
};

constexpr Section sections[] = {
    {"***** CLASS CODES *****", "ClassTypes", "ClsCode"},      {"***** COMPANY CODES *****", "Company", "CmpCode"},
    {"***** DEPARTMENT CODES *****", "Department", "DptCode"}, {"***** PRODUCER CODES *****", "Producer", "`Prd Code`"},
    {"***** TRANSACTION CODES *****", "Trans", "TrnCode"},
};

// The result names the producer column without the backticks that the statement needs.
std::string fieldNameOf(const std::string& sPolField)
{
    return sPolField == "`Prd Code`" ? "Prd Code" : sPolField;
}

std::string replacementOf(const std::string& sPolField)
{
    if (sPolField == "DptCode")
        return "PL";
    if (sPolField == "`Prd Code`")
        return "NRL";
    if (sPolField == "TrnCode")
        return "MIS";
    return "ZZZ";
}

// Logs a code of the agency's policies that has no lookup row and, with FIX ITEMS ticked, replaces it
// on those policies (Q2 is free: the lookup's result is read).
void missingCode(OperationHost& host, ReportFile& fOut, const std::string& sAgy, const std::string& sPolField,
                 const Converted& sCode, std::int32_t iTtl)
{
    fOut.writeChar(u'[');
    fOut.write(sCode.text);
    fOut.write("]  ");
    fOut.writeInt(iTtl, 8);
    fOut.write(" Not Found");
    fOut.endLine();
    if (!host.fixItems())
        return;
    // A substituted code may equal another code; replacing by it would hit the wrong policies.
    if (!sCode.exact) {
        fOut.writeLine("NOT FIXED: the code holds characters outside the code page");
        host.changes().leaveAlone();
        return;
    }
    const std::string sReplacement = replacementOf(sPolField);
    const std::string where = "AgyCode = " + QuoteString(sAgy) + " and " + sPolField + " = " + QuoteString(sCode.text);
    const std::string sQuery = "Update Policy set " + sPolField + " = " + QuoteString(sReplacement) + " where " + where;
    fOut.flush();
    host.changes().changeRows(host.Q2(), {"Policy", where, fieldNameOf(sPolField), sReplacement, {}, sQuery});
}

} // namespace

void runPolicyProfile(OperationHost& host)
{
    const std::string& sAgy = refreshAgency(host);
    Channel& Q1 = host.Q1();
    Channel& Q2 = host.Q2();

    ReportFile& fOut = host.createReport("pc_polcodes.txt");
    std::string sQuery;
    std::int64_t missing = 0;         // codes without a lookup row
    std::int64_t sectionsMissing = 0; // sections with such a code

    // Profiles one code column of the agency's policies against its lookup table.
    const auto TestType = [&](const std::string& sTable, const std::string& sPolField) {
        host.setStatus("Scannung " + sPolField);
        host.processMessages();

        const std::string sStripped = fieldNameOf(sPolField);

        sQuery = "select distinct " + sPolField + ", count(*) as Ttl from Policy where AgyCode = " + QuoteString(sAgy) +
                 "group by " + sPolField;
        Q1.setSql(sQuery);
        Q1.open();
        const std::int64_t iCount = Q1.rowsAffected();

        host.setStatus("found " + std::to_string(iCount) + " " + sPolField);
        host.processMessages();

        fOut.write(std::to_string(iCount));
        fOut.write(" ");
        fOut.write(sPolField);
        fOut.write(" items");
        fOut.endLine();
        const std::int64_t missingBefore = missing;

        while (!Q1.eof()) {
            const Field codeField = Q1.fieldByName(sStripped);
            const Converted sCode = codeField.read();
            const std::int32_t iTtl = Q1.fieldByName("Ttl").asInteger();

            // A code the code page or the connection cannot carry is looked up as it is stored,
            // never as the look-alike the code page substituted (which may be another code).
            sQuery = "select * from " + sTable + " where AgyCode = " + QuoteString(sAgy) +
                     (sCode.exact ? " and Number = " + QuoteString(sCode.text)
                                  : " and CONVERT(Number USING utf8mb4) = " + codeField.exactLiteral());
            Q2.setSql(sQuery);
            Q2.open();
            if (Q2.rowsAffected() == 0) {
                ++missing;
                missingCode(host, fOut, sAgy, sPolField, sCode, iTtl);
            }
            Q2.close();
            Q1.next();
        }

        sectionsMissing += missing > missingBefore ? 1 : 0;
        fOut.endLine();
        fOut.endLine();
    };

    for (const Section& section : sections) {
        fOut.writeLine(section.heading);
        TestType(section.table, section.column);
    }

    host.closeReport();
    host.reportFound(missing, countOf(missing, "code", "codes") + " without a lookup row in " +
                                  countOf(sectionsMissing, "section", "sections"));
    host.setStatus(" ** COMPLETE **");
}

} // namespace tess
