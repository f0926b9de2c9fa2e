#include "ops/BlankFields.h"

#include "change/Changes.h"
#include "db/Channel.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/TextHelpers.h"

#include <cstdint>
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
    // Every empty field found is changed.
    const std::int64_t found = host.changes().changed();
    host.reportFound(found, countOf(found, "empty named-insured field", "empty named-insured fields"));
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
    // Every missing related client found is set.
    const std::int64_t found = host.changes().changed();
    host.reportFound(found, countOf(found, "client without a related client", "clients without a related client"));
    host.setStatus(" ** COMPLETE **");
}

} // namespace tess
