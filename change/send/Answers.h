#pragma once

#include "change/record/RunRecord.h"

namespace tess {

class Channel;
class Connection;

// The two places a sender meets the server's answers: each goes to the record as it comes, and the
// record says what the sender does next.

// Sends the statement set on `with` for `row` without waiting for its answer. A statement that cannot
// be sent (the connection is gone) is taken as that row's answer: nothing came back for it.
RunRecord::Next sendFor(RunRecord& record, Channel& with, RunRecord::RowId row);
// Reads the oldest answer due on `connection` and hands it to the record.
RunRecord::Next readInto(RunRecord& record, Connection& connection);

} // namespace tess
