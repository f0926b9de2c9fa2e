#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tess::test {

// What an update of a row the tool read ends with: each column's exact value as utf8mb4 bytes in hex
// (nothing: IS NULL), in the table's order, then " limit 1".
inline std::string guardText(const std::vector<std::pair<std::string, std::optional<std::string>>>& columns)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string guard;
    for (const auto& [column, value] : columns) {
        if (!value) {
            guard += " and `" + column + "` IS NULL";
            continue;
        }
        guard += " and CAST(CONVERT(`" + column + "` USING utf8mb4) AS BINARY) = X'";
        for (const unsigned char c : *value) {
            guard += digits[c >> 4];
            guard += digits[c & 15];
        }
        guard += "'";
    }
    return guard + " limit 1";
}

// The guard of an attachment row (Clean Paths).
inline std::string attachmentGuard(const std::string& agy, const std::string& clt, const std::string& pol,
                                   const std::string& path)
{
    return guardText({{"AgyCode", agy}, {"CltNum", clt}, {"PolNum", pol}, {"FilePath", path}});
}

// The guard of a policy row (Vantrel DPT), whose other codes are NULL unless given.
inline std::string policyGuard(const std::string& agy, const std::string& pol, const std::string& prd,
                               const std::string& dpt, std::optional<std::string> cls = std::nullopt,
                               std::optional<std::string> cmp = std::nullopt,
                               std::optional<std::string> trn = std::nullopt)
{
    return guardText({{"AgyCode", agy},
                      {"PolNum", pol},
                      {"ClsCode", cls},
                      {"CmpCode", cmp},
                      {"DptCode", dpt},
                      {"Prd Code", prd},
                      {"TrnCode", trn}});
}

} // namespace tess::test
