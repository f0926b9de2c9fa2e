#include "ops/BlankFields.h"

#include "change/Changes.h"
#include "db/Channel.h"
#include "run/OperationHost.h"
#include "text/TextHelpers.h"

#include <string>

namespace tess {

namespace {

const std::string sixBlanks(6, ' ');

} // namespace

void runRiskSchedules(OperationHost& host)
{
    // The agency code is refreshed like the other agency operations do, though no statement uses it.
    refreshAgency(host);
    Channel& Q1 = host.Q1();
    for (const char* table : {"driver2", "Vehicle2", "propa"}) {
        const std::string where = "NamedInsured = " + QuoteString("");
        host.changes().changeRows(
            Q1, {table,
                 where,
                 "NamedInsured",
                 sixBlanks,
                 {},
                 std::string("update ") + table + " set NamedInsured = " + QuoteString(sixBlanks) + " where " + where});
    }
    host.setStatus(" ** COMPLETE **");
}

void runRelatedClients(OperationHost& host)
{
    // A copy of its own: the current agency code stays as it was.
    const std::string sAgy = agencyFromField(host);
    Channel& Q1 = host.Q1();
    const std::string sAgyWhere = "AgyCode = " + QuoteString(sAgy);
    for (const std::string& blank : {std::string(" and RelatedClt is null"), " and RelatedClt = " + QuoteString(""),
                                     " and RelatedClt = " + QuoteString(sixBlanks)})
        host.changes().changeRows(Q1, {"Customer", sAgyWhere + blank, "RelatedClt", std::nullopt, "Number",
                                       "Update Customer set RelatedClt = Number where " + sAgyWhere + blank});
    host.setStatus(" ** COMPLETE **");
}

} // namespace tess
