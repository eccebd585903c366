#include "benchcontroller.h"

#include "base/logging.h"
#include "benchwindow/benchhistorymodel.h"
#include "benchwindow/benchtablemodel.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/updateresult.h"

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

} // namespace

BenchController::BenchController(const Config &config, PackageSource packages, RecordKeeper *keeper,
                                 const RecordKeeper::Options &own, QObject *parent)
    : QObject(parent), m_config(config), m_packages(std::move(packages)), m_keeper(keeper),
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
    m_pollThread = new QThread(this);
    auto *poller = new MonitorPoller(m_config, pollIntervalMs);
    poller->moveToThread(m_pollThread);
    connect(m_pollThread, &QThread::started, poller, &MonitorPoller::begin);
    connect(m_pollThread, &QThread::finished, poller, &QObject::deleteLater);
    connect(poller, &MonitorPoller::appeared, this, &BenchController::onAppeared);
    connect(poller, &MonitorPoller::gone, this, &BenchController::onGone);
    connect(poller, &MonitorPoller::polled, this, &BenchController::onPolled);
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

void BenchController::setStation(const QString &station)
{
    m_keeper->setStation(station);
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
    session = newRecordingSession();
    connect(session, &UpdateSession::progress, this,
            [this, path](int binType, int state, int byteWritten, int totalByte) {
                onProgress(path, binType, state, byteWritten, totalByte);
            });
    connect(session, &UpdateSession::identity, this,
            [this, path](const DeviceInfo &info) { onIdentity(path, info); });
    connect(session, &UpdateSession::finished, this,
            [this, path](const UpdateReport &report) { onFinished(path, report); });
    return session;
}

bool BenchController::startMonitor(const QByteArray &path)
{
    const int index = m_model->rowOf(path);
    if (index < 0 || m_shutDown || m_startsHeld)
        return false;
    BenchRow row = m_model->row(index);
    if (!row.attached || row.state == BenchState::Updating)
        return false;
    UpdateSession *session = sessionFor(path);
    if (session->isRunning())
        return false;
    const UpdateResult opened = session->open(path);
    if (opened != ResultOk) {
        row.holder = opened == ResultInUse ? session->holder().describe() : QString();
        if (opened == ResultInUse || opened == ResultPermissionDenied) {
            row.state = stateForRefusal(opened);
        } else {
            row.state = BenchState::Failed;
            row.code = opened;
            ++m_failed;
            emit countsChanged();
        }
        m_model->setRow(index, row);
        return false;
    }
    row.state = BenchState::Updating;
    row.binType = -1;
    row.erasing = false;
    row.percent = 0;
    row.durationMs = -1;
    row.holder.clear();
    row.autoPending = false;
    m_model->setRow(index, row);
    m_startedAt.insert(path, m_clock.elapsed());
    session->start();
    return true;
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
    if (!row.attached)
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

void BenchController::clearUnplugged()
{
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        if (row.attached || row.state == BenchState::Updating)
            continue;
        delete m_sessions.take(row.path);
    }
    m_model->removeUnplugged();
}

void BenchController::onAppeared(const SeenMonitor &seen)
{
    BenchRow row;
    int index = m_model->rowOf(seen.monitor.path);
    if (index >= 0) {
        row = m_model->row(index);
        if (row.state == BenchState::Updating) {
            // Back before its last update had ended: that end decides the row.
            row.attached = true;
            m_model->setRow(index, row);
            return;
        }
        row = BenchRow();
    }
    row.path = seen.monitor.path;
    row.serial = seen.monitor.serial;
    row.identityRead = seen.answer.identityRead;
    row.info = seen.answer.info;
    row.verdict = updateResultKey(seen.answer.verdict);
    row.state = stateForRefusal(seen.answer.verdict);
    row.attached = true;
    row.autoPending =
        m_autoUpdate && (row.state == BenchState::Waiting || row.state == BenchState::InUse);
    if (index >= 0)
        m_model->setRow(index, row);
    else
        m_model->append(row);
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
}

void BenchController::onPolled()
{
    // A monitor another updater held when it was plugged in is started once that one lets go,
    // as `update --loop` comes back to it.
    if (!m_autoUpdate)
        return;
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        // A look that opens nothing first: an attempt would add a refusal row each time.
        if (row.autoPending && row.attached && row.state == BenchState::InUse &&
            !UpdateSession::heldElsewhere(row.path))
            startMonitor(row.path);
    }
}

void BenchController::onProgress(const QByteArray &path, int binType, int state, int byteWritten,
                                 int totalByte)
{
    const int index = m_model->rowOf(path);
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

void BenchController::onIdentity(const QByteArray &path, const DeviceInfo &info)
{
    const int index = m_model->rowOf(path);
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

void BenchController::onFinished(const QByteArray &path, const UpdateReport &report)
{
    const int index = m_model->rowOf(path);
    const qint64 started = m_startedAt.take(path);
    if (index < 0)
        return;
    BenchRow row = m_model->row(index);
    row.durationMs = m_clock.elapsed() - started;
    const bool ok = report.code == ResultOk;
    row.state = ok ? BenchState::Done : BenchState::Failed;
    row.code = report.code;
    row.updated = row.updated || ok;
    m_model->setRow(index, row);
    if (ok)
        ++m_updated;
    else
        ++m_failed;
    emit countsChanged();
    emit monitorFinished(ok);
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
    if (m_pollThread) {
        m_pollThread->quit();
        m_pollThread->wait();
    }
    // A worker must not lose its link under a running transfer: each running update is stopped
    // after the reply to the frame on the wire, with the end frame sent, and awaited, so that its
    // row ends as stopped (or ok) and its lock is let go.
    stopRunning();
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
    auto *session = new UpdateSession(m_config, m_packages, m_keeper, this);
    connect(session, &UpdateSession::notRecorded, this, [this](const QString &reason) {
        emit recordNotice(RecordKeeper::notRecordedText(reason));
    });
    connect(session, &UpdateSession::movedAside, this, [this](const QString &keptAs) {
        emit recordNotice(RecordKeeper::movedAsideText(keptAs));
    });
    connect(session, &UpdateSession::recorded, this, &BenchController::refreshHistory);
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

void BenchController::finishRecord()
{
    // The last rows of the updates that just ended may still be on their way to the file. A keeper
    // finishes nothing by itself: the bench's end is the face's end, whoever made the keeper.
    m_keeper->finish();
}
