#include "historyrecorder.h"

#include "config/config.h"
#include "device/deviceinfo.h"
#include "update/updatereport.h"

#include <QCoreApplication>

HistoryRecorder::HistoryRecorder(UpdateHistory *history, const QString &source,
                                 const Config &config, QObject *parent)
    : QObject(parent), m_history(history), m_source(source), m_config(config)
{
}

QString HistoryRecorder::updaterVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(UPDATER_VERSION) : version;
}

QString HistoryRecorder::notRecordedText(const QString &reason)
{
    return tr("This update is not being recorded in the update history: %1").arg(reason);
}

QString HistoryRecorder::movedAsideText(const QString &keptAs)
{
    return tr("The update history file could not be used; it was kept as %1 and a new history "
              "was started.")
        .arg(keptAs);
}

bool HistoryRecorder::begin(const QString &path)
{
    const Config &cfg = m_config;
    m_entry = HistoryEntry();
    m_entry.started = QDateTime::currentDateTimeUtc();
    m_entry.source = m_source;
    m_entry.updaterVersion = updaterVersion();
    m_entry.buildTitle = cfg.appTitle();
    m_entry.buildHwType = cfg.hwType();
    m_entry.buildHwLimit = cfg.hwLimit();
    m_entry.buildVersion = cfg.version();
    m_entry.buildLanguage = cfg.language();
    m_entry.path = path;
    m_warned = false;
    m_begun = true;
    m_active = save();
    return m_active;
}

bool HistoryRecorder::save()
{
    UpdateHistory::WriteResult result;
    const qint64 id = m_history->save(m_entry, &result);
    if (!result.movedAside.isEmpty())
        emit movedAside(result.movedAside);
    if (id == 0) {
        if (!m_warned)
            emit notRecorded(result.error);
        m_warned = true;
        return false;
    }
    m_entry.id = id;
    return true;
}

void HistoryRecorder::identity(const DeviceInfo &info)
{
    if (!m_active || m_entry.identityRead)
        return;
    m_entry.setIdentity(info);
    save();
}

void HistoryRecorder::finish(const UpdateReport &report)
{
    if (!m_begun)
        return;
    m_begun = false;
    m_entry.setReport(report, QDateTime::currentDateTimeUtc());
    const bool written = m_active && save();
    m_active = false;
    emit completed(written ? m_entry.id : 0);
}
