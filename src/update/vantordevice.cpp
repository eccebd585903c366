/*
 * Runs a firmware update over the link as a strict dialogue: one frame out, one reply in, and the
 * next frame only after an accepted reply. startUpdate() takes the app package first and the lang
 * package second, and installPackage() puts the identity query, the gates and the end frame around
 * each stream. A step that fails returns its UpdateResult through fail(), which notes the place
 * and reason in m_report, and the code climbs back to startUpdate(). The stop flag and the version
 * policy are atomics because other threads may set them while the worker reads them.
 */
#include "vantordevice.h"

#include "base/logging.h"
#include "config/config.h"
#include "device/devicedialogue.h"
#include "device/firmwareversion.h"
#include "device/hidlink.h"
#include "device/protocol.h"
#include "device/updateframe.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <utility>

using namespace protocol;

namespace {

// Called in the base initialiser, because QObject takes its parent there. It returns null whatever
// it was given, since moveToThread() does nothing for an object that has a parent.
QObject *refuseParent(QObject *parent)
{
    if (parent)
        qCWarning(lcWorker, "VantorDevice: a parent was given and is ignored; the worker must "
                            "have none to move to its thread");
    return nullptr;
}

} // namespace

VantorDevice::VantorDevice(const Config &config, PackageSource packages, QObject *parent)
    : QObject(refuseParent(parent)), m_link(new HidLink), m_workerThread(new QThread(this)),
      m_config(config), m_packages(std::move(packages))
{
    // Queued connections copy their arguments through the meta-type system, so both records must
    // be registered before a signal carries them across threads.
    qRegisterMetaType<DeviceInfo>();
    qRegisterMetaType<UpdateReport>();
    moveToThread(m_workerThread);
    m_workerThread->start(QThread::InheritPriority);
}

VantorDevice::~VantorDevice()
{
    delete m_link;
    m_link = nullptr;
    m_workerThread->quit();
    // The QThread is a child of this object and ~QObject deletes it; destroying a QThread that
    // still runs aborts the program, so its end is awaited first.
    m_workerThread->wait();
}

bool VantorDevice::connectDevice()
{
    m_link->open();
    return m_link->isOpen();
}

bool VantorDevice::connectDevice(const QByteArray &path)
{
    m_link->openPath(path);
    return m_link->isOpen();
}

// Relaxed order is enough, because the flag publishes no other data. Nothing in this class clears
// it, so a request made before startUpdate() counts as well.
void VantorDevice::requestStop()
{
    m_stopRequested.store(true, std::memory_order_relaxed);
}

// Hands back the code it was given, so a caller can record the detail and return in one statement.
// Sequence 0 means the package ended before its first frame. m_report.code is left to
// startUpdate().
int VantorDevice::fail(int code, int binType, int sequence, const QString &reason)
{
    m_report.failedPackage = binType;
    m_report.failedFrame = sequence;
    m_report.reason = reason;
    qCInfo(lcTransfer).noquote() << QStringLiteral("%1 package, frame %2: %3")
                                        .arg(packageName(binType))
                                        .arg(sequence)
                                        .arg(reason);
    return code;
}

void VantorDevice::startUpdate()
{
    // Every vantor.* line of this update names the monitor: its path, then its serial.
    const LogSubject subject(QString::fromLocal8Bit(m_link->path()));
    m_report = UpdateReport();
    m_versionChecked = false;
    const Config &cfg = m_config;
    int result = ResultOk;
    if (cfg.updateApp())
        result = installPackage(kAppBinType);

    if (result == ResultOk) {
        if (cfg.updateAppOnly())
            waitMs(kAppOnlyPauseMs);
        else if (cfg.updateAppAndLang())
            waitMs(kBetweenPackagesPauseMs);
        // A stop that arrived during the pause is caught here, before the second package sends
        // even its identity query.
        if (cfg.updateLang())
            result = stopRequested() ? fail(ResultStopped, kLangBinType, 0,
                                            QStringLiteral("stopped before the package"))
                                     : installPackage(kLangBinType);
    }

    m_link->close();
    m_report.code = result;
    qCInfo(lcWorker) << "update ended with code" << result;
    emit updateFinished(m_report);
    emit updateEnd(result);
}

