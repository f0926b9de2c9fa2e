/*
 * Passes the outcomes of changes on to the undo journal when there is one, leaving out changes
 * without an entry.
 */
#include "change/record/ChangeRecord.h"

#include "change/journal/UndoJournal.h"
#include "text/ReportFile.h"

namespace tess {

void ChangeRecord::notMade(std::size_t entry)
{
    if (journal && entry != noEntry)
        journal->notMade(entry);
}

void ChangeRecord::notMadeFrom(std::size_t entry)
{
    if (journal && entry != noEntry)
        journal->notMadeFrom(entry);
}

void ChangeRecord::allSaved()
{
    if (journal)
        journal->savedThrough(journal->count());
}

void ChangeRecord::savedThrough(std::size_t entry)
{
    // The journal takes a count here, so entry 4 is passed as 5; noEntry plus 1 would wrap to 0.
    if (journal && entry != noEntry)
        journal->savedThrough(entry + 1);
}

std::size_t ChangeRecord::nextEntry() const
{
    return journal ? journal->count() : noEntry;
}

void ChangeRecord::handOver()
{
    if (journal)
        journal->handOver();
    if (report)
        report->flush();
}

} // namespace tess
