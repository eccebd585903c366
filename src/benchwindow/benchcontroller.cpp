#include "benchcontroller.h"

#include "base/logging.h"
#include "benchwindow/benchhistorymodel.h"
#include "benchwindow/benchtablemodel.h"
#include "config/config.h"
#include "config/devfilter.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/updateresult.h"

#include <QDir>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

namespace {

BenchState stateForRefusal(int code)
{
    switch (code) {
    case ResultInUse:
        return BenchState::InUse;
    case ResultPermissionDenied:
        return BenchState::Denied;
    case ResultModelMismatch:
    case ResultHardwareRefused:
        return BenchState::Unfit;
    case ResultOk:
        return BenchState::Waiting;
    default:
        return BenchState::NoAnswer;
    }
}

BenchState stateForEnd(int code)
{
    switch (code) {
    case ResultOk:
        return BenchState::Done;
    case ResultCurrent:
        return BenchState::Current;
    case ResultOlderPackage:
        return BenchState::Newer;
    default:
        return BenchState::Failed;
    }
}

// The outcomes that say what the build thinks of the monitor itself, as `list` does.
bool isVerdict(int code)
{
    switch (code) {
    case ResultOk:
    case ResultModelMismatch:
    case ResultHardwareRefused:
    case ResultCurrent:
    case ResultOlderPackage:
        return true;
    default:
        return false;
    }
}

QString serialOf(const BenchRow &row)
{
    return row.identityRead ? row.info.serialText() : row.serial;
}

} // namespace

BenchController::BenchController(const Config &config, PackageSource packages, RecordKeeper *keeper,
                                 const RecordKeeper::Options &own, QObject *parent)
    : QObject(parent), m_config(&config), m_packages(std::move(packages)), m_keeper(keeper),
      m_model(new BenchTableModel(this)), m_historyModel(new BenchHistoryModel(this))
{
    m_clock.start();
    if (!m_keeper) {
        // The file is opened at the first update, not here, as the seed window does.
        m_ownKeeper = std::make_unique<RecordKeeper>(
            config, QLatin1String(RecordKeeper::kSourceBenchWindow), own);
        m_keeper = m_ownKeeper.get();
    }
    connect(
        m_keeper, &RecordKeeper::notice, this,
        [this](const QString &, const QString &, const QString &text) { emit recordNotice(text); });
    // Rows go to the server in the background; what an earlier run kept goes first.
    m_keeper->pushPending();
    refreshHistory();
}

BenchController::~BenchController()
{
    shutDown();
}

void BenchController::startWatching(int pollIntervalMs)
{
    if (m_pollThread || m_shutDown)
        return;
    m_bus = BusWatcher::acquire();
    m_bus->setInterest(this, pollIntervalMs);
    m_pollThread = new QThread(this);
    auto *poller = new MonitorPoller(*m_config);
    m_poller = poller;
    poller->moveToThread(m_pollThread);
    connect(m_pollThread, &QThread::finished, poller, &QObject::deleteLater);
    // Queued to the poller's thread in the order the watcher announced them.
    connect(m_bus.get(), &BusWatcher::left, poller, &MonitorPoller::onLeft);
    connect(m_bus.get(), &BusWatcher::arrived, poller, &MonitorPoller::onArrived);
    connect(m_bus.get(), &BusWatcher::listed, poller, &MonitorPoller::onListed);
    connect(poller, &MonitorPoller::appeared, this, &BenchController::onAppeared);
    connect(poller, &MonitorPoller::gone, this, &BenchController::onGone);
    connect(poller, &MonitorPoller::polled, this, &BenchController::onPolled);
    // What is attached already is news to the bench.
    for (const AttachedMonitor &monitor : m_bus->monitors())
        QMetaObject::invokeMethod(
            poller, [poller, monitor] { poller->onArrived(monitor); }, Qt::QueuedConnection);
    QMetaObject::invokeMethod(poller, &MonitorPoller::onListed, Qt::QueuedConnection);
    m_pollThread->setObjectName(QStringLiteral("bench poller"));
    m_pollThread->start();
}

