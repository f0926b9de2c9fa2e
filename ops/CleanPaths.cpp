#include "ops/CleanPaths.h"

#include "change/Changes.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/ReportFile.h"
#include "text/TextHelpers.h"

#include <cstdint>
#include <string>

namespace tess {

namespace {

// The legacy folder prefix, compared case-sensitively and removed as exactly nine characters.
constexpr std::string_view legacyPrefix = "C:\\OBRENA";

// Tested on the value as it arrived, never on a look-alike the code page substituted.
bool hasLegacyPrefix(const Field& path)
{
    return path.bytes().starts_with(legacyPrefix);
}

// Why a prefixed row is left as it is, or nothing when its update is to run.
std::string_view notUpdatedReason(const Channel& Q1, const Converted& path, const Converted& agy, const Converted& clt,
                                  const Converted& pol)
{
    // An update addressed with '' or 0 in place of a NULL key could change another row.
    if (Q1.fieldByName("AgyCode").isNull() || Q1.fieldByName("CltNum").isNull() || Q1.fieldByName("PolNum").isNull() ||
        Q1.fieldByName("AttchSeq").isNull())
        return "NOT UPDATED: a key column (AgyCode, CltNum, PolNum or AttchSeq) is NULL";
    // A substituted character would be written back, or would address the wrong row.
    if (!path.exact || !agy.exact || !clt.exact || !pol.exact)
        return "NOT UPDATED: the path or a key holds characters outside the code page";
    return {};
}

std::string updateStatement(const std::string& sStripped, const std::string& sAgy, const std::string& sClt,
                            const std::string& sPol, std::int32_t iAttchSeq)
{
    return "Update AttchList set FilePath = " + QuoteString(sStripped) + " where AgyCode = " + QuoteString(sAgy) +
           "  and CltNum = " + QuoteString(sClt) + "  and PolNum = " + QuoteString(sPol) +
           "  and AttchSeq = " + std::to_string(iAttchSeq);
}

// Logs one prefixed row and, where its path and keys can be written back as stored, strips the
// prefix on Q2 while Q1 keeps its place.
void stripRow(Channel& Q1, Channel& Q2, Changes& changes, ReportFile& fOut, const Converted& path)
{
    const Converted agy = Q1.fieldByName("AgyCode").read();
    const Converted clt = Q1.fieldByName("CltNum").read();
    const Converted pol = Q1.fieldByName("PolNum").read();
    const std::int32_t iAttchSeq = Q1.fieldByName("AttchSeq").asInteger();

    fOut.writeLine(" was " + path.text);
    const std::string sStripped = path.text.substr(legacyPrefix.size());
    fOut.writeLine("=== " + agy.text + ":" + clt.text + ":" + pol.text + ":" + std::to_string(iAttchSeq));
    fOut.writeLine(" New " + EscapeString(sStripped));

    const RowAddress address{{"AgyCode", "CltNum", "PolNum"},
                             {{"AttchSeq", iAttchSeq}},
                             {"AgyCode", "CltNum", "PolNum", "AttchSeq", "FilePath"}};
    RowChange change{Q1,
                     "AttchList",
                     "FilePath",
                     sStripped,
                     updateStatement(sStripped, agy.text, clt.text, pol.text, iAttchSeq) + rowGuard(Q1, address),
                     address,
                     [](std::int64_t matched) {
                         return matched == 1 ? std::string()
                                             : "NOT UPDATED: " + std::to_string(matched) +
                                                   " rows matched: the row no longer holds the values read";
                     }};
    std::string notUpdated(notUpdatedReason(Q1, path, agy, clt, pol));
    // A path so long that its statement would exceed what the server takes would cut the connection.
    if (notUpdated.empty())
        if (const std::string tooLarge = changes.tooLargeForServer(Q2, change); !tooLarge.empty())
            notUpdated = "NOT UPDATED: " + tooLarge;
    fOut.writeLine(notUpdated.empty() ? change.statement : notUpdated);
    if (!notUpdated.empty()) {
        changes.leaveAlone();
        return;
    }
    changes.changeRow(Q2, std::move(change));
}

} // namespace

void runCleanPaths(OperationHost& host)
{
    Channel& Q1 = host.Q1();
    Channel& Q2 = host.Q2();

    // Opened before the report is created, so that a failing select leaves the last report alone.
    const std::string sQuery = "Select * from AttchList";
    Q1.setSql(sQuery);
    Q1.open();

    ReportFile& fOut = host.createReport("StripPath.txt");

    std::int32_t iCount = 0;
    std::int64_t prefixed = 0;
    const std::int64_t total = Q1.rowsAffected();
    host.progress({0, total});
    while (!Q1.eof()) {
        ++iCount;
        host.progress({iCount - 1, total});
        if (iCount % 100 == 0) {
            host.setStatus(" >" + std::to_string(iCount));
            host.processMessages();
        }
        const Field pathField = Q1.fieldByName("FilePath");
        if (hasLegacyPrefix(pathField)) {
            ++prefixed;
            stripRow(Q1, Q2, host.changes(), fOut, pathField.read());
        }
        Q1.next();
    }
    host.progress({iCount, total});

    host.closeReport();
    host.reportFound(prefixed, countOf(prefixed, "path", "paths") + " with the legacy prefix");
    host.setStatus("Done!");
}

} // namespace tess
