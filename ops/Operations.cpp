#include "ops/Operations.h"

#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"

namespace tess {

namespace {

const OperationInfo registry[] = {
    {"policy-profiles", "Policy Profiles", runPolicyProfile, "pc_polcodes.txt", true, true, true,
     "lists the agency's policy codes that have no lookup row in pc_polcodes.txt; with --fix replaces them",
     "Policy.ClsCode, Policy.CmpCode, Policy.DptCode, Policy.Prd Code, Policy.TrnCode"},
    {"invoice-profiles", "Invoice Profiles", runInvoiceScan, "MissingInvCodes.Text", false, false, false,
     "lists invoice detail codes of every agency that have no lookup row in MissingInvCodes.Text", ""},
    {"clean-paths", "Clean Paths", runCleanPaths, "StripPath.txt", false, true, false,
     "strips the legacy folder prefix from attachment paths of every agency, logging each change in StripPath.txt",
     "AttchList.FilePath"},
    {"vantrel-dpt", "Vantrel DPT", runVantrelDpt, "VantrelDptFix.txt", true, true, true,
     "finds the three producers' policies of the agency outside their departments, logging to VantrelDptFix.txt; "
     "with --fix moves them",
     "Policy.DptCode"},
    {"risk-schedules", "Risk Schedules", runRiskSchedules, "", false, true, false,
     "puts six blanks into empty named-insured fields of the three risk-schedule tables (no report file)",
     "driver2.NamedInsured, Vehicle2.NamedInsured, propa.NamedInsured"},
    {"related-clients", "Related Clients", runRelatedClients, "", true, true, false,
     "sets missing related clients of the agency's clients to the client itself (no report file)",
     "Customer.RelatedClt"},
};

} // namespace

std::span<const OperationInfo> operations()
{
    return registry;
}

std::string_view changedColumns(std::string_view name)
{
    const OperationInfo* operation = findOperation(name);
    return operation ? operation->changes : "";
}

const OperationInfo* findOperation(std::string_view name)
{
    for (const OperationInfo& operation : registry)
        if (name == operation.name)
            return &operation;
    return nullptr;
}

} // namespace tess