QString BenchController::operatorId() const
{
    return m_keeper->operatorId();
}

QString BenchController::station() const
{
    return m_keeper->station();
}

void BenchController::setOperatorId(const QString &operatorId)
{
    m_keeper->setOperatorId(operatorId);
}

void BenchController::startAutoPending()
{
    if (!m_autoUpdate)
        return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow row = m_model->row(i);
        if (row.attached && row.autoPending && row.state == BenchState::Waiting)
            startMonitor(row.path);
    }
}

void BenchController::setStation(const QString &station)
{
    m_keeper->setStation(station);
}

QString BenchController::workOrder() const
{
    return m_keeper->workOrder();
}

void BenchController::setWorkOrder(const QString &workOrder)
{
    m_keeper->setWorkOrder(workOrder);
}

bool BenchController::waitsForScan() const
{
    for (int i = 0; i < m_model->rowCount(); ++i)
        if (m_model->row(i).attached && m_model->row(i).awaitingScan)
            return true;
    return false;
}

BenchController::ScanResult BenchController::scan(const QString &text, int *at)
{
    const QString label = text.trimmed();
    int matched = -1;
    int latest = -1;
    for (int i = 0; i < m_model->rowCount() && matched < 0 && !label.isEmpty(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (!row.attached || !row.awaitingScan)
            continue;
        if (row.serial == label)
            matched = i;
        else if (latest < 0 || row.seenAtMs >= m_model->row(latest).seenAtMs)
            latest = i;
    }
    if (at)
        *at = matched >= 0 ? matched : latest;
    if (matched < 0 && latest < 0)
        return ScanResult::NothingWaiting;
    if (matched < 0) {
        BenchRow row = m_model->row(latest);
        row.label = label;
        m_model->setRow(latest, row);
        refuseLabel(latest);
        return ScanResult::Mismatched;
    }
    BenchRow row = m_model->row(matched);
    row.label = label;
    row.awaitingScan = false;
    // Red for another label before: this one is the unit's.
    if (row.state == BenchState::Failed && row.code == ResultSerialMismatch) {
        row.state = BenchState::Waiting;
        row.code = ResultOk;
        row.reason.clear();
    }
    m_model->setRow(matched, row);
    if (m_autoUpdate && row.state == BenchState::Waiting)
        startMonitor(row.path);
    return ScanResult::Matched;
}

void BenchController::refuseLabel(int index)
{
    const BenchRow &row = m_model->row(index);
    if (m_shutDown || m_startsHeld || row.state == BenchState::Updating)
        return;
    UpdateSession *session = sessionFor(row.path);
    if (session->isRunning())
        return;
    // The session refuses it before anything is opened, and records the attempt.
    session->setExpectedSerial(row.label);
    refused(index, session->open(row.path, row.serial), session);
}

int BenchController::places() const
{
    return m_model->rowCount();
}

int BenchController::idlePlaces() const
{
    int idle = 0;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        idle += row.state == BenchState::Updating || row.restarting ? 0 : 1;
    }
    return idle;
}

QString BenchController::configuredOperatorId() const
{
    return m_keeper->configuredOperatorId();
}

QString BenchController::configuredStation() const
{
    return m_keeper->configuredStation();
}

bool BenchController::isUpdating() const
{
    for (const UpdateSession *session : m_sessions) {
        if (session->isRunning())
            return true;
    }
    return false;
}

UpdateSession *BenchController::sessionFor(const QByteArray &path)
{
    UpdateSession *&session = m_sessions[path];
    if (session)
        return session;
    UpdateSession *made = newRecordingSession();
    session = made;
    // By session, not path: a monitor that restarts may come back under another path.
    connect(made, &UpdateSession::progress, this,
            [this, made](int binType, int state, int byteWritten, int totalByte) {
                onProgress(made, binType, state, byteWritten, totalByte);
            });
    connect(made, &UpdateSession::identity, this,
            [this, made](const DeviceInfo &info) { onIdentity(made, info); });
    connect(made, &UpdateSession::finished, this,
            [this, made](const UpdateReport &report) { onFinished(made, report); });
    connect(
        made, &UpdateSession::verified, this,
        [this, made](HistoryEntry::Verification verification, const QString &firmware,
                     const QByteArray &path) { onVerified(made, verification, firmware, path); });
    return made;
}

