#pragma once

#include <cstddef>
#include <string>

namespace tess {

// How far an undo that commits its journal in several transactions came: beside the journal,
// NAME.sql.done says how many of its statements, in the order they are applied, were committed, and
// how many the journal holds. It is written after each COMMIT, whole: a new file beside it, flushed and
// renamed into its place, so that it always holds one count or the next.
class UndoRecord {
public:
    explicit UndoRecord(const std::string& journal) : m_path(journal + ".done") {}

    const std::string& path() const { return m_path; }
    // Whether a record stands at its name (whatever it holds).
    bool exists() const;
    // The statements committed so far of a journal of `statements`; 0 when there is no record. A FileError
    // when the record cannot be read, is not one the tool writes, or counts another number of statements
    // (it belongs to another journal, or the journal was changed).
    std::size_t committed(std::size_t statements) const;
    // Records that `committed` of the journal's `statements` are committed. A FileError when it cannot.
    void write(std::size_t committed, std::size_t statements) const;

private:
    std::string m_path;
};

} // namespace tess
