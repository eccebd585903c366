#include "updatesession.h"

#include "base/logging.h"
#include "config/config.h"
#include "device/monitordiscovery.h"
#include "history/historyrecorder.h"
#include "session/recordkeeper.h"
#include "session/restartwatch.h"
#include "update/vantordevice.h"

#include <QDateTime>

UpdateSession::UpdateSession(const Config &config, PackageSource packages, RecordKeeper *keeper,
                             QObject *parent)
    : QObject(parent), m_config(config), m_packages(packages),
      m_worker(new VantorDevice(config, std::move(packages))), m_keeper(keeper)
{
    if (keeper) {
        m_recorder = new HistoryRecorder(keeper->history(), keeper->source(), config, this);
        // What the face should hear of this row comes, as every record notice, from the keeper.
        connect(m_recorder, &HistoryRecorder::notRecorded, keeper, &RecordKeeper::tellNotRecorded);
        connect(m_recorder, &HistoryRecorder::movedAside, keeper, &RecordKeeper::tellMovedAside);
        // The row waited for its verification; now it may go.
        connect(m_recorder, &HistoryRecorder::settled, this, [this](qint64 rowId) {
            if (rowId > 0)
                m_keeper->pushPending();
            emit settled(rowId);
        });
        connect(m_recorder, &HistoryRecorder::completed, this, [this](qint64 rowId) {
            // In the background once the row is on disk: no face waits for the server.
            if (rowId > 0)
                m_keeper->pushPending();
            emit recorded(rowId);
        });
    }
    connect(m_worker, &VantorDevice::devInfoChange, this, &UpdateSession::onIdentity);
    connect(m_worker, &VantorDevice::updateProgress, this, &UpdateSession::progress);
    connect(m_worker, &VantorDevice::frameAcknowledged, this,
            [this](int binType, int frame, qint64 bytes) {
                if (m_recorder)
                    m_recorder->progress(binType, frame, bytes);
            });
    connect(m_worker, &VantorDevice::updateFinished, this,
            [this](const UpdateReport &report) { m_report = report; });
    // updateEnd is the worker's last word: the link is closed by then.
    connect(m_worker, &VantorDevice::updateEnd, this, &UpdateSession::onEnd);
}

UpdateSession::~UpdateSession()
{
    delete m_worker; // joins its thread
}

UpdateResult UpdateSession::open(const QByteArray &path, const QString &listedSerial)
{
    if (m_running)
        return ResultMonitorNotFound;
    const LogSubject subject(listedSerial.isEmpty() ? QString::fromLocal8Bit(path) : listedSerial);
    m_report = UpdateReport();
    m_listedSerial = listedSerial;
    // Checked before the monitor is looked for, so a bad build never touches a device.
    const PackageSet *packages = m_packages();
    // The organisation's word is asked before each monitor, so that a halt reaches a running
    // bench at its next one. The seed window keeps to its embedded packages as it always did.
    QString notApproved;
    const bool approved = !packages->isValid() || !m_keeper ||
                          m_keeper->source() == QLatin1String(RecordKeeper::kSourceWindow) ||
                          m_keeper->releaseVerdict(*packages, &notApproved) == ResultOk;
    if (!packages->isValid() || !approved) {
        const int refusal = approved ? packages->origin().refusal : int(ResultNotApproved);
        m_report.code = refusal != ResultOk ? refusal : ResultBadPackages;
        if (refusal == ResultOk)
            return ResultBadPackages;
        // A refused release is an attempt on this monitor worth a row; it is never opened.
        m_report.reason = approved ? packages->origin().problem : notApproved;
        QByteArray where = path;
        if (where.isEmpty()) {
            const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
            if (!attached.isEmpty()) {
                where = attached.first().path;
                if (m_listedSerial.isEmpty())
                    m_listedSerial = attached.first().serial;
            }
        }
        recordRefusal(where);
        return UpdateResult(m_report.code);
    }
    // The first monitor is named by enumeration, as hidapi's own open-the-first does, and the
    // path that was locked is the one opened: a monitor plugged in between the two steps must
    // never be written to under another's lock.
    QByteArray lockPath = path;
    if (lockPath.isEmpty()) {
        const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
        if (!attached.isEmpty()) {
            lockPath = attached.first().path;
            if (m_listedSerial.isEmpty())
                m_listedSerial = attached.first().serial;
        }
    }
    // The label is checked against what the bus says before the monitor is opened: not even the
    // identity question goes to a unit that is not the one on the ticket.
    if (!m_expectedSerial.isEmpty() && m_listedSerial != m_expectedSerial) {
        m_report.code = ResultSerialMismatch;
        m_report.reason =
            QStringLiteral("label %1, USB serial %2")
                .arg(m_expectedSerial,
                     m_listedSerial.isEmpty() ? QStringLiteral("(none)") : m_listedSerial);
        recordRefusal(lockPath);
        return ResultSerialMismatch;
    }
    if (!lockPath.isEmpty() && !m_lock.acquire(lockPath)) {
        // Another updater's transfer must never see a byte of ours; a lock that cannot be taken
        // at all is no reason to let two updaters in either.
        m_report.code = m_lock.heldElsewhere() ? ResultInUse : ResultPermissionDenied;
        m_report.reason = m_lock.error();
        recordRefusal(lockPath);
        return UpdateResult(m_report.code);
    }
    const bool opened =
        lockPath.isEmpty() ? m_worker->connectDevice() : m_worker->connectDevice(lockPath);
    if (!opened) {
        m_lock.release();
        m_report.code = m_worker->openWasDenied() ? ResultPermissionDenied : ResultMonitorNotFound;
        m_report.reason = m_worker->openError();
        recordRefusal(lockPath);
        return UpdateResult(m_report.code);
    }
    const QByteArray openedAt = m_worker->devicePath();
    m_path = openedAt.isEmpty() ? lockPath : openedAt;
    return ResultOk;
}