int BenchController::rowOfSession(const UpdateSession *session) const
{
    for (auto it = m_sessions.cbegin(); it != m_sessions.cend(); ++it) {
        if (it.value() == session)
            return m_model->rowOf(it.key());
    }
    return -1;
}

int BenchController::rowWithinRestartWindow(const QString &serial) const
{
    if (serial.isEmpty())
        return -1;
    const qint64 now = m_clock.elapsed();
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if ((row.restarting || row.readUntilMs > now) && serialOf(row) == serial)
            return i;
    }
    return -1;
}

bool BenchController::movePath(int index, const QByteArray &path)
{
    BenchRow row = m_model->row(index);
    if (row.path == path)
        return true;
    const int there = m_model->rowOf(path);
    if (there >= 0) {
        if (m_model->row(there).state == BenchState::Updating || m_model->row(there).restarting)
            return false;
        // Another monitor's row from before, unplugged since: the one here now is this one.
        delete m_sessions.take(path);
        m_model->removeAt(there);
        index = m_model->rowOf(row.path);
    }
    if (UpdateSession *session = m_sessions.take(row.path))
        m_sessions.insert(path, session);
    row.path = path;
    m_model->setRow(index, row);
    return true;
}

bool BenchController::startMonitor(const QByteArray &path)
{
    const int index = m_model->rowOf(path);
    if (index < 0 || m_shutDown || m_startsHeld)
        return false;
    BenchRow row = m_model->row(index);
    // Nothing goes to a unit whose label was not scanned.
    if (!row.attached || row.state == BenchState::Updating || row.awaitingScan)
        return false;
    if (m_keeper->operatorRequired() && m_keeper->operatorId().isEmpty()) {
        // Nothing is sent before someone answers for it; auto mode goes on once a name is typed.
        emit operatorNeeded();
        return false;
    }
    UpdateSession *session = sessionFor(path);
    if (session->isRunning())
        return false;
    // The label scanned for it is checked once more where the bytes would go.
    session->setExpectedSerial(m_scanRequired ? row.label : QString());
    const UpdateResult opened = session->open(path, row.serial);
    if (opened != ResultOk) {
        refused(index, opened, session);
        return false;
    }
    row.state = BenchState::Updating;
    row.binType = -1;
    row.erasing = false;
    row.percent = 0;
    row.durationMs = -1;
    row.holder.clear();
    row.reason.clear();
    row.failedPackage = -1;
    row.failedFrame = -1;
    row.autoPending = false;
    row.restarting = false;
    row.readUntilMs = -1;
    row.firmwareAfter.clear();
    row.verification = HistoryEntry::Verification::None;
    m_model->setRow(index, row);
    m_startedAt.insert(path, m_clock.elapsed());
    // The policy is off by itself when the build's version does not parse.
    session->setVersionPolicy(
        UpdateSession::CompareVersions |
        (row.flashAnyway ? UpdateSession::ReinstallCurrent | UpdateSession::AllowOlder : 0));
    // Read again when it restarts, so that its comeback is never taken for a new plug-in.
    session->setVerifyWindow(m_restartWindowMs);
    // A unit taken off for the next before its restart was seen did nothing wrong.
    session->setNotBackFails(false);
    session->start();
    return true;
}

void BenchController::refused(int index, UpdateResult opened, const UpdateSession *session)
{
    BenchRow row = m_model->row(index);
    row.holder = opened == ResultInUse ? session->holder().describe() : QString();
    row.reason = session->report().reason;
    if (opened == ResultInUse || opened == ResultPermissionDenied) {
        row.state = stateForRefusal(opened);
    } else {
        row.state = BenchState::Failed;
        row.code = opened;
        row.failedPackage = -1;
        row.failedFrame = -1;
        ++m_failed;
        emit countsChanged();
    }
    // Another label than the unit's: only the right one lets it go.
    if (opened == ResultSerialMismatch)
        row.awaitingScan = true;
    m_model->setRow(index, row);
    if (row.state == BenchState::Failed)
        announceFailure(index);
}

