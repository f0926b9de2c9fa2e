#pragma once

#include "text/FileDescriptor.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// The rows of one result, held whole so that other statements can run while they are walked, in
// bounded memory: they stay in memory up to memoryLimit bytes, and beyond that go to a temporary file
// (deleted as it is made) that the walk reads back a block at a time. A scan of any table then costs
// the client the same few megabytes.
class RowSpool {
public:
    static constexpr std::size_t memoryLimit = 8 << 20;
    static constexpr std::size_t readBlock = 1 << 20;

    explicit RowSpool(unsigned columns = 0, std::size_t inMemory = memoryLimit)
        : m_columns(columns), m_memoryLimit(inMemory)
    {
    }
    RowSpool(RowSpool&&) noexcept = default;
    RowSpool& operator=(RowSpool&&) noexcept = default;

    // Adds a row: one value per column, nothing for NULL. A FileError when the temporary file cannot
    // take it.
    void add(const std::vector<std::optional<std::string_view>>& row);
    std::int64_t rows() const { return m_rows; }

    // The walk, from the first row on: false past the last. The values stay valid until the next call.
    bool next();
    // The current row's value of a column; null for NULL.
    const char* data(unsigned column) const { return m_values[column]; }
    unsigned long length(unsigned column) const { return m_lengths[column]; }

private:
    void spill();
    void writeAll(std::string_view bytes);
    // The next `size` bytes of the spool, read back.
    bool take(char* into, std::size_t size);

    unsigned m_columns;
    std::size_t m_memoryLimit;
    std::int64_t m_rows = 0;
    std::string m_memory;  // rows not in the file: each value a 4-byte length (all ones: NULL), then its bytes
    FileDescriptor m_file; // the rows beyond memoryLimit, in the same form
    std::uint64_t m_fileSize = 0;
    // The walk.
    bool m_walking = false;
    std::int64_t m_row = 0;
    std::uint64_t m_fileOffset = 0;
    std::size_t m_memoryOffset = 0;
    std::string m_block; // read back from the file
    std::size_t m_blockOffset = 0;
    std::string m_current; // the current row's bytes
    std::vector<const char*> m_values;
    std::vector<unsigned long> m_lengths;
};

} // namespace tess
