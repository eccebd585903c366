#pragma once

#include "history/historyentry.h"

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>

#include <memory>

class BusWatcher;
class Config;
struct AttachedMonitor;

// After a successful update the monitor restarts: it drops off and enumerates again with the same
// serial, under whatever path USB gives it. The watch waits for that by serial, asks the monitor's
// identity again (IdentityProbe) and says what it now runs against the build's version.
//
// It lives on the face's thread and hears of the bus from the process's one BusWatcher, which
// lists more often while anyone waits for a restart.
class RestartWatch : public QObject
{
    Q_OBJECT

public:
    // The listing asked for while the watch waits, for buses whose changes are not heard.
    static constexpr int kPollIntervalMs = 200;

    // config must outlive the watch. `path` is where the monitor was updated: another unit there
    // means it was taken off for the next one.
    RestartWatch(const Config &config, const QString &serial, const QByteArray &path = QByteArray(),
                 QObject *parent = nullptr);
    ~RestartWatch() override;

    // Waits up to `windowMs` for the monitor to leave and come back.
    void start(int windowMs);
    // Ends the wait with nothing claimed: settled() with None, at once.
    void cancel();
    // Another unit took its place on the cable: settled() with NotBack, at once.
    void takenOff();

    // Someone else saw it gone: a short restart between two listings still counts as one.
    void noteLeft() { m_left = true; }

    bool isWatching() const { return m_watching; }
    QString serial() const { return m_serial; }

signals:
    // Once per start(): Verified or NotTaken with what the monitor reported and where it came
    // back; NotBack when the window closed first or another unit took its place; None after
    // cancel().
    void settled(HistoryEntry::Verification verification, const QString &firmware,
                 const QByteArray &path);

private:
    void onLeft(const AttachedMonitor &monitor);
    void onArrived(const AttachedMonitor &monitor);
    // Its serial is listed nowhere and another unit is on its path.
    bool replaced() const;
    // Reads it again when it is back after having left.
    void tryRead();
    void end(HistoryEntry::Verification verification, const QString &firmware,
             const QByteArray &path);

    const Config &m_config;
    QString m_serial;
    QByteArray m_path;
    std::shared_ptr<BusWatcher> m_bus;
    QTimer m_deadline;
    bool m_watching = false;
    bool m_left = false; // seen gone since the update ended
};
