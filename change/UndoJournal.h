#pragma once

#include "text/FileDescriptor.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tess {

// The undo journal of one run: undo/<operation>-<YYYYMMDD-HHMMSS>.sql in the working folder, one
// statement per changed row that puts back exactly that row's old value, the last change first, so
// that `mariadb DATABASE < FILE` takes the run back.
//
// Each statement reaches the operating system before its change is sent. Until finish() the file
// starts with a statement that stops the mariadb client (its statements are still in the order of
// the changes); `tessarine-run undo` applies such a file from its last statement to its first.
class UndoJournal {
public:
    struct Header {
        std::string database;
        std::string agency;
        std::string operation; // as tessarine-run spells it
        bool fix = false;
    };

    // The first line of every journal, by which `tessarine-run undo` knows one.
    static constexpr const char* firstLine = "-- Tessarine Utilities undo journal";
    // The statement that keeps an unfinished journal from being applied in the wrong order.
    static constexpr const char* unfinishedGuard =
        "SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'This undo journal is unfinished (the run was cut off): "
        "apply it with tessarine-run undo, which applies its statements from the last to the first';";

    // Creates the file in `folder`/undo (made when missing) and writes its header; an Error naming
    // the file when it cannot.
    UndoJournal(const std::string& folder, const Header& header);
    ~UndoJournal();
    UndoJournal(const UndoJournal&) = delete;
    UndoJournal& operator=(const UndoJournal&) = delete;

    // The path as the operator gives it to the mariadb client: undo/NAME.sql.
    const std::string& path() const { return m_path; }
    // Appends one statement (one line, ending in ";"); handOver gives it to the operating system,
    // before the change it takes back is sent.
    void add(const std::string& statement);
    void handOver();
    std::size_t count() const { return m_starts.size(); }
    // Drops the statements from the `count`-th on: their changes were rolled back, never saved.
    void discardFrom(std::size_t count);
    // Writes the finished journal (the statements last first, without the guard) in place of the
    // unfinished one. Called at the end of every run, also one that failed. Statements never handed
    // over are left out: their changes were never sent.
    void finish();

private:
    void writeAll(int fd, std::string_view bytes) const;
    void writeFinished(const std::string& temporary) const;
    void readAt(std::string& into, std::uint64_t offset) const;

    std::string m_folder;
    std::string m_path;
    std::string m_header;
    FileDescriptor m_file;
    std::uint64_t m_size = 0;            // bytes of the unfinished journal, handed over or not
    std::uint64_t m_written = 0;         // bytes handed to the operating system
    std::string m_pending;               // the statements added since the last handOver
    std::vector<std::uint64_t> m_starts; // offset of each statement in the unfinished file
    bool m_finished = false;
};

} // namespace tess
