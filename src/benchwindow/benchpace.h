#pragma once

#include <QVector>
#include <QtGlobal>

// The bench's pace: how many units it finished in the last hour, and per hour since the window
// opened. Times are milliseconds of the bench's own clock, which starts when the window opens.
class BenchPace
{
public:
    static constexpr qint64 kHourMs = 60 * 60 * 1000;
    // A rate over a shorter time than this says more about one unit than about the bench.
    static constexpr qint64 kMinSpanMs = 5 * 60 * 1000;

    // A unit's update ended at `atMs` (not before the last one noted).
    void finished(qint64 atMs);
    // The units finished in the hour up to `nowMs`.
    int lastHour(qint64 nowMs) const;
    // The units finished per hour since the window opened; negative before kMinSpanMs has passed.
    double perHourSinceOpened(qint64 nowMs) const;
    int total() const { return m_total; }

private:
    QVector<qint64> m_recent; // the ends of the last hour or so, oldest first
    int m_total = 0;
};