// Waits in a local event loop instead of sleeping, so events queued for the worker are still
// handled during the pause.
void VantorDevice::waitMs(int ms)
{
    QTimer timer;
    QEventLoop loop;
    timer.setSingleShot(true);
    // A coarse timer may fire up to 5 % early; the monitor needs the whole pause.
    timer.setTimerType(Qt::PreciseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(ms);
    loop.exec();
}

// The identity is queried afresh for each package. A failed query returns at once without an end
// frame; after that point a refusal, a broken stream and a success all pass through
// sendEndFrame().
int VantorDevice::installPackage(int binType)
{
    if (!queryDeviceInfo())
        return fail(ResultNoDevice, binType, 0,
                    QStringLiteral("identity query failed: %1").arg(m_report.reason));

    // checkGates() empties this text when the monitor passes and checkVersion() writes it only on
    // a refusal, so it belongs to the check that gave the result.
    QString reason;
    int result = checkGates(m_config, m_devInfo, &reason);
    // Before the first frame of the update only: the second package's identity still reports the
    // firmware the monitor ran before.
    if (result == ResultOk && !m_versionChecked) {
        m_versionChecked = true;
        result = checkVersion(m_config, m_devInfo, m_versionPolicy.load(std::memory_order_relaxed),
                              &reason);
    }
    if (result != ResultOk)
        fail(result, binType, 0, reason);
    else
        result = streamPackage(binType);

    sendEndFrame();
    return result;
}

// The high byte of the hardware type is the model this build is for: 0x1200 gives 0x12. A
// different model byte is refused if it is below kAnyModel and passes otherwise. The model is
// tested first, so a unit that fails both gates reports ResultModelMismatch.
int VantorDevice::checkGates(const Config &config, const DeviceInfo &info, QString *reason)
{
    const int model = info.model;
    // With a hwLimit() of 2, bytes kFirstRevision and kFirstRevision + 1 become revisions 0 and 1
    // and are refused, while the next byte passes. A byte below kFirstRevision turns negative and
    // passes this gate; a limit of 0 refuses none.
    const int revision = int(info.hwRevision) - kFirstRevision;
    int result = ResultOk;
    QString why;
    if ((config.hwType() >> 8) != model && model < kAnyModel) {
        result = ResultModelMismatch;
        why = QStringLiteral("model gate: model byte 0x%1 against hardware type 0x%2")
                  .arg(model, 2, 16, QLatin1Char('0'))
                  .arg(config.hwType(), 4, 16, QLatin1Char('0'));
    } else if (revision >= 0 && revision < config.hwLimit()) {
        result = ResultHardwareRefused;
        why =
            QStringLiteral("revision gate: revision byte %1 is revision %2, and this build refuses "
                           "the first %3 from byte %4")
                .arg(int(info.hwRevision))
                .arg(revision)
                .arg(config.hwLimit())
                .arg(kFirstRevision);
    }
    if (reason)
        *reason = why;
    return result;
}

int VantorDevice::checkVersion(const Config &config, const DeviceInfo &info, int flags,
                               QString *reason)
{
    const FirmwareVersion build = FirmwareVersion::fromText(config.version());
    if (!(flags & CompareVersions) || !build.isValid())
        return ResultOk;
    const FirmwareVersion monitor = FirmwareVersion::fromPacked(info.fwVersion);
    const int order = monitor.compare(build);
    int result = ResultOk;
    if (order == 0 && !(flags & ReinstallCurrent))
        result = ResultCurrent;
    else if (order > 0 && !(flags & AllowOlder))
        result = ResultOlderPackage;
    if (reason && result != ResultOk)
        *reason = QStringLiteral("version policy: the monitor runs %1, this build installs %2")
                      .arg(monitor.text(), build.text());
    return result;
}

// For a payload of two and a half times kFrameContentSize, sequence 1 is the start frame, 2 and 3
// carry full contents and 4 carries the half. At 5 nothing remains, so the loop returns before
// another write. An empty payload sends the start frame alone.
int VantorDevice::streamPackage(int binType)
{
    // A shared copy: the arrays stay alive and unchanged for the whole transfer.
    const UpdatePackage package = packages().package(binType);
    const int total = package.payloadSize;
    const auto *payload = reinterpret_cast<const std::uint8_t *>(package.payload.constData());
    // An empty package (none loaded) still needs a header for its start frame.
    std::uint8_t emptyHeader[kHeaderSize] = {};
    const auto *header = package.header.size() >= kHeaderSize
                             ? reinterpret_cast<const std::uint8_t *>(package.header.constData())
                             : emptyHeader;

    std::uint8_t frame[kFrameSize];
    std::uint8_t reply[kReplySize];
    UpdateFrame::prepare(frame, binType);

    int sent = 0;
    for (std::uint16_t sequence = 1;; ++sequence) {
        int length = 0;
        if (sequence == 1) {
            UpdateFrame::setStart(frame, sequence, header, total);
            emit updateProgress(binType, ProgressErasing, 0, total);
        } else {
            const int remaining = total - sent;
            if (remaining <= 0) {
                emit updateProgress(binType, ProgressDone, sent, total);
                return ResultOk;
            }
            length = std::min(remaining, kFrameContentSize);
            UpdateFrame::setData(frame, sequence, payload + sent, length);
            // Progress runs ahead of the replies: it includes the bytes about to be written, while
            // m_report and frameAcknowledged() count accepted ones.
            emit updateProgress(binType, ProgressWriting, sent + length, total);
        }

        if (m_link->write(frame, kFrameSize, kWriteTimeoutMs) < 0)
            return fail(ResultLinkFailure, binType, sequence,
                        QStringLiteral("frame write failed: %1").arg(m_link->lastError()));
        const int received = m_link->read(reply, kReplySize, kDataReplyTimeoutMs);
        if (received < 0)
            return fail(ResultLinkFailure, binType, sequence,
                        QStringLiteral("reply read failed: %1").arg(m_link->lastError()));
        // A reply too short to carry its status says nothing about the frame.
        if (received < kReplyMinSize)
            return fail(ResultLinkFailure, binType, sequence,
                        QStringLiteral("reply of %1 byte(s) has no status").arg(received));
        if (!UpdateFrame::accepted(reply))
            return fail(ResultDeviceRefused, binType, sequence,
                        QStringLiteral("refused with status 0x%1")
                            .arg(reply[kReplyStatusOffset], 2, 16, QLatin1Char('0')));
        // Moved on only after an accepted reply, so it is both the acknowledged total and the
        // offset of the next data. The start frame adds 0.
        sent += length;
        const int index = binType == kLangBinType ? 1 : 0;
        m_report.bytesSent[index] = sent;
        m_report.lastFrame[index] = sequence;
        emit frameAcknowledged(binType, sequence, sent);
        if (stopRequested())
            return fail(ResultStopped, binType, sequence,
                        QStringLiteral("stopped on request after the frame's reply"));
    }
}

bool VantorDevice::queryDeviceInfo()
{
    if (!DeviceDialogue::queryIdentity(*m_link, &m_devInfo, &m_report.reason))
        return false;
    if (!m_devInfo.serialText().isEmpty())
        LogSubject::set(m_devInfo.serialText());
    // Keeps the identity read before the update's first package; m_devInfo is overwritten by later
    // queries.
    if (!m_report.identityRead) {
        m_report.identityRead = true;
        m_report.identity = m_devInfo;
    }
    emit devInfoChange(m_devInfo);
    return true;
}

void VantorDevice::sendEndFrame()
{
    DeviceDialogue::sendEnd(*m_link); // the end frame's outcome changes nothing
}

QByteArray VantorDevice::devicePath() const
{
    return m_link->path();
}

bool VantorDevice::openWasDenied() const
{
    return m_link->lastOpenFailure() == HidLink::OpenFailure::PermissionDenied;
}

QString VantorDevice::openError() const
{
    return m_link->lastError();
}
