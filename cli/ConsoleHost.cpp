#include "cli/ConsoleHost.h"

#include "db/StopRequest.h"
#include "os/Process.h"
#include "text/TextHelpers.h"

namespace tess {

ConsoleHost::ConsoleHost(std::string codeSet, std::string agencyField, bool fix, std::FILE* statusStream)
    : m_session(std::move(codeSet)), m_agencyField(std::move(agencyField)), m_fix(fix), m_status(statusStream),
      m_terminal(os::isTerminal(statusStream))
{
    // A stop (Ctrl-C, SIGTERM) that waits for the server says so on a terminal.
    m_session.connection().setWaitHandler([this](Connection::Waiting, bool stopping) {
        if (stopping && !m_stoppingShown) {
            m_stoppingShown = true;
            showStatus("stopping: the server is ending what it is working on ...");
        }
    });
}

ConsoleHost::~ConsoleHost()
{
    endStatusLine();
}

void ConsoleHost::connect()
{
    m_session.connect();
    m_session.sAgy() = agencyFromField(*this);
}

void ConsoleHost::showStatus(const std::string& text)
{
    m_statusText = text;
    drawStatusLine();
}

void ConsoleHost::showProgress(const Progress& progress)
{
    if (!m_terminal)
        return;
    // Every point is kept, so that a status text drawn between two shown points carries the progress
    // of its moment rather than that of the last point shown.
    m_progress = progress;
    if (m_progressClock.due(progress))
        drawStatusLine();
}

void ConsoleHost::drawStatusLine()
{
    // Off a terminal (a log file, a pipe) status texts would only bury the messages and the summary.
    if (!m_terminal)
        return;
    // Carriage return and erase-line: the status rewrites itself like the window's status line.
    std::fputs("\r\x1b[K", m_status);
    std::fwrite(m_statusText.data(), 1, m_statusText.size(), m_status);
    if (m_progress)
        std::fprintf(m_status, "  [%s]", m_progressClock.text(*m_progress).c_str());
    m_lineOpen = true;
    std::fflush(m_status);
}

void ConsoleHost::processMessages()
{
    std::fflush(m_status);
    // A loop that sends no statement stops here once SIGINT or SIGTERM asked for it.
    throwIfStopRequested();
}

void ConsoleHost::endStatusLine()
{
    if (m_lineOpen) {
        std::fputc('\n', m_status);
        std::fflush(m_status);
        m_lineOpen = false;
    }
}

} // namespace tess
