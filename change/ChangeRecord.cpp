/*
 * Hands the journal over before flushing the report; either may be absent.
 */
#include "change/ChangeRecord.h"

#include "change/UndoJournal.h"
#include "text/ReportFile.h"

namespace tess {

void ChangeRecord::handOver()
{
    if (journal)
        journal->handOver();
    if (report)
        report->flush();
}

} // namespace tess
