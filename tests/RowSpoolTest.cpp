// The rows of a result held in bounded memory: whatever goes in comes back in order, NULL apart from
// the empty text, also once the rows went on to the temporary file and a row straddles two of its
// read-back blocks.
#include "db/RowSpool.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tess;

TEST(RowSpoolTest, RowsComeBackAsTheyWentInWhereverTheyAreHeld)
{
    using Row = std::vector<std::optional<std::string>>;
    const auto rowNumber = [](int i) {
        return Row{std::to_string(i),
                   i % 7 == 0
                       ? std::nullopt
                       : std::optional(std::string(static_cast<std::size_t>(i % 301), 'a' + static_cast<char>(i % 26))),
                   i % 5 == 0 ? std::optional(std::string()) : std::optional(std::string(1, '\0'))};
    };
    for (const std::size_t inMemory : {RowSpool::memoryLimit, std::size_t{1000}, std::size_t{1}}) {
        SCOPED_TRACE(inMemory);
        RowSpool spool(3, inMemory);
        // More than a read-back block in all, so that rows straddle blocks once they are in the file.
        const int rows = 9000;
        for (int i = 0; i < rows; ++i) {
            const Row row = rowNumber(i);
            std::vector<std::optional<std::string_view>> values;
            for (const auto& value : row)
                values.push_back(value ? std::optional<std::string_view>(*value) : std::nullopt);
            spool.add(values);
        }
        EXPECT_EQ(spool.rows(), rows);
        int walked = 0;
        while (spool.next()) {
            const Row expected = rowNumber(walked);
            for (unsigned c = 0; c < 3; ++c) {
                ASSERT_EQ(spool.data(c) != nullptr, expected[c].has_value()) << walked << ":" << c;
                if (expected[c]) {
                    ASSERT_EQ(std::string(spool.data(c), spool.length(c)), *expected[c]) << walked << ":" << c;
                }
            }
            ++walked;
        }
        EXPECT_EQ(walked, rows);
    }
}