void BenchController::updateAll()
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (row.attached && !row.updated && row.state == BenchState::Waiting)
            startMonitor(row.path);
    }
}

bool BenchController::canRetry(int index) const
{
    if (index < 0 || index >= m_model->rowCount())
        return false;
    const BenchRow &row = m_model->row(index);
    if (!row.attached || row.awaitingScan)
        return false;
    switch (row.state) {
    case BenchState::Failed:
    case BenchState::InUse:
    case BenchState::Denied:
    case BenchState::NoAnswer:
        return true;
    default:
        return false;
    }
}

bool BenchController::retry(int index)
{
    return canRetry(index) && startMonitor(m_model->row(index).path);
}

bool BenchController::canFlashAnyway(int index) const
{
    if (index < 0 || index >= m_model->rowCount())
        return false;
    const BenchRow &row = m_model->row(index);
    return row.attached && !row.awaitingScan &&
           (row.state == BenchState::Current || row.state == BenchState::Newer);
}

int BenchController::retryAllFailed()
{
    int started = 0;
    for (int i = 0; i < m_model->rowCount(); ++i)
        started += retry(i) ? 1 : 0;
    return started;
}

bool BenchController::useFirmware(const Config &config, PackageSource packages)
{
    // A running session keeps the packages it started with; the next ones must not differ.
    if (isUpdating())
        return false;
    m_config = &config;
    m_packages = std::move(packages);
    return true;
}

QString BenchController::buildTarget() const
{
    const QString model = DevFilter::modelName(m_config->hwType());
    if (m_config->hwLimit() <= 0)
        return tr("it is for %1").arg(model);
    return tr("it is for %1, revision 0x%2 on")
        .arg(model)
        .arg(protocol::kFirstRevision + m_config->hwLimit(), 2, 16, QLatin1Char('0'));
}

QString BenchController::buildText() const
{
    const QString model = DevFilter::modelName(m_config->hwType());
    const QString revisions =
        m_config->hwLimit() <= 0
            ? tr("every revision")
            : tr("revision 0x%1 on")
                  .arg(protocol::kFirstRevision + m_config->hwLimit(), 2, 16, QLatin1Char('0'));
    return m_config->version().isEmpty()
               ? tr("This build is for %1, %2").arg(model, revisions)
               : tr("This build installs %1 on %2, %3").arg(m_config->version(), model, revisions);
}

void BenchController::announceFailure(int index)
{
    const BenchRow &row = m_model->row(index);
    const QString serial =
        serialOf(row).isEmpty() ? QString::fromLocal8Bit(row.path) : serialOf(row);
    emit attention(index, tr("%1: %2").arg(serial, BenchTableModel::stateText(row)));
}

bool BenchController::flashAnyway(int index)
{
    if (!canFlashAnyway(index))
        return false;
    BenchRow row = m_model->row(index);
    row.flashAnyway = true;
    m_model->setRow(index, row);
    return startMonitor(row.path);
}

void BenchController::clearUnplugged()
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        // One restarting is away for a moment, and its session is waiting for it.
        if (row.attached || row.state == BenchState::Updating || row.restarting)
            continue;
        delete m_sessions.take(row.path);
    }
    m_model->removeUnplugged();
}

