/*
 * Polls the attached monitors until the one with the given serial has gone, come back and
 * answered, then compares its firmware text with the build's version. Every ending goes through
 * end().
 */
#include "restartwatch.h"

#include "config/config.h"
#include "device/monitordiscovery.h"
#include "session/identityprobe.h"

RestartWatch::RestartWatch(const Config &config, const QString &serial, QObject *parent)
    : QObject(parent), m_config(config), m_serial(serial)
{
    m_timer.setInterval(kPollIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &RestartWatch::poll);
}

void RestartWatch::start(int windowMs)
{
    // Forgets an absence from before, so noteLeft() counts only when called after start().
    m_left = false;
    m_deadline.setRemainingTime(windowMs);
    m_timer.start();
}

void RestartWatch::cancel()
{
    if (isWatching())
        end(HistoryEntry::Verification::None, QString(), QByteArray());
}

void RestartWatch::poll()
{
    QByteArray path;
    // An empty serial matches no monitor, so that watch can only run out or be cancelled.
    for (const AttachedMonitor &monitor : MonitorDiscovery::enumerate())
        if (!m_serial.isEmpty() && monitor.serial == m_serial)
            path = monitor.path;
    if (path.isEmpty()) {
        m_left = true;
    } else if (m_left) {
        // Listed again may not yet mean ready to answer: asked again at the next look.
        const IdentityProbe::Answer answer = IdentityProbe::ask(m_config, path);
        if (answer.identityRead) {
            const QString firmware = answer.info.firmwareText();
            end(firmware == m_config.version() ? HistoryEntry::Verification::Verified
                                               : HistoryEntry::Verification::NotTaken,
                firmware, path);
            // Skips the deadline check: an answer at the last look still counts, and settled() is
            // not emitted twice.
            return;
        }
    }
    // One that never left is not back from a restart either.
    if (m_deadline.hasExpired())
        end(HistoryEntry::Verification::NotBack, QString(), QByteArray());
}

void RestartWatch::end(HistoryEntry::Verification verification, const QString &firmware,
                       const QByteArray &path)
{
    // Stopped first, so slots see isWatching() false and may call start() again.
    m_timer.stop();
    emit settled(verification, firmware, path);
}
