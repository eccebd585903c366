#include "monitorpoller.h"

MonitorPoller::MonitorPoller(const Config &config) : m_config(config)
{
    qRegisterMetaType<SeenMonitor>();
}

void MonitorPoller::onArrived(const AttachedMonitor &monitor)
{
    // Asked once per plug-in, before the window can start anything on it.
    emit appeared({monitor, IdentityProbe::ask(m_config, monitor.path)});
}

void MonitorPoller::onLeft(const AttachedMonitor &monitor)
{
    emit gone(monitor.path);
}

void MonitorPoller::onListed()
{
    emit polled();
}
