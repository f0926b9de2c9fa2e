#pragma once

#include "change/send/RowChange.h"

#include <cstddef>
#include <string>

namespace tess {

class Channel;

// One way of sending a run's per-row changes to the server: one statement at a time, pipelined, in
// groups sent without waiting, or in groups of joined updates. Chosen once for the run. It talks to the
// server and hands what it sent and what came back to the run's record (RunRecord), which alone
// decides what became of each change.
class RowSender {
public:
    // What the run's changes add to a row's change before it is sent.
    struct Entry {
        std::string after;        // the new value as the column's values arrive (Field::bytes)
        std::size_t journalEntry; // its statement in the undo journal (RunRecord::noEntry: none)
        bool keepsValue = false;  // the row holds the new value already
    };

    virtual ~RowSender() = default;
    // Sends a change whose report lines are written and whose journal statement is added.
    virtual void send(Channel& with, RowChange change, const Entry& entry) = 0;
    // Before any other statement goes out: every answer due read.
    virtual void settle() = 0;
    // The operation's normal end: what is open is settled and committed. Raises like a statement.
    virtual void finish() = 0;
    // A stop asked for: what was done stays, as it does one statement at a time. Never raises: what
    // cannot be committed is rolled back and the report says so.
    void finishAfterStop() noexcept
    {
        try {
            finish();
        } catch (...) {
            // A statement of the group failed (the group is still open: it goes), or the report says the
            // commit's fate is unknown; the stop goes on.
            abandon();
        }
    }
    // A failure: what is open is rolled back, and the report says so. Never raises.
    virtual void abandon() noexcept = 0;
};

} // namespace tess
