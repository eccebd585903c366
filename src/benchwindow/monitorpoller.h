#pragma once

#include "device/monitordiscovery.h"
#include "session/identityprobe.h"

#include <QByteArray>
#include <QMetaType>
#include <QObject>
#include <QSet>

class Config;
class QTimer;

// A monitor that turned up, with the identity answer `list` would show for it.
struct SeenMonitor
{
    AttachedMonitor monitor;
    IdentityProbe::Answer answer;
};
Q_DECLARE_METATYPE(SeenMonitor)

// Watches the attached monitors from a thread of its own (hidapi has no hot-plug notice, and an
// identity question must not hold up the window): lists them every interval, asks each new one
// its identity, and says which came and which went. Only values cross to the window.
class MonitorPoller : public QObject
{
    Q_OBJECT

public:
    // config must outlive the poller.
    MonitorPoller(const Config &config, int intervalMs);

public slots:
    // On the poller's thread, once it runs: the first listing at once, then every interval.
    void begin();

signals:
    void appeared(const SeenMonitor &seen);
    void gone(const QByteArray &path);
    // After each listing, once the changes it found were announced.
    void polled();

private:
    void poll();

    const Config &m_config;
    int m_intervalMs;
    QTimer *m_timer = nullptr;
    QSet<QByteArray> m_known;
};
