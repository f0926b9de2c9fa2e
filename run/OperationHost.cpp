#include "run/OperationHost.h"

#include "db/StopRequest.h"
#include "run/ActiveRun.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

#include <algorithm>

namespace tess {

std::string agencyFromField(OperationHost& host)
{
    return LeftPad(host.agencyFieldText(), 2, host.codeSet());
}

const std::string& refreshAgency(OperationHost& host)
{
    std::string& code = host.sAgy();
    code = agencyFromField(host);
    return code;
}

bool OperationHost::fixItems()
{
    const bool fix = m_fixOverride ? *m_fixOverride : fixItemsFlag();
    if (m_run)
        m_run->fixItemsRead(fix, m_fixItemsTakenAt);
    return fix;
}

void OperationHost::setStatus(const std::string& text)
{
    if (m_run)
        m_run->m_status = text;
    showStatus(text);
}

void OperationHost::progress(const Progress& progress)
{
    throwIfStopRequested();
    m_lastProgress = progress;
    showProgress(answeredPart(progress));
}

Progress OperationHost::answeredPart(const Progress& progress)
{
    // A row counts once its change is answered: statements sent ahead of their answers (pipelined, or
    // waiting on another session's lock) are not done yet.
    Progress answered = progress;
    if (m_run)
        answered.done =
            std::max<std::int64_t>(0, progress.done - static_cast<std::int64_t>(m_run->changes().answersDue()));
    return answered;
}

ActiveRun& OperationHost::run()
{
    if (!m_run)
        throw Error("An operation changes data and writes its report only within a run");
    return *m_run;
}

Changes& OperationHost::changes()
{
    return run().changes();
}

ReportFile& OperationHost::createReport(const std::string& fileName)
{
    return run().createReport(fileName);
}

void OperationHost::closeReport()
{
    run().closeReport();
    // Every answer is in now: the pass's last point, shown again, counts them all.
    if (m_lastProgress)
        showProgress(answeredPart(*m_lastProgress));
}

void OperationHost::reportFound(std::int64_t count, std::string text)
{
    run().m_found = Found{count, std::move(text)};
}

} // namespace tess
