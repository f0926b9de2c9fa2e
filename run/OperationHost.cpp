#include "run/OperationHost.h"

#include "db/StopRequest.h"
#include "run/ActiveRun.h"
#include "text/Error.h"
#include "text/TextHelpers.h"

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
    showProgress(progress);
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
}

void OperationHost::reportFound(std::int64_t count, std::string text)
{
    run().m_found = Found{count, std::move(text)};
}

} // namespace tess
