/*
 * Throttles and words the progress of a pass over rows. due() must see each point first, since it
 * sets the pass start from which timeLeft() works out the pace that text() then reports.
 */
#include "run/Progress.h"

#include <algorithm>

namespace tess {

bool ProgressClock::due(const Progress& progress, Clock::duration interval)
{
    const Clock::time_point now = m_now();
    // A count that falls also starts a pass, so one whose first point is past 0 is still noticed;
    // repeated zeros restart the clock.
    const bool newPass = m_lastDone < 0 || progress.done < m_lastDone || progress.done == 0;
    m_lastDone = progress.done;
    if (newPass)
        m_passStart = now;
    // With no total the last point can't be recognised, so it may go unshown.
    const bool last = progress.total > 0 && progress.done >= progress.total;
    if (newPass || last || now - m_lastShown >= interval) {
        m_lastShown = now;
        return true;
    }
    return false;
}

ProgressClock::Clock::duration ProgressClock::timeLeft(const Progress& progress) const
{
    const Clock::duration elapsed = m_now() - m_passStart;
    // Also keeps the division below from a zero count.
    if (progress.total <= 0 || progress.done <= 0 || elapsed < std::chrono::seconds(1))
        return Clock::duration(-1);
    const std::int64_t left = std::max<std::int64_t>(progress.total - progress.done, 0);
    // In floating point: nanoseconds times rows outgrow 64 bits on long runs.
    const double seconds =
        std::chrono::duration<double>(elapsed).count() * static_cast<double>(left) / static_cast<double>(progress.done);
    // 21400 of 196000 rows after 30 s leave 174600, about 245 s.
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string ProgressClock::text(const Progress& progress) const
{
    std::string text = std::to_string(progress.done);
    if (progress.total <= 0)
        return text + " rows";
    // Rounds down, so 199 of 200 gives 99.
    const std::int64_t percent = progress.done >= progress.total ? 100 : progress.done * 100 / progress.total;
    text += " of " + std::to_string(progress.total) + " rows, " + std::to_string(percent) + " %";
    const Clock::duration left = timeLeft(progress);
    if (left >= Clock::duration::zero() && progress.done < progress.total)
        text += ", about " + durationText(std::chrono::ceil<std::chrono::seconds>(left)) + " left";
    return text;
}

std::string durationText(std::chrono::seconds span)
{
    const std::int64_t s = span.count();
    if (s < 60)
        return std::to_string(s) + " s";
    if (s < 3600)
        return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    // Leftover seconds are dropped: 7530 s gives "2 h 5 min".
    return std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

} // namespace tess
