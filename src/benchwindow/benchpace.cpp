/*
 * Keeps finish times in ascending order, trimmed to the hour before the newest, and a total that
 * is never trimmed; the hourly count comes from the first, the average since opening from the
 * second.
 */
#include "benchpace.h"

#include <algorithm>

void BenchPace::finished(qint64 atMs)
{
    ++m_total;
    m_recent.append(atMs);
    // Only the last hour is ever asked for: what is older goes.
    const auto old = std::upper_bound(m_recent.begin(), m_recent.end(), atMs - kHourMs);
    m_recent.erase(m_recent.begin(), old);
}

// The window excludes its start and includes its end: at 4000000 a finish at 400000 is out, one at
// 400001 is in.
int BenchPace::lastHour(qint64 nowMs) const
{
    const auto first = std::upper_bound(m_recent.begin(), m_recent.end(), nowMs - kHourMs);
    const auto end = std::upper_bound(m_recent.begin(), m_recent.end(), nowMs);
    return int(end - first);
}

double BenchPace::perHourSinceOpened(qint64 nowMs) const
{
    if (nowMs < kMinSpanMs)
        return -1;
    // Six units after 1800000 ms give 6 * 3600000 / 1800000 = 12 per hour.
    return double(m_total) * double(kHourMs) / double(nowMs);
}