void BenchController::onAppeared(const SeenMonitor &seen)
{
    // Back from the restart after its update, or plugged in again soon after: read, not flashed.
    // Its session reads it (the answer here may well be "in use" by that read).
    // Enumeration may list no serial; the identity the poller read names it then.
    const QString serial = !seen.monitor.serial.isEmpty() || !seen.answer.identityRead
                               ? seen.monitor.serial
                               : seen.answer.info.serialText();
    const int updated = rowWithinRestartWindow(serial);
    if (updated >= 0 && movePath(updated, seen.monitor.path)) {
        const int index = m_model->rowOf(seen.monitor.path);
        BenchRow row = m_model->row(index);
        row.attached = true;
        row.autoPending = false;
        m_model->setRow(index, row);
        return;
    }

    BenchRow row;
    int index = m_model->rowOf(seen.monitor.path);
    if (index >= 0) {
        row = m_model->row(index);
        if (row.state == BenchState::Updating) {
            // Back before its last update had ended: that end decides the row. Another unit
            // there already is taken up once it has.
            row.attached = true;
            m_model->setRow(index, row);
            if (!serial.isEmpty() && serial != serialOf(row))
                m_behind.insert(seen.monitor.path, seen);
            return;
        }
        // Another unit on the same path: the last one was taken off, not restarted.
        if (UpdateSession *session = m_sessions.value(seen.monitor.path))
            session->takenOff();
        row = BenchRow();
    }
    row.path = seen.monitor.path;
    row.serial = seen.monitor.serial;
    row.identityRead = seen.answer.identityRead;
    row.info = seen.answer.info;
    row.verdict = updateResultKey(seen.answer.verdict);
    row.state = stateForRefusal(seen.answer.verdict);
    row.reason = seen.answer.reason;
    if (row.state == BenchState::Unfit)
        row.buildTarget = buildTarget();
    if (row.state == BenchState::Waiting && row.identityRead) {
        const int policy = seen.answer.versionVerdict;
        if (policy != ResultOk) {
            row.state = stateForEnd(policy);
            row.verdict = updateResultKey(policy);
        }
    }
    row.attached = true;
    row.autoPending =
        m_autoUpdate && (row.state == BenchState::Waiting || row.state == BenchState::InUse);
    row.seenAtMs = m_clock.elapsed();
    // One this build never flashes needs no label.
    row.awaitingScan = m_scanRequired && row.state != BenchState::Unfit;
    if (index >= 0)
        m_model->setRow(index, row);
    else
        index = m_model->append(row);
    const QString name = row.serial.isEmpty() ? QString::fromLocal8Bit(row.path) : serialOf(row);
    if (row.awaitingScan) {
        emit attention(index, tr("Plugged in: %1. Scan its label.").arg(name));
        emit scanAwaited(index);
        return;
    }
    emit attention(index, tr("Plugged in: %1").arg(name));
    if (row.autoPending && row.state == BenchState::Waiting)
        startMonitor(row.path);
}

void BenchController::onGone(const QByteArray &path)
{
    const int index = m_model->rowOf(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.attached = false;
    row.autoPending = false;
    m_model->setRow(index, row);
    if (row.restarting) {
        if (UpdateSession *session = m_sessions.value(path))
            session->noteLeft();
    }
}

void BenchController::onPolled()
{
    // A monitor another updater held when it was plugged in is started once that one lets go,
    // as `update --loop` comes back to it; without the automatic mode it waits for "Update all".
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        // A look that opens nothing first: an attempt would add a refusal row each time.
        if (!row.attached || row.state != BenchState::InUse ||
            UpdateSession::heldElsewhere(row.path))
            continue;
        if (m_autoUpdate && row.autoPending) {
            startMonitor(row.path);
            continue;
        }
        BenchRow free = row;
        free.state = BenchState::Waiting;
        free.holder.clear();
        free.reason.clear();
        if (free.verdict == updateResultKey(ResultInUse))
            free.verdict = free.identityRead ? updateResultKey(ResultOk) : QString();
        m_model->setRow(i, free);
    }
}

void BenchController::onProgress(const UpdateSession *session, int binType, int state,
                                 int byteWritten, int totalByte)
{
    const int index = rowOfSession(session);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.binType = binType;
    row.erasing = state == ProgressErasing;
    if (state == ProgressDone)
        row.percent = 100;
    else if (totalByte > 0)
        row.percent = int(qint64(byteWritten) * 100 / totalByte);
    else
        row.percent = 0;
    m_model->setRow(index, row);
}

