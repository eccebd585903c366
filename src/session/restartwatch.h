#pragma once

#include "history/historyentry.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QObject>
#include <QString>
#include <QTimer>

class Config;

// After a successful update the monitor restarts: it drops off and enumerates again with the same
// serial, under whatever path USB gives it. The watch waits for that by serial, asks the monitor's
// identity again (IdentityProbe) and says what it now runs against the build's version.
//
// It lives on the face's thread and looks with enumeration, as hidapi has no hot-plug notice.
class RestartWatch : public QObject
{
    Q_OBJECT

public:
    static constexpr int kPollIntervalMs = 200;

    // config must outlive the watch.
    RestartWatch(const Config &config, const QString &serial, QObject *parent = nullptr);

    // Waits up to `windowMs` for the monitor to leave and come back.
    void start(int windowMs);
    // Ends the wait with nothing claimed: settled() with None, at once.
    void cancel();

    // Someone else saw it gone (a face that lists more often than the watch): a short restart
    // between two looks of the watch still counts as one.
    void noteLeft() { m_left = true; }

    bool isWatching() const { return m_timer.isActive(); }
    QString serial() const { return m_serial; }

signals:
    // Once per start(): Verified or NotTaken with what the monitor reported and where it came
    // back; NotBack when the window closed first; None after cancel().
    void settled(HistoryEntry::Verification verification, const QString &firmware,
                 const QByteArray &path);

private:
    void poll();
    void end(HistoryEntry::Verification verification, const QString &firmware,
             const QByteArray &path);

    const Config &m_config;
    QString m_serial;
    QTimer m_timer;
    QDeadlineTimer m_deadline;
    bool m_left = false; // seen gone since the update ended
};
