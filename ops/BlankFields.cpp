#include "ops/BlankFields.h"

#include "db/Channel.h"
#include "ops/OperationHost.h"
#include "text/TextHelpers.h"

#include <string>

namespace tess {

namespace {

const std::string sixBlanks(6, ' ');

void execute(Channel& Q1, const std::string& sQuery)
{
    Q1.setSql(sQuery);
    Q1.execSql();
}

} // namespace

void runRiskSchedules(OperationHost& host)
{
    // The agency code is refreshed like the other agency operations do, though no statement uses it.
    refreshAgency(host);
    Channel& Q1 = host.Q1();
    for (const char* table : {"driver2", "Vehicle2", "propa"})
        execute(Q1, std::string("update ") + table + " set NamedInsured = " + QuoteString(sixBlanks) +
                        " where NamedInsured = " + QuoteString(""));
    host.setStatus(" ** COMPLETE **");
}

void runRelatedClients(OperationHost& host)
{
    // A copy of its own: the current agency code stays as it was.
    const std::string sAgy = agencyFromField(host);
    Channel& Q1 = host.Q1();
    const std::string sUpdate = "Update Customer set RelatedClt = Number where AgyCode = " + QuoteString(sAgy);
    execute(Q1, sUpdate + " and RelatedClt is null");
    execute(Q1, sUpdate + " and RelatedClt = " + QuoteString(""));
    execute(Q1, sUpdate + " and RelatedClt = " + QuoteString(sixBlanks));
    host.setStatus(" ** COMPLETE **");
}

} // namespace tess