void BenchController::onIdentity(const UpdateSession *session, const DeviceInfo &info)
{
    const int index = rowOfSession(session);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    // The worker asks again before the second package; the firmware before is the first answer.
    if (row.state == BenchState::Updating && row.binType >= 0)
        return;
    row.identityRead = true;
    row.info = info;
    m_model->setRow(index, row);
}

void BenchController::onFinished(const UpdateSession *session, const UpdateReport &report)
{
    const int index = rowOfSession(session);
    if (index < 0)
        return;
    const qint64 started = m_startedAt.take(m_model->row(index).path);
    BenchRow row = m_model->row(index);
    row.durationMs = m_clock.elapsed() - started;
    m_pace.finished(m_clock.elapsed());
    const bool ok = report.code == ResultOk;
    row.state = stateForEnd(report.code);
    row.code = report.code;
    row.failedPackage = report.failedPackage;
    row.failedFrame = report.failedFrame;
    row.reason = report.reason;
    if (report.code == ResultModelMismatch || report.code == ResultHardwareRefused)
        row.buildTarget = buildTarget();
    row.updated = row.updated || ok;
    row.uid = session->row().uid;
    // What it answered now, not what it answered when it was plugged in.
    if (report.identityRead && isVerdict(report.code))
        row.verdict = updateResultKey(report.code);
    if (ok) {
        row.restarting = session->isVerifying();
        row.readUntilMs = m_clock.elapsed() + m_restartWindowMs;
    }
    m_model->setRow(index, row);
    if (ok)
        ++m_updated;
    else if (row.state == BenchState::Failed)
        ++m_failed;
    emit countsChanged();
    emit monitorFinished(row.state != BenchState::Failed);
    if (row.state == BenchState::Failed)
        announceFailure(index);
    // The next unit was put on before this one's end was heard.
    if (m_behind.contains(row.path)) {
        const SeenMonitor next = m_behind.take(row.path);
        QTimer::singleShot(0, this, [this, next] {
            if (!m_shutDown)
                onAppeared(next);
        });
    }
}

void BenchController::onVerified(const UpdateSession *session,
                                 HistoryEntry::Verification verification, const QString &firmware,
                                 const QByteArray &path)
{
    int index = rowOfSession(session);
    if (index < 0 || !m_model->row(index).restarting)
        return;
    // Seen back by the read before the poller saw it.
    if (!path.isEmpty() && movePath(index, path))
        index = m_model->rowOf(path);
    BenchRow row = m_model->row(index);
    row.restarting = false;
    row.verification = verification;
    row.firmwareAfter = firmware;
    if (!path.isEmpty())
        row.attached = true;
    const bool notTaken = verification == HistoryEntry::Verification::NotTaken;
    if (notTaken)
        row.state = BenchState::Failed; // until the technician retries it: never by itself
    m_model->setRow(index, row);
    if (notTaken) {
        --m_updated;
        ++m_failed;
        emit countsChanged();
        emit monitorFinished(false);
        announceFailure(index);
    }
}

void BenchController::waitForSessions(int timeoutMs)
{
    if (!isUpdating())
        return;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    for (UpdateSession *session : qAsConst(m_sessions)) {
        connect(session, &UpdateSession::finished, &loop, [this, &loop] {
            if (!isUpdating())
                loop.quit();
        });
    }
    deadline.start(timeoutMs);
    // The user has nothing left to press; the workers' last words and the history's are awaited.
    loop.exec(QEventLoop::ExcludeUserInputEvents);
}

void BenchController::stopRunning()
{
    for (UpdateSession *session : qAsConst(m_sessions)) {
        if (session->isRunning())
            session->requestStop();
    }
}

