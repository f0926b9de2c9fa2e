#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>

namespace tess {

// How far a pass over rows has got: the rows done and, where the operation knows it (a stored
// result), the total.
struct Progress {
    std::int64_t done = 0;
    std::int64_t total = 0; // 0 when not known
};

// Times the passes of a run for the hosts that show progress: a pass starts when its count starts
// again from 0, and the time left is estimated from the pace of the pass so far.
class ProgressClock {
public:
    using Clock = std::chrono::steady_clock;

    // `now` tells the time; tests give a clock of their own.
    explicit ProgressClock(std::function<Clock::time_point()> now = Clock::now) : m_now(std::move(now)) {}

    // Records a progress point; true when it should be shown: the first and the last point of a
    // pass, and between them at most every `interval`, which keeps the cost of showing it off the rows.
    bool due(const Progress& progress, Clock::duration interval = std::chrono::milliseconds(100));
    // "21400 of 196000 rows, 10 %, about 4 min left"; "21400 rows" without a total. The time left
    // only once the pass has run a second, before which the pace says little, and not at its end.
    std::string text(const Progress& progress) const;
    // The estimated time left of the pass, negative when there is no estimate yet.
    Clock::duration timeLeft(const Progress& progress) const;

private:
    std::function<Clock::time_point()> m_now;
    Clock::time_point m_passStart{};
    Clock::time_point m_lastShown{};
    std::int64_t m_lastDone = -1;
};

// A span of time as the operator reads it: "45 s", "4 min 30 s", "2 h 5 min".
std::string durationText(std::chrono::seconds span);

} // namespace tess
