/*
 * Holds the static table that describes each operation by name, function, report file, flags and
 * the columns it may change, and answers lookups in it. The flags steer the run: writes decides
 * whether an undo journal may be opened and takesAgency whether the agency is logged, so both must
 * agree with what the function does. The lookups hand out views and pointers into static data,
 * which stay valid until the program ends.
 */
#include "ops/Operations.h"

#include "ops/BlankFields.h"
#include "ops/CleanPaths.h"
#include "ops/InvoiceScan.h"
#include "ops/PolicyProfile.h"
#include "ops/VantrelDpt.h"

namespace tess {

namespace {

// The keys of the tables the operations change, by which the operator knows a row.
constexpr std::string_view policyKey[] = {"AgyCode", "PolNum", "PolSeq"};
constexpr std::string_view attachmentKey[] = {"AgyCode", "CltNum", "PolNum", "AttchSeq"};
constexpr std::string_view customerKey[] = {"AgyCode", "Number"};
// Shared by the three risk-schedule tables, so each of them needs both columns.
constexpr std::string_view riskScheduleKey[] = {"AgyCode", "CltNum"};

// The producer column stands here without backticks, the way runPolicyProfile names it when it
// hands over a change. The backticks belong only in its statements.
constexpr ChangedColumn policyCodes[] = {{"Policy", "ClsCode", policyKey},
                                         {"Policy", "CmpCode", policyKey},
                                         {"Policy", "DptCode", policyKey},
                                         {"Policy", "Prd Code", policyKey},
                                         {"Policy", "TrnCode", policyKey}};
constexpr ChangedColumn attachmentPaths[] = {{"AttchList", "FilePath", attachmentKey}};
// Narrower than policyCodes, because runVantrelDpt sets no policy column but the department.
constexpr ChangedColumn policyDepartments[] = {{"Policy", "DptCode", policyKey}};
constexpr ChangedColumn namedInsureds[] = {{"driver2", "NamedInsured", riskScheduleKey},
                                           {"Vehicle2", "NamedInsured", riskScheduleKey},
                                           {"propa", "NamedInsured", riskScheduleKey}};
constexpr ChangedColumn relatedClients[] = {{"Customer", "RelatedClt", customerKey}};

// The initializers have to follow the order in which OperationInfo declares its members. An empty
// report name marks an operation without a report file, and the entry with writes set to false has
// no changed columns.
const OperationInfo registry[] = {
    {.name = "policy-profiles",
     .caption = "Policy Profiles",
     .run = runPolicyProfile,
     .report = "pc_polcodes.txt",
     .takesAgency = true,
     .writes = true,
     .fixApplies = true,
     .help = "lists the agency's policy codes that have no lookup row in pc_polcodes.txt; with --fix replaces them",
     .changes = policyCodes},
    {.name = "invoice-profiles",
     .caption = "Invoice Profiles",
     .run = runInvoiceScan,
     .report = "MissingInvCodes.Text",
     .takesAgency = false,
     .writes = false,
     .fixApplies = false,
     .help = "lists invoice detail codes of every agency that have no lookup row in MissingInvCodes.Text",
     .changes = {}},
    {.name = "clean-paths",
     .caption = "Clean Paths",
     .run = runCleanPaths,
     .report = "StripPath.txt",
     .takesAgency = false,
     .writes = true,
     .fixApplies = false,
     .help = "strips the legacy folder prefix from attachment paths of every agency, logging each change in "
             "StripPath.txt",
     .changes = attachmentPaths},
    {.name = "vantrel-dpt",
     .caption = "Vantrel DPT",
     .run = runVantrelDpt,
     .report = "VantrelDptFix.txt",
     .takesAgency = true,
     .writes = true,
     .fixApplies = true,
     .help = "finds the three producers' policies of the agency outside their departments, logging to "
             "VantrelDptFix.txt; with --fix moves them",
     .changes = policyDepartments},
    {.name = "risk-schedules",
     .caption = "Risk Schedules",
     .run = runRiskSchedules,
     .report = "",
     .takesAgency = false,
     .writes = true,
     .fixApplies = false,
     .help = "puts six blanks into empty named-insured fields of the three risk-schedule tables (no report file)",
     .changes = namedInsureds},
    {.name = "related-clients",
     .caption = "Related Clients",
     .run = runRelatedClients,
     .report = "",
     .takesAgency = true,
     .writes = true,
     .fixApplies = false,
     .help = "sets missing related clients of the agency's clients to the client itself (no report file)",
     .changes = relatedClients},
};

} // namespace

std::span<const OperationInfo> operations()
{
    return registry;
}

// An unknown name and an operation that changes nothing both give an empty span; a caller who must
// tell them apart needs findOperation.
std::span<const ChangedColumn> changedColumns(std::string_view name)
{
    const OperationInfo* operation = findOperation(name);
    return operation ? operation->changes : std::span<const ChangedColumn>();
}

// Compares the whole name with regard to case: "clean-paths" is found, "Clean-Paths" is not. The
// result points into the table and is not the caller's to delete.
const OperationInfo* findOperation(std::string_view name)
{
    // The first match wins, so a second entry with the same name would never be reached.
    for (const OperationInfo& operation : registry)
        if (name == operation.name)
            return &operation;
    return nullptr;
}

} // namespace tess
