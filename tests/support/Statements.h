#pragma once

#include <string>
#include <utility>
#include <vector>

namespace tess::test {

// What an update of a row the tool read ends with: each text column's exact value as utf8mb4 bytes
// in hex, then " limit 1".
inline std::string guardText(const std::vector<std::pair<std::string, std::string>>& columns)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string guard;
    for (const auto& [column, value] : columns) {
        guard += " and CAST(CONVERT(`" + column + "` USING utf8mb4) AS BINARY) = X'";
        for (const unsigned char c : value) {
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

// The guard of a policy row (Vantrel DPT).
inline std::string policyGuard(const std::string& agy, const std::string& pol, const std::string& prd,
                               const std::string& dpt)
{
    return guardText({{"AgyCode", agy}, {"PolNum", pol}, {"Prd Code", prd}, {"DptCode", dpt}});
}

} // namespace tess::test
