/*
 * Compares each listing of device paths with the one before: vanished paths are announced first,
 * then new ones with their identity answers, then the end of the round.
 */
#include "monitorpoller.h"

#include <QTimer>

MonitorPoller::MonitorPoller(const Config &config, int intervalMs)
    : m_config(config), m_intervalMs(intervalMs)
{
    // Lets a SeenMonitor travel through a queued signal to another thread.
    qRegisterMetaType<SeenMonitor>();
}

void MonitorPoller::begin()
{
    // A QTimer belongs to the thread it is made in, hence here and not in the constructor.
    m_timer = new QTimer(this);
    m_timer->setInterval(m_intervalMs);
    connect(m_timer, &QTimer::timeout, this, &MonitorPoller::poll);
    m_timer->start();
    poll();
}

void MonitorPoller::poll()
{
    const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
    QSet<QByteArray> now;
    for (const AttachedMonitor &monitor : attached)
        now.insert(monitor.path);
    QSet<QByteArray> left = m_known;
    left.subtract(now);
    for (const QByteArray &path : qAsConst(left))
        emit gone(path);
    for (const AttachedMonitor &monitor : attached) {
        if (m_known.contains(monitor.path))
            continue;
        // Asked once per plug-in, before the window can start anything on it.
        emit appeared({monitor, IdentityProbe::ask(m_config, monitor.path)});
    }
    m_known = now;
    emit polled();
}
