#include "run/ActiveRun.h"

#include "db/StopRequest.h"
#include "run/OperationHost.h"
#include "run/Run.h"
#include "text/Error.h"

namespace tess {

namespace {

ChangePlan withStopCheck(ChangePlan plan)
{
    plan.stopCheck = throwIfStopRequested;
    return plan;
}

} // namespace

ActiveRun::ActiveRun(OperationHost& host, ChangePlan plan)
    : m_host(host), m_connection(host.session().connection()), m_preview(plan.preview),
      m_changes(m_connection, withStopCheck(plan))
{
    if (m_host.m_run)
        throw Error("Another run is under way on this host");
    m_host.m_run = this;
    m_host.m_lastProgress.reset();
    m_connection.setGate(this);
}

ActiveRun::~ActiveRun()
{
    m_connection.setGate(nullptr);
    m_host.m_run = nullptr;
}

void ActiveRun::beforeStatement()
{
    // A stop asked for stops the run before the operation's next statement; the changes' own
    // statements (a group's COMMIT) go out regardless.
    throwIfStopRequested();
    m_changes.settle();
}

ReportFile& ActiveRun::createReport(const std::string& fileName)
{
    if (m_report)
        throw Error("A run writes one report");
    const std::string name = m_preview ? previewReportName(fileName) : fileName;
    m_report.emplace(m_host.codeSet());
    m_report->create(name);
    m_reportName = name;
    m_changes.useReport(*m_report);
    return *m_report;
}

void ActiveRun::closeReport()
{
    // The answers due come before the lines written since the last change: a change the server
    // refused ends the run with those lines out of the report.
    if (m_report && m_report->isOpen())
        m_report->flush();
    m_changes.finish();
    m_changes.record().closeReport(RunEnding::Done);
}

void ActiveRun::complete()
{
    closeReport();
}

RunEnding ActiveRun::end(const std::exception_ptr& failure) noexcept
{
    const RunEnding ending = RunRecord::endingOf(failure);
    if (ending == RunEnding::Stopped)
        m_changes.finishAfterStop();
    else if (ending == RunEnding::Failed)
        m_changes.abandon();
    try {
        m_changes.record().closeReport(ending);
    } catch (const std::exception&) {
        // Only a completed run's close raises.
    }
    return ending;
}

void runOnItsOwn(OperationHost& host, void (*operation)(OperationHost&))
{
    ActiveRun run(host, ChangePlan{});
    try {
        operation(host);
        run.complete();
    } catch (...) {
        run.end(std::current_exception());
        throw;
    }
}

} // namespace tess