void UpdateSession::attribute()
{
    if (!m_recorder)
        return;
    const PackageSet *packages = m_packages();
    HistoryRecorder::Attribution attribution;
    attribution.appSha256 = packages->sha256(kAppBinType);
    attribution.langSha256 = packages->sha256(kLangBinType);
    attribution.releaseSha256 = packages->origin().releaseSha256;
    attribution.releaseKey = packages->origin().releaseKey;
    attribution.operatorId = m_keeper->operatorId();
    attribution.station = m_keeper->station();
    attribution.workOrder = m_keeper->workOrder();
    m_recorder->setAttribution(attribution);
}

void UpdateSession::recordRefusal(const QByteArray &path)
{
    // A monitor that is there but may not be updated (now) is an attempt worth a row; one that
    // was not found is not.
    if (m_recorder &&
        (m_report.code == ResultPermissionDenied || m_report.code == ResultInUse ||
         m_report.code == ResultBadRelease || m_report.code == ResultUntrustedRelease ||
         m_report.code == ResultSerialMismatch || m_report.code == ResultNotApproved)) {
        const QByteArray where = path.isEmpty() ? m_worker->devicePath() : path;
        attribute();
        m_recorder->refused(QString::fromUtf8(where), m_listedSerial, m_report);
        m_recorded = true;
    }
}

HistoryEntry UpdateSession::row() const
{
    if (m_recorder && m_recorded)
        return m_recorder->entry();
    HistoryEntry entry;
    entry.path = QString::fromUtf8(m_path);
    entry.serial = m_listedSerial;
    entry.buildVersion = m_config.version();
    entry.setReport(m_report, QDateTime::currentDateTimeUtc());
    return entry;
}

bool UpdateSession::heldElsewhere(const QByteArray &path)
{
    MonitorLock look;
    return !look.acquire(path) && look.heldElsewhere();
}

void UpdateSession::start()
{
    m_running = true;
    // Queued, not written: the first frame never waits for the file. The row follows at once,
    // so that a crash in the middle still leaves one.
    if (m_recorder) {
        attribute();
        m_recorder->begin(QString::fromUtf8(m_path), m_listedSerial);
        m_recorded = true;
    }
    QMetaObject::invokeMethod(m_worker, &VantorDevice::startUpdate, Qt::QueuedConnection);
}

void UpdateSession::requestStop()
{
    m_worker->requestStop();
}

void UpdateSession::onIdentity(const DeviceInfo &info)
{
    if (m_recorder)
        m_recorder->identity(info);
    emit identity(info);
}

static_assert(int(UpdateSession::CompareVersions) == int(VantorDevice::CompareVersions) &&
                  int(UpdateSession::ReinstallCurrent) == int(VantorDevice::ReinstallCurrent) &&
                  int(UpdateSession::AllowOlder) == int(VantorDevice::AllowOlder),
              "the session's version policy is the worker's");

void UpdateSession::setVersionPolicy(int flags)
{
    m_worker->setVersionPolicy(flags);
}

bool UpdateSession::isVerifying() const
{
    return m_watch && m_watch->isWatching();
}

void UpdateSession::noteLeft()
{
    if (isVerifying())
        m_watch->noteLeft();
}

void UpdateSession::cancelVerification()
{
    if (m_watch)
        m_watch->cancel();
}

void UpdateSession::takenOff()
{
    if (m_watch)
        m_watch->takenOff();
}

void UpdateSession::onEnd()
{
    m_running = false;
    m_lock.release(); // the worker has sent the end frame and closed the link
    const QString serial = m_report.identityRead ? m_report.identity.serialText() : m_listedSerial;
    const bool verify = m_report.code == ResultOk && m_verifyWindowMs > 0 && !serial.isEmpty();
    if (m_recorder)
        m_recorder->finish(m_report,
                           verify ? QDateTime::currentDateTimeUtc().addMSecs(m_verifyWindowMs)
                                  : QDateTime());
    if (!verify) {
        emit finished(m_report);
        return;
    }
    delete m_watch;
    m_watch = new RestartWatch(m_config, serial, m_path, this);
    connect(m_watch, &RestartWatch::settled, this,
            [this](HistoryEntry::Verification verification, const QString &firmware,
                   const QByteArray &path) {
                if (m_recorder)
                    m_recorder->settle(verification, firmware, m_notBackFails);
                emit verified(verification, firmware, path);
            });
    // Watching already when the face hears of the end, which asks isVerifying().
    m_watch->start(m_verifyWindowMs);
    emit finished(m_report);
}
