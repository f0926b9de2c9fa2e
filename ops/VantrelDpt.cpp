#include "ops/VantrelDpt.h"

#include "change/Changes.h"
#include "change/sql/RowGuard.h"
#include "db/Channel.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/Ascii.h"
#include "text/ReportFile.h"
#include "text/TextHelpers.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tess {

namespace {

const std::string equalsLine(21, '=');

// The characters of a text in the code page: under UTF-8 (also in the C locale) its byte
// sequences, in a multi-byte code page such as GBK its lead and trail bytes together, so that an
// accented or Chinese code counts as the one character it is.
std::vector<std::string_view> charactersOf(std::string_view text, const std::string& codeSet)
{
    std::vector<std::string_view> characters;
    for (std::size_t i = 0, length = 0; i < text.size(); i += length) {
        length = characterLengthAt(text, i, codeSet);
        characters.push_back(text.substr(i, length));
    }
    return characters;
}

// The pass's first letter followed by the second character of a two-character code (blanks and
// control characters at both ends do not count), else by "P".
std::string newDepartment(const std::string& sOldDpt, const std::string& sFirstLetter, const std::string& codeSet)
{
    const auto characters = charactersOf(trimmed(sOldDpt), codeSet);
    if (characters.size() == 2)
        return sFirstLetter + std::string(characters[1]);
    return sFirstLetter + "P";
}

std::string selectStatement(const std::string& sAgy, const std::string& sPrd, const std::string& sDptP,
                            const std::string& sDptC)
{
    return "Select * from Policy where AgyCode = " + QuoteString(sAgy) + " and `Prd Code` = " + QuoteString(sPrd) +
           " and DptCode <> " + QuoteString(sDptP) + " and DptCode <> " + QuoteString(sDptC);
}

std::string updateStatement(const std::string& sNewDpt, const std::string& sAgy, const std::string& sPol,
                            std::int32_t iSeq)
{
    return "Update Policy set DptCode = " + QuoteString(sNewDpt) + " where AgyCode = " + QuoteString(sAgy) +
           "   and PolNum = " + QuoteString(sPol) + "   and PolSeq = " + std::to_string(iSeq);
}

// Why the policy is left as it is, or nothing when its update is to run. An update addressed with
// '' or 0 in place of a NULL, or with a substituted character, could change another policy.
std::string_view notFixedPrefix(bool fixItems, const Field& polField, const Field& seqField, const Converted& pol,
                                const Converted& dpt)
{
    if (!fixItems)
        return "NOT FIXED: ";
    if (polField.isNull() || seqField.isNull())
        return "NOT FIXED (NULL PolNum or PolSeq): ";
    if (!pol.exact || !dpt.exact)
        return "NOT FIXED (characters outside the code page): ";
    return {};
}

} // namespace

void runVantrelDpt(OperationHost& host)
{
    const std::string sAgy = refreshAgency(host);
    Channel& Q1 = host.Q1();
    Channel& Q2 = host.Q2();

    ReportFile& fOut = host.createReport("VantrelDptFix.txt");
    std::string sQuery;
    std::int32_t iCount = 0;

    // One pass: the producer's policies of the agency outside its two departments.
    auto VantrelDptSub = [&](const std::string& sPrd, const std::string& sDptP, const std::string& sDptC) {
        // The pass begins once the answers of the pass before are in (the report's flush waits for them):
        // input goes through while they are awaited, and a click on FIX ITEMS then counts from this pass,
        // whose status is not shown before. The flag is read as the pass begins, and holds for all of it.
        fOut.flush();
        host.setStatus(sPrd);
        host.processMessages();
        const std::string sFirstLetter = sDptC.substr(0, 1);

        sQuery = selectStatement(sAgy, sPrd, sDptP, sDptC);
        // On disk before the select runs, so that a failing select is in the report.
        fOut.writeLine(sQuery);
        fOut.flush();
        Q1.setSql(sQuery);
        Q1.open();

        const std::int64_t total = Q1.rowsAffected();
        host.progress({0, total});
        std::int64_t done = 0;
        for (; !Q1.eof(); Q1.next(), ++done) {
            host.progress({done, total});
            const Field polField = Q1.fieldByName("PolNum");
            const Field seqField = Q1.fieldByName("PolSeq");
            const Converted pol = polField.read();
            const std::string& sPol = pol.text;
            const std::string sSeq = seqField.asString();
            const std::int32_t iSeq = seqField.asInteger();
            const Converted dpt = Q1.fieldByName("DptCode").read();
            const std::string& sOldDpt = dpt.text;
            const std::string sNewDpt = newDepartment(sOldDpt, sFirstLetter, host.codeSet());
            ++iCount;

            const std::string fixLine = sPrd + " " + Pad(sPol, 20, host.codeSet()) + ":" +
                                        Pad(sSeq, 2, host.codeSet()) + ":" + sOldDpt + "->" + sNewDpt;
            std::string notFixed(notFixedPrefix(host.fixItems(), polField, seqField, pol, dpt));
            std::optional<RowChange> change;
            if (notFixed.empty()) {
                // The agency is compared as the field gives it; the guard holds the row's own, which
                // the field's equals in the column's collation, as the row's own key does.
                const RowAddress address{
                    {"AgyCode", "PolNum"}, {{"PolSeq", iSeq}}, {"AgyCode", "PolNum", "PolSeq", "Prd Code", "DptCode"}};
                sQuery = updateStatement(sNewDpt, sAgy, sPol, iSeq) + rowGuard(Q1, address);
                change.emplace(
                    RowChange{Q1, "Policy", "DptCode", sNewDpt, sQuery, address, [sQuery](std::int64_t matched) {
                                  return matched == 0 ? "FAILED:" + sQuery : std::string();
                              }});
                // A row so large that its statement would exceed what the server takes would cut the
                // connection.
                if (const std::string tooLarge = host.changes().tooLargeForServer(Q2, *change); !tooLarge.empty())
                    notFixed = "NOT FIXED (" + tooLarge + "): ";
            }
            fOut.writeLine(notFixed + fixLine);
            if (!notFixed.empty()) {
                host.changes().leaveAlone();
                continue;
            }
            host.changes().changeRow(Q2, std::move(*change));
        }
        host.progress({done, total});
        fOut.writeLine("");
    };

    VantrelDptSub("MPL", "FP", "FC");
    fOut.writeLine(equalsLine);
    VantrelDptSub("WVN", "RP", "RC");
    fOut.writeLine(equalsLine);
    VantrelDptSub("HBS", "RP", "RC");
    fOut.writeLine(equalsLine);
    fOut.writeLine("Total Found " + std::to_string(iCount));

    host.closeReport();
    host.reportFound(iCount, countOf(iCount, "policy", "policies") + " outside their departments");
    host.setStatus("Done");
}

} // namespace tess
