#include "app/BusyCursor.h"

#include <QApplication>

namespace tess {

namespace {

// How long no statement must be at work before the pointer is taken back.
constexpr std::chrono::milliseconds idleWait(50);

} // namespace

BusyCursor::BusyCursor(QObject* parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    connect(&m_idleTimer, &QTimer::timeout, this, &BusyCursor::idle);
}

BusyCursor::~BusyCursor()
{
    if (m_shown)
        QApplication::restoreOverrideCursor();
}

void BusyCursor::activity(bool busy)
{
    if (busy) {
        ++m_atWork;
        if (!m_shown) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_shown = true;
        }
    } else if (m_atWork > 0 && --m_atWork == 0) {
        m_idleSince = std::chrono::steady_clock::now();
        if (m_shown && !m_idleTimer.isActive())
            m_idleTimer.start(idleWait);
    }
}

void BusyCursor::idle()
{
    // At work again: the end of that work starts the timer anew.
    if (m_atWork != 0 || !m_shown)
        return;
    const auto idleFor = std::chrono::steady_clock::now() - m_idleSince;
    if (idleFor < idleWait) {
        // Work came and went since the timer started: wait for the rest of this idle spell.
        m_idleTimer.start(std::chrono::duration_cast<std::chrono::milliseconds>(idleWait - idleFor) +
                          std::chrono::milliseconds(1));
        return;
    }
    QApplication::restoreOverrideCursor();
    m_shown = false;
}

} // namespace tess
