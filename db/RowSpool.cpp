/*
 * Keeps the rows of a result as one stream of bytes, the older part in a scratch file and the
 * newest in memory. add() appends to memory and spill() moves that buffer to the end of the file;
 * next() reads the stream back through take(), file first and then memory, which is the order of
 * writing. All rows must be added before the first next(), since a spill during the walk would
 * empty the buffer that the memory offset points into.
 */
#include "db/RowSpool.h"

#include "os/Files.h"
#include "text/Error.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace tess {

namespace {

// Keeps NULL apart from an empty value, whose length is 0.
constexpr std::uint32_t nullLength = 0xFFFFFFFF;

[[noreturn]] void fail(const std::string& folder, int err)
{
    throw FileError("Cannot hold the rows of a result in a temporary file in " + folder + ": " + std::strerror(err));
}

void appendLength(std::string& to, std::uint32_t length)
{
    char bytes[4];
    // Stored in the machine's own byte order, which is enough because the same object reads it
    // back.
    std::memcpy(bytes, &length, 4);
    to.append(bytes, 4);
}

} // namespace

void RowSpool::add(const std::vector<std::optional<std::string_view>>& row)
{
    for (const std::optional<std::string_view>& value : row) {
        appendLength(m_memory, value ? static_cast<std::uint32_t>(value->size()) : nullLength);
        if (value)
            m_memory.append(*value);
    }
    ++m_rows;
    // Tested after the whole row is appended, so the file always ends on a row boundary, and one
    // large row may take memory past the limit.
    if (m_memory.size() >= m_memoryLimit)
        spill();
}

void RowSpool::spill()
{
    // The file is made at the first spill, so a result that stays under the limit never touches
    // the disk.
    if (!m_file) {
        const std::string folder = os::temporaryFolder();
        m_file.reset(os::createScratchFile(folder));
        if (!m_file)
            fail(folder, errno);
    }
    writeAll(m_memory);
    m_fileSize += m_memory.size();
    m_memory.clear();
}

void RowSpool::writeAll(std::string_view bytes)
{
    if (const int err = tess::writeAll(m_file.get(), bytes))
        fail(os::temporaryFolder(), err);
}

bool RowSpool::take(char* into, std::size_t size)
{
    while (size > 0) {
        // A value may straddle blocks, so each turn copies what the block still holds. With 10
        // bytes wanted and 4 left, it copies 4, loads the next block and copies the other 6.
        if (m_fileOffset < m_fileSize || m_blockOffset < m_block.size()) {
            if (m_blockOffset == m_block.size()) {
                m_block.resize(static_cast<std::size_t>(std::min<std::uint64_t>(readBlock, m_fileSize - m_fileOffset)));
                if (const int err = m_file.readAt(m_block, m_fileOffset))
                    fail(os::temporaryFolder(), err);
                m_fileOffset += m_block.size();
                m_blockOffset = 0;
            }
            const std::size_t n = std::min(size, m_block.size() - m_blockOffset);
            std::memcpy(into, m_block.data() + m_blockOffset, n);
            m_blockOffset += n;
            into += n;
            size -= n;
            continue;
        }
        // The rest has to come from memory in one piece; if it is not all there, nothing is
        // copied.
        if (m_memoryOffset + size > m_memory.size())
            return false;
        std::memcpy(into, m_memory.data() + m_memoryOffset, size);
        m_memoryOffset += size;
        return true;
    }
    return true;
}

bool RowSpool::next()
{
    if (!m_walking) {
        m_walking = true;
        m_row = 0;
        m_fileOffset = 0;
        m_memoryOffset = 0;
        m_block.clear();
        m_blockOffset = 0;
        m_values.assign(m_columns, nullptr);
        m_lengths.assign(m_columns, 0);
    }
    if (m_row >= m_rows)
        return false;
    ++m_row;
    // The row's values first into one buffer, then pointed at: the buffer does not move afterwards.
    m_current.clear();
    std::vector<std::uint32_t> lengths(m_columns);
    for (unsigned i = 0; i < m_columns; ++i) {
        char bytes[4];
        if (!take(bytes, 4))
            throw Error("The rows of a result were cut short");
        std::memcpy(&lengths[i], bytes, 4);
        if (lengths[i] == nullLength)
            continue;
        const std::size_t at = m_current.size();
        m_current.resize(at + lengths[i]);
        if (!take(m_current.data() + at, lengths[i]))
            throw Error("The rows of a result were cut short");
    }
    std::size_t at = 0;
    // For the row "ab", NULL, "" the buffer holds just "ab": the first value points at offset 0,
    // the second is null, and the third points at offset 2 with length 0.
    for (unsigned i = 0; i < m_columns; ++i) {
        if (lengths[i] == nullLength) {
            m_values[i] = nullptr;
            m_lengths[i] = 0;
            continue;
        }
        // A value of no bytes is not NULL: it points somewhere valid all the same.
        m_values[i] = m_current.data() + at;
        m_lengths[i] = lengths[i];
        at += lengths[i];
    }
    return true;
}

} // namespace tess
