#pragma once

#include <QObject>
#include <QTimer>

#include <chrono>

namespace tess {

// The busy pointer while statements are at work: shown when one starts, taken back once none has
// been at work for 50 ms. The timer only fires when the event loop runs, so a run of statements
// inside one operation keeps the pointer until the operation lets messages through or returns.
// A statement costs a clock reading: the timer is started at most once per wait, not per statement.
class BusyCursor : public QObject {
    Q_OBJECT
public:
    explicit BusyCursor(QObject* parent = nullptr);
    ~BusyCursor() override;

    // Told true before and false after each call that talks to the server.
    void activity(bool busy);

private:
    void idle();

    QTimer m_idleTimer;
    std::chrono::steady_clock::time_point m_idleSince;
    int m_atWork = 0;
    bool m_shown = false;
};

} // namespace tess
