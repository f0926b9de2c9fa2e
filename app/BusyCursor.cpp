#include "app/BusyCursor.h"

#include <QApplication>

namespace tess {

BusyCursor::BusyCursor(QObject* parent) : QObject(parent)
{
    m_idleTimer.setSingleShot(true);
    m_idleTimer.setInterval(50);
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
        m_idleTimer.stop();
        if (!m_shown) {
            QApplication::setOverrideCursor(Qt::WaitCursor);
            m_shown = true;
        }
    } else if (m_atWork > 0 && --m_atWork == 0) {
        m_idleTimer.start();
    }
}

void BusyCursor::idle()
{
    if (m_atWork == 0 && m_shown) {
        QApplication::restoreOverrideCursor();
        m_shown = false;
    }
}

} // namespace tess
