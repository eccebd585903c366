#include "restartwatch.h"

#include "config/config.h"
#include "device/buswatcher.h"
#include "session/identityprobe.h"

RestartWatch::RestartWatch(const Config &config, const QString &serial, const QByteArray &path,
                           QObject *parent)
    : QObject(parent), m_config(config), m_serial(serial), m_path(path)
{
    m_deadline.setSingleShot(true);
    // One that never left is not back from a restart either.
    connect(&m_deadline, &QTimer::timeout, this,
            [this] { end(HistoryEntry::Verification::NotBack, QString(), QByteArray()); });
}

RestartWatch::~RestartWatch()
{
    if (m_bus)
        m_bus->dropInterest(this);
}

void RestartWatch::start(int windowMs)
{
    m_left = false;
    m_watching = true;
    if (!m_bus) {
        m_bus = BusWatcher::acquire();
        connect(m_bus.get(), &BusWatcher::left, this, &RestartWatch::onLeft);
        connect(m_bus.get(), &BusWatcher::arrived, this, &RestartWatch::onArrived);
        connect(m_bus.get(), &BusWatcher::listed, this, &RestartWatch::tryRead);
    }
    m_bus->setInterest(this, kPollIntervalMs);
    m_deadline.start(windowMs);
    // Gone already by the time the update's end was heard.
    bool listed = false;
    for (const AttachedMonitor &monitor : m_bus->monitors())
        listed = listed || (!m_serial.isEmpty() && monitor.serial == m_serial);
    m_left = !listed;
    // The next unit may be on its cable before the update's end was heard; told after the face
    // heard of the end.
    if (m_left && replaced())
        QTimer::singleShot(0, this, [this] {
            if (replaced())
                takenOff();
        });
}

void RestartWatch::cancel()
{
    if (isWatching())
        end(HistoryEntry::Verification::None, QString(), QByteArray());
}

void RestartWatch::onLeft(const AttachedMonitor &monitor)
{
    if (m_watching && !m_serial.isEmpty() && monitor.serial == m_serial)
        m_left = true;
}

void RestartWatch::takenOff()
{
    if (isWatching())
        end(HistoryEntry::Verification::NotBack, QString(), QByteArray());
}

bool RestartWatch::replaced() const
{
    if (m_path.isEmpty() || m_serial.isEmpty())
        return false;
    bool other = false;
    for (const AttachedMonitor &each : m_bus->monitors()) {
        // Back elsewhere already, only waiting to be read.
        if (each.serial == m_serial)
            return false;
        other = other || each.path == m_path;
    }
    return other;
}

void RestartWatch::onArrived(const AttachedMonitor &monitor)
{
    // Another unit on its cable: this one was taken off, not restarted.
    if (m_watching && monitor.path == m_path && monitor.serial != m_serial && replaced())
        takenOff();
}

void RestartWatch::tryRead()
{
    if (!m_watching || !m_left)
        return;
    QByteArray path;
    for (const AttachedMonitor &monitor : m_bus->monitors())
        if (!m_serial.isEmpty() && monitor.serial == m_serial)
            path = monitor.path;
    if (path.isEmpty())
        return;
    // Listed again may not yet mean ready to answer: asked again at the next listing.
    const IdentityProbe::Answer answer = IdentityProbe::ask(m_config, path);
    if (!answer.identityRead)
        return;
    const QString firmware = answer.info.firmwareText();
    end(firmware == m_config.version() ? HistoryEntry::Verification::Verified
                                       : HistoryEntry::Verification::NotTaken,
        firmware, path);
}

void RestartWatch::end(HistoryEntry::Verification verification, const QString &firmware,
                       const QByteArray &path)
{
    m_watching = false;
    m_deadline.stop();
    if (m_bus)
        m_bus->dropInterest(this);
    emit settled(verification, firmware, path);
}
