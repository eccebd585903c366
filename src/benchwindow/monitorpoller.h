#pragma once

#include "device/monitordiscovery.h"
#include "session/identityprobe.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>

class Config;

// A monitor that turned up, with the identity answer `list` would show for it.
struct SeenMonitor
{
    AttachedMonitor monitor;
    IdentityProbe::Answer answer;
};
Q_DECLARE_METATYPE(SeenMonitor)

// Asks each monitor the bus watcher announces for its identity, from a thread of its own (an
// identity question must not hold up the window), and passes the news on in the order it came.
// Only values cross to the window.
class MonitorPoller : public QObject
{
    Q_OBJECT

public:
    // config must outlive the poller.
    explicit MonitorPoller(const Config &config);

public slots:
    // The bus watcher's news, on the poller's thread.
    void onArrived(const AttachedMonitor &monitor);
    void onLeft(const AttachedMonitor &monitor);
    void onListed();

signals:
    void appeared(const SeenMonitor &seen);
    void gone(const QByteArray &path);
    // After each listing, once the changes it found were announced.
    void polled();

private:
    const Config &m_config;
};
