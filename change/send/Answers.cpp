#include "change/send/Answers.h"

#include "db/Channel.h"
#include "db/Connection.h"
#include "text/Error.h"

namespace tess {

namespace {

constexpr unsigned queryInterrupted = 1317; // the server's number for a statement a KILL QUERY ended

} // namespace

RunRecord::Next sendFor(RunRecord& record, Channel& with, RunRecord::RowId row)
{
    try {
        with.sendWithoutWaiting(row);
    } catch (const DbError& e) {
        return record.take({row, 0, e});
    } catch (const Interrupted&) {
        // A stop asked for before it went out: not made.
        DbError notSent("Query execution was interrupted", queryInterrupted, with.name());
        notSent.setEndedForStop();
        return record.take({row, 0, notSent});
    }
    return RunRecord::Next::GoOn;
}

RunRecord::Next readInto(RunRecord& record, Connection& connection)
{
    const Connection::Answer answer = connection.readAnswer();
    return record.take({answer.tag, answer.rows, answer.error});
}

} // namespace tess
