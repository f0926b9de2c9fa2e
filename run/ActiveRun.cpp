#include "run/ActiveRun.h"

#include "run/OperationHost.h"
#include "run/StopRequest.h"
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
    : m_host(host), m_connection(host.session().connection()), m_changes(m_connection, withStopCheck(plan))
{
    if (m_host.m_run)
        throw Error("Another run is under way on this host");
    m_host.m_run = this;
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
    m_report.emplace(m_host.codeSet());
    m_report->create(fileName);
    m_changes.useReport(*m_report);
    return *m_report;
}

void ActiveRun::closeReport()
{
    m_changes.finish();
    if (m_report)
        m_report->close();
}

void ActiveRun::complete()
{
    m_changes.finish();
    if (m_report && m_report->isOpen())
        m_report->close();
}

RunEnding ActiveRun::end(const std::exception_ptr& failure) noexcept
{
    if (!failure)
        return RunEnding::Done;
    bool stopped = false;
    try {
        std::rethrow_exception(failure);
    } catch (const Interrupted&) {
        stopped = true;
    } catch (...) {
    }
    if (stopped)
        m_changes.finishAfterStop();
    else
        m_changes.abandon();
    if (m_report)
        m_report->closeAfterFailure(stopped ? interruptedLine : std::string_view());
    return stopped ? RunEnding::Stopped : RunEnding::Failed;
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
