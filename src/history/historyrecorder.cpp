#include "historyrecorder.h"

#include "config/config.h"
#include "device/deviceinfo.h"
#include "history/historywriter.h"
#include "history/processidentity.h"
#include "update/updatereport.h"

#include <QCoreApplication>
#include <QUuid>

HistoryRecorder::HistoryRecorder(UpdateHistory *history, const QString &source,
                                 const Config &config, QObject *parent)
    : QObject(parent), m_writer(history->writer()), m_source(source), m_config(config)
{
    // The writer tells from the thread it lives on, which is this one.
    connect(m_writer, &HistoryWriter::written, this, &HistoryRecorder::onWritten);
    connect(m_writer, &HistoryWriter::givenUp, this, &HistoryRecorder::onGivenUp);
    connect(m_writer, &HistoryWriter::movedAside, this, [this](int key, const QString &keptAs) {
        if (key == m_key)
            emit movedAside(keptAs);
    });
    m_progressTimer.setSingleShot(true);
    m_progressTimer.setInterval(kProgressIntervalMs);
    connect(&m_progressTimer, &QTimer::timeout, this, [this] {
        if (m_progressDue && m_active && !m_ending)
            submit(false);
    });
}

QString HistoryRecorder::updaterVersion()
{
    const QString version = QCoreApplication::applicationVersion();
    return version.isEmpty() ? QStringLiteral(UPDATER_VERSION) : version;
}

HistoryEntry HistoryRecorder::newEntry(const QString &path, const QString &listedSerial) const
{
    const Config &cfg = m_config;
    HistoryEntry entry;
    entry.started = QDateTime::currentDateTimeUtc();
    entry.source = m_source;
    entry.updaterVersion = updaterVersion();
    entry.buildTitle = cfg.appTitle();
    entry.buildHwType = cfg.hwType();
    entry.buildHwLimit = cfg.hwLimit();
    entry.buildVersion = cfg.version();
    entry.buildLanguage = cfg.language();
    entry.path = path;
    entry.serial = listedSerial;
    entry.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    entry.appSha256 = m_attribution.appSha256;
    entry.langSha256 = m_attribution.langSha256;
    entry.releaseSha256 = m_attribution.releaseSha256;
    entry.releaseKey = m_attribution.releaseKey;
    entry.operatorId = m_attribution.operatorId;
    entry.station = m_attribution.station;
    entry.workOrder = m_attribution.workOrder;
    entry.osUser = ProcessIdentity::osUser();
    return entry;
}

void HistoryRecorder::begin(const QString &path, const QString &listedSerial)
{
    m_entry = newEntry(path, listedSerial);
    // From here on, late answers for the previous update's row no longer match and cannot touch
    // the new entry.
    m_key = m_writer->newRow();
    m_warned = false;
    m_ending = false;
    m_active = true;
    m_progressDue = false;
    submit(false);
}

void HistoryRecorder::submit(bool last)
{
    // The whole entry goes out each time, so progress waiting for the timer is covered by this
    // submit too.
    m_progressDue = false;
    m_writer->submit(m_key, m_entry, last);
}

void HistoryRecorder::identity(const DeviceInfo &info)
{
    if (!m_active || m_entry.identityRead)
        return;
    m_entry.setIdentity(info);
    submit(false);
}

void HistoryRecorder::progress(int binType, int frame, qint64 bytes)
{
    if (!m_active || m_ending)
        return;
    m_entry.setProgress(binType, frame, bytes);
    m_progressDue = true;
    // The first frame is submitted at once and starts the pause; later ones only update the entry.
    // With frames at 0, 100 and 200 ms, submits happen at 0 and, from the timer with the state of
    // 200, at 250.
    if (!m_progressTimer.isActive()) {
        submit(false);
        m_progressTimer.start();
    }
}

void HistoryRecorder::finish(const UpdateReport &report, const QDateTime &verifyUntilUtc)
{
    if (m_key == 0 || m_ending)
        return;
    m_ending = true;
    m_progressTimer.stop();
    m_entry.setReport(report, QDateTime::currentDateTimeUtc());
    m_entry.verifyUntil =
        m_entry.outcome == HistoryEntry::Outcome::Ok ? verifyUntilUtc : QDateTime();
    // After onGivenUp() has cleared m_active nothing more is submitted, so no answer would trigger
    // completed; it is emitted here instead.
    if (m_active)
        submit(true);
    else // after the session's finished(), as when the writer answers
        QMetaObject::invokeMethod(
            this, [this] { emit completed(0); }, Qt::QueuedConnection);
}

void HistoryRecorder::settle(HistoryEntry::Verification verification, const QString &firmware,
                             bool notBackFails)
{
    if (verification == HistoryEntry::Verification::NotBack)
        m_entry.setNotBack(notBackFails);
    else if (verification != HistoryEntry::Verification::None)
        m_entry.setVerified(firmware);
    m_entry.verifyUntil = QDateTime();
    if (m_entry.id <= 0) {
        // The finished row never reached the file: nothing to write again.
        QMetaObject::invokeMethod(
            this, [this] { emit settled(0); }, Qt::QueuedConnection);
        return;
    }
    m_settleKey = m_writer->newRow();
    m_writer->submit(m_settleKey, m_entry, true);
}

void HistoryRecorder::refused(const QString &path, const QString &listedSerial,
                              const UpdateReport &report)
{
    m_entry = newEntry(path, listedSerial);
    m_entry.setReport(report, m_entry.started);
    m_writer->submit(m_writer->newRow(), m_entry, true);
}

void HistoryRecorder::onWritten(int key, qint64 rowId, bool last)
{
    if (key != 0 && key == m_settleKey) {
        m_settleKey = 0;
        emit settled(rowId);
        return;
    }
    if (key != m_key)
        return;
    // Taken from interim answers as well; settle() needs it to know that the row reached the file.
    m_entry.id = rowId;
    if (last && m_ending) {
        m_active = false;
        m_ending = false;
        emit completed(rowId);
    }
}

void HistoryRecorder::onGivenUp(int key, const QString &reason)
{
    if (key != 0 && key == m_settleKey) {
        m_settleKey = 0;
        emit settled(0);
        return;
    }
    if (key != m_key || !m_active)
        return;
    // Stops further submits for this row. If finish() came first, completed(0) follows below;
    // otherwise finish() queues it later.
    m_active = false;
    if (!m_warned)
        emit notRecorded(reason);
    m_warned = true;
    if (m_ending) {
        m_ending = false;
        emit completed(0);
    }
}