void BenchController::shutDown()
{
    if (m_shutDown)
        return;
    m_shutDown = true;
    if (m_bus) {
        m_bus->disconnect(m_poller);
        m_bus->dropInterest(this);
    }
    if (m_pollThread) {
        m_pollThread->quit();
        m_pollThread->wait();
    }
    m_bus.reset();
    // A worker must not lose its link under a running transfer: each running update is stopped
    // after the reply to the frame on the wire, with the end frame sent, and awaited, so that its
    // row ends as stopped (or ok) and its lock is let go.
    stopRunning();
    // Their rows go to the record unverified.
    for (UpdateSession *session : qAsConst(m_sessions))
        session->cancelVerification();
    waitForSessions(kStopWaitMs);
    bool leftRunning = false;
    for (auto it = m_sessions.begin(); it != m_sessions.end(); ++it) {
        UpdateSession *session = it.value();
        if (session->isRunning()) {
            // Only a hidapi call that never returns gets here (every wait on the wire is
            // bounded): leaking the session is better than pulling the link from under its
            // worker.
            qCWarning(lcWorker).noquote()
                << "bench: the update of" << QString::fromLocal8Bit(it.key())
                << "did not end after it was stopped; left running";
            session->disconnect(this);
            session->setParent(nullptr);
            leftRunning = true;
            continue;
        }
        delete session;
    }
    m_sessions.clear();
    finishRecord();
    // A session left running still records through the keeper: it stays too.
    if (leftRunning)
        static_cast<void>(m_ownKeeper.release());
}

// The record.

UpdateSession *BenchController::newRecordingSession()
{
    auto *session = new UpdateSession(*m_config, m_packages, m_keeper, this);
    connect(session, &UpdateSession::recorded, this, &BenchController::refreshHistory);
    // A row that waits for the read after the restart is final once that read is written.
    connect(session, &UpdateSession::recorded, this, [this, session](qint64 rowId) {
        if (!session->isVerifying())
            writeServiceRecord(session, rowId);
    });
    connect(session, &UpdateSession::settled, this,
            [this, session](qint64 rowId) { writeServiceRecord(session, rowId); });
    return session;
}

bool BenchController::readRecentRows(QList<HistoryEntry> *rows, QString *error) const
{
    return m_keeper->recentRows(rows, kHistoryRows, error);
}

void BenchController::refreshHistory()
{
    QList<HistoryEntry> rows;
    QString error;
    if (readRecentRows(&rows, &error))
        m_historyModel->setEntries(rows);
    else
        m_historyModel->setReadError(error);
}

bool BenchController::hasServiceRecord(int row) const
{
    const BenchRow &shown = m_model->row(row);
    return !shown.uid.isEmpty() && shown.state != BenchState::Updating;
}

RecordKeeper::Failure BenchController::serviceRecordRow(int row, HistoryEntry *entry)
{
    return m_keeper->findRow(m_model->row(row).uid, false, entry);
}

RecordKeeper::Failure BenchController::saveServiceRecord(int row, const QString &path)
{
    HistoryEntry entry;
    const RecordKeeper::Failure failure = serviceRecordRow(row, &entry);
    return failure.failed() ? failure : RecordKeeper::writeServiceRecord(entry, path);
}

void BenchController::writeServiceRecord(const UpdateSession *session, qint64 rowId)
{
    if (m_recordsFolder.isEmpty() || rowId <= 0)
        return;
    HistoryEntry entry;
    RecordKeeper::Failure failure = m_keeper->findRow(session->row().uid, false, &entry);
    QString path = QDir(m_recordsFolder).filePath(ServiceRecord::fileName(session->row()));
    if (!failure.failed()) {
        path = QDir(m_recordsFolder).filePath(ServiceRecord::fileName(entry));
        failure = RecordKeeper::writeServiceRecord(entry, path);
    }
    if (failure.failed())
        emit recordNotice(tr("The service record of %1 cannot be written to %2: %3")
                              .arg(entry.serial.isEmpty() ? session->row().serial : entry.serial,
                                   QDir::toNativeSeparators(path), failure.why));
}

void BenchController::finishRecord()
{
    // The last rows of the updates that just ended may still be on their way to the file. A keeper
    // finishes nothing by itself: the bench's end is the face's end, whoever made the keeper.
    m_keeper->finish();
}
