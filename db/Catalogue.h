#pragma once

// Every table and column that the statements name or read back, in the letter cases in which
// they are written. The server must compare table names without regard to case
// (lower_case_table_names = 1), since the invoice scan spells one table several ways.
namespace tess::catalogue {

// Agency: the agencies; the name is looked up by code.
inline constexpr const char* Agency = "Agency";
inline constexpr const char* AgencyName = "AgencyName";

// The agency code column of every table but the three risk-schedule tables.
inline constexpr const char* AgyCode = "AgyCode";

// Policy and its five code columns; "Prd Code" holds a blank and goes into statements in backticks.
inline constexpr const char* Policy = "Policy";
inline constexpr const char* ClsCode = "ClsCode";
inline constexpr const char* CmpCode = "CmpCode";
inline constexpr const char* DptCode = "DptCode";
inline constexpr const char* PrdCode = "Prd Code";
inline constexpr const char* PrdCodeQuoted = "`Prd Code`";
inline constexpr const char* TrnCode = "TrnCode";
inline constexpr const char* PolNum = "PolNum";
inline constexpr const char* PolSeq = "PolSeq";

// Lookup tables, each keyed by AgyCode plus Number.
inline constexpr const char* ClassTypes = "ClassTypes";
inline constexpr const char* Company = "Company";
inline constexpr const char* Department = "Department";
inline constexpr const char* Producer = "Producer";
inline constexpr const char* Trans = "Trans";
inline constexpr const char* Customer = "Customer";
inline constexpr const char* Number = "Number";
inline constexpr const char* RelatedClt = "RelatedClt";

// Invoice details, read by the invoice scan under the aliases Agy and Cd.
inline constexpr const char* InvDetailTbl = "InvDetailTbl";
inline constexpr const char* Agy = "Agy";
inline constexpr const char* Cd = "Cd";
inline constexpr const char* Ttl = "Ttl";

// Attachments.
inline constexpr const char* AttchList = "AttchList";
inline constexpr const char* CltNum = "CltNum";
inline constexpr const char* AttchSeq = "AttchSeq";
inline constexpr const char* FilePath = "FilePath";

// Risk-schedule tables.
inline constexpr const char* driver2 = "driver2";
inline constexpr const char* Vehicle2 = "Vehicle2";
inline constexpr const char* propa = "propa";
inline constexpr const char* NamedInsured = "NamedInsured";

} // namespace tess::catalogue
