#pragma once

#include "device/monitordiscovery.h"

#include <QHash>
#include <QMetaType>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <QVector>

#include <memory>

class QSocketNotifier;

Q_DECLARE_METATYPE(AttachedMonitor)

// The one watcher of the bus in a process: every face and every wait for a restart hears from it,
// so however many monitors are watched there is one listing, one notifier and no thread.
//
// A monitor is who it says it is, not where it sits: it is known by its path and its serial, so
// another unit on the same path between two listings is a departure and an arrival.
//
// It lists the monitors when the system says one came or went (a udev monitor on hidraw on
// Linux, device-change notifications on Windows, or a hidapi that announces its own changes, as
// the virtual monitor does) and every interval as the fallback. It lives on the thread that first
// asked for it, which must run an event loop.
class BusWatcher : public QObject
{
    Q_OBJECT

public:
    // The fallback listing when nobody asks for a shorter one.
    static constexpr int kListIntervalMs = 1000;

    ~BusWatcher() override;

    // The watcher of this process, made on first use (and listing at once); it goes when the
    // last holder lets go.
    static std::shared_ptr<BusWatcher> acquire();

    // What the last listing found, in hidapi's order.
    QVector<AttachedMonitor> monitors() const { return m_monitors; }
    bool isListed(const AttachedMonitor &monitor) const;

    // `who` wants a listing at least every `intervalMs` until dropInterest(who); the watcher lists
    // at the shortest interval anyone asked for.
    void setInterest(const QObject *who, int intervalMs);
    void dropInterest(const QObject *who);
    int listIntervalMs() const { return m_timer.interval(); }

    // What tells of changes as they happen: "udev", "hidapi" (a hidapi that announces its own),
    // "windows"; none: the listing alone sees them.
    QStringList changeSources() const { return m_sources; }

public slots:
    // Lists now and announces what changed.
    void listNow() { listAfter(QVector<QByteArray>()); }

signals:
    // Announced after each listing, departures first.
    void left(const AttachedMonitor &monitor);
    void arrived(const AttachedMonitor &monitor);
    // After every listing, once its changes were announced.
    void listed();

private:
    BusWatcher();
    // Lists now; the units on `leftMeanwhile` paths left since the last listing even when they
    // are back already (a restart shorter than the time it took to look).
    void listAfter(const QVector<QByteArray> &leftMeanwhile);
    void listenToSystem();
    void updateInterval();

    QVector<AttachedMonitor> m_monitors;
    QTimer m_timer;
    QHash<const QObject *, int> m_interest;
    QStringList m_sources;
    struct Listener;
    std::unique_ptr<Listener> m_listener;
};
