#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchtablemodel.h"
#include "config/config.h"
#include "device/monitordiscovery.h"
#include "device/monitorlock.h"
#include "history/updatehistory.h"
#include "session/identityprobe.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include "fixtures.h"
#include "hidshim.h"
#include "virtualmonitor.h"

#include <QDir>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cerrno>
#include <memory>

Q_DECLARE_METATYPE(BenchState)

namespace {

constexpr int kTimeoutMs = 20000;
constexpr int kAppPayload = 3000;
constexpr int kLangPayload = 1500;
// Slow enough that an update is still running when the test acts on it.
constexpr int kSlowReportIntervalUs = 4000;

int startFrames(const VirtualMonitor &monitor)
{
    int count = 0;
    for (const VirtualMonitor::Request &request : monitor.requests())
        count += request.kind == VirtualMonitor::RequestKind::Start ? 1 : 0;
    return count;
}

enum class Trouble { None, RefusedFrame, Denied, HeldElsewhere, WrongModel };

} // namespace

Q_DECLARE_METATYPE(Trouble)

// The bench without its window: the controller driven by hand, with monitors on the hidapi shim.
class TestBenchController : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void updateAllStartsWhatFits();
    void automaticModeStartsEachAsItAppears();
    void retry_data();
    void retry();
    void recordedAttribution_data();
    void recordedAttribution();
    void shutDownStopsRunningUpdatesAndWaits();

private:
    // With a keeper of its own, as `bench` has, for the test's history file.
    BenchController &makeController(const QString &station = QString(),
                                    const QString &operatorId = QString(),
                                    const QByteArray &configLines = "hwtype=0x1200");
    VirtualMonitor &monitor(int k) { return m_monitors.at(std::size_t(k - 1)); }
    // Attaches monitor k (1-based) as vmon:k with its own serial.
    void plug(int k, const vmshim::DeviceOptions &options = vmshim::DeviceOptions());
    // What the poller would say once vmon:k is listed.
    void appear(int k);
    static QByteArray pathOf(int k) { return "vmon:" + QByteArray::number(k); }
    const BenchRow &row(int k) const { return m_controller->model()->row(rowOf(k)); }
    int rowOf(int k) const { return m_controller->model()->rowOf(pathOf(k)); }
    bool ended(int k) const
    {
        return row(k).state == BenchState::Done || row(k).state == BenchState::Failed;
    }
    // The history's rows once every state queued so far is in the file.
    QList<HistoryEntry> history();

    QTemporaryDir m_dir;
    fixtures::Files m_files;
    std::array<VirtualMonitor, 2> m_monitors;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<PackageSet> m_packages;
    QString m_historyPath;
    std::unique_ptr<BenchController> m_controller;
};

void TestBenchController::initTestCase()
{
    // The record's settings come from here only, whatever this machine's configuration says.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("system"))));
    qunsetenv("VANTOR_OPERATOR");
    qunsetenv("VANTOR_HISTORY_SERVER");
}

void TestBenchController::init()
{
    vmshim::attachAll({});
    for (VirtualMonitor &each : m_monitors)
        each.reset();
    m_historyPath =
        m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    QFile::remove(m_historyPath);
    QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
}

void TestBenchController::cleanup()
{
    m_controller.reset();
    m_packages.reset();
    m_config.reset();
    vmshim::attach(nullptr);
    qunsetenv("VANTOR_OPERATOR");
}

BenchController &TestBenchController::makeController(const QString &station,
                                                     const QString &operatorId,
                                                     const QByteArray &configLines)
{
    m_controller.reset();
    m_config = std::make_unique<Config>(
        m_files.config("updateapp=true\r\nupdatelang=true\r\nversion=V2.3.6\r\nlanguage=JP\r\n"
                       "guideimage=banner-1.png\r\n" +
                       configLines),
        nullptr);
    const QString app = m_files.write(QStringLiteral("app.bin"),
                                      fixtures::package(kAppPayload, 57, fixtures::kAppMarker));
    const QString lang = m_files.write(QStringLiteral("lang.bin"), fixtures::package(kLangPayload));
    m_packages = std::make_unique<PackageSet>(*m_config, app, lang);
    PackageSet *packages = m_packages.get();
    RecordKeeper::Options record;
    record.station = station;
    record.operatorId = operatorId;
    record.historyPath = m_historyPath;
    m_controller = std::make_unique<BenchController>(
        *m_config, [packages] { return packages; }, nullptr, record);
    return *m_controller;
}

void TestBenchController::plug(int k, const vmshim::DeviceOptions &options)
{
    VirtualMonitor::Identity identity;
    identity.serial = QStringLiteral("VM261216100%1").arg(k).toStdString();
    monitor(k).setIdentity(identity);
    vmshim::DeviceOptions named = options;
    named.path = pathOf(k).toStdString();
    vmshim::add(&monitor(k), named);
}

void TestBenchController::appear(int k)
{
    const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
    const auto found = std::find_if(attached.begin(), attached.end(),
                                    [k](const AttachedMonitor &m) { return m.path == pathOf(k); });
    QVERIFY(found != attached.end());
    m_controller->onAppeared({*found, IdentityProbe::ask(*m_config, found->path)});
    QVERIFY(rowOf(k) >= 0);
}

QList<HistoryEntry> TestBenchController::history()
{
    QList<HistoryEntry> entries;
    [&] {
        QVERIFY(m_controller->keeper()->history()->flush(kTimeoutMs));
        QVERIFY(m_controller->keeper()->history()->read(&entries));
    }();
    return entries;
}

void TestBenchController::updateAllStartsWhatFits()
{
    plug(1);
    plug(2);
    VirtualMonitor::Identity other = monitor(2).identity();
    other.model = 0x13;
    monitor(2).setIdentity(other);
    BenchController &controller = makeController();
    QSignalSpy counts(&controller, &BenchController::countsChanged);
    QSignalSpy ends(&controller, &BenchController::monitorFinished);
    appear(1);
    appear(2);
    QCOMPARE(row(1).state, BenchState::Waiting);
    QCOMPARE(row(2).state, BenchState::Unfit);
    QCOMPARE(row(2).verdict, QStringLiteral("model-mismatch"));
    QCOMPARE(startFrames(monitor(1)), 0); // nothing before it is asked for

    controller.updateAll();
    QCOMPARE(row(1).state, BenchState::Updating);
    QVERIFY(controller.isUpdating());
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QVERIFY(!controller.isUpdating());
    QCOMPARE(row(2).state, BenchState::Unfit);
    QCOMPARE(startFrames(monitor(2)), 0);
    QCOMPARE(controller.updatedCount(), 1);
    QCOMPARE(controller.failedCount(), 0);
    QCOMPARE(counts.count(), 1);
    QCOMPARE(ends.count(), 1);
    QCOMPARE(ends.at(0).at(0).toBool(), true);

    // Updated since it was plugged in: "Update all" leaves it alone.
    controller.updateAll();
    QCOMPARE(row(1).state, BenchState::Done);
    QCOMPARE(history().size(), 1);
}

void TestBenchController::automaticModeStartsEachAsItAppears()
{
    plug(1);
    BenchController &controller = makeController();
    controller.setAutoUpdate(true);
    appear(1);
    QCOMPARE(row(1).state, BenchState::Updating);
    // Gone in the middle: the row waits for the update's own end.
    controller.onGone(pathOf(1));
    QVERIFY(!row(1).attached);
    QCOMPARE(row(1).state, BenchState::Updating);
    QTRY_VERIFY_WITH_TIMEOUT(ended(1), kTimeoutMs);
    QCOMPARE(row(1).state, BenchState::Done);
    QCOMPARE(BenchTableModel::stateText(row(1)), QStringLiteral("Updated (unplugged)"));

    // Back again: a new plug-in, started once more; further listings start nothing.
    appear(1);
    QCOMPARE(row(1).state, BenchState::Updating);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    controller.onPolled();
    QCOMPARE(row(1).state, BenchState::Done);
    QCOMPARE(controller.updatedCount(), 2);
}

void TestBenchController::retry_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<BenchState>("first");
    QTest::addColumn<bool>("retryable");

    QTest::newRow("updated: nothing to retry") << Trouble::None << BenchState::Done << false;
    QTest::newRow("a refused frame") << Trouble::RefusedFrame << BenchState::Failed << true;
    QTest::newRow("permission denied") << Trouble::Denied << BenchState::Denied << true;
    QTest::newRow("held by another updater") << Trouble::HeldElsewhere << BenchState::InUse << true;
    QTest::newRow("not for this build") << Trouble::WrongModel << BenchState::Unfit << false;
}

void TestBenchController::retry()
{
    QFETCH(Trouble, trouble);
    QFETCH(BenchState, first);
    QFETCH(bool, retryable);

    vmshim::DeviceOptions options;
    auto otherUpdater = std::make_unique<MonitorLock>();
    if (trouble == Trouble::Denied)
        options.openErrno = EACCES;
    plug(1, options);
    if (trouble == Trouble::RefusedFrame)
        monitor(1).setFault(6, VirtualMonitor::Fault::Refuse);
    if (trouble == Trouble::HeldElsewhere)
        QVERIFY(otherUpdater->acquire(pathOf(1)));
    if (trouble == Trouble::WrongModel) {
        VirtualMonitor::Identity other = monitor(1).identity();
        other.model = 0x13;
        monitor(1).setIdentity(other);
    }
    BenchController &controller = makeController();
    controller.setAutoUpdate(true);
    appear(1);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, first, kTimeoutMs);
    QCOMPARE(controller.canRetry(rowOf(1)), retryable);
    QVERIFY(!controller.canRetry(rowOf(1) + 1)); // no such row

    // The trouble is gone; a retry goes through exactly where one is offered.
    monitor(1).clearFaults();
    vmshim::setOpenErrno(&monitor(1), 0);
    otherUpdater.reset();
    const int before = controller.updatedCount();
    QCOMPARE(controller.retry(rowOf(1)), retryable);
    if (retryable) {
        QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
        QCOMPARE(controller.updatedCount(), before + 1);
        QVERIFY(!controller.canRetry(rowOf(1)));
    } else {
        QCOMPARE(row(1).state, first);
    }
}

void TestBenchController::recordedAttribution_data()
{
    QTest::addColumn<QString>("optionStation");
    QTest::addColumn<QString>("optionOperator");
    QTest::addColumn<QString>("typedStation");
    QTest::addColumn<QString>("typedOperator");
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("operatorId");

    QTest::newRow("the configuration and the environment") << ""
                                                           << ""
                                                           << ""
                                                           << ""
                                                           << "desk-7"
                                                           << "op-42";
    QTest::newRow("the command line wins over them") << "line-2"
                                                     << "op-1"
                                                     << ""
                                                     << ""
                                                     << "line-2"
                                                     << "op-1";
    QTest::newRow("typed in the window: wins for the next update") << ""
                                                                   << ""
                                                                   << "desk-9"
                                                                   << "op-9"
                                                                   << "desk-9"
                                                                   << "op-9";
    QTest::newRow("typed over the command line") << "line-2"
                                                 << "op-1"
                                                 << "desk-9"
                                                 << "op-9"
                                                 << "desk-9"
                                                 << "op-9";
}

// The rows name the station and operator the record's settings give, unless others were typed.
void TestBenchController::recordedAttribution()
{
    QFETCH(QString, optionStation);
    QFETCH(QString, optionOperator);
    QFETCH(QString, typedStation);
    QFETCH(QString, typedOperator);
    QFETCH(QString, station);
    QFETCH(QString, operatorId);

    const QString folder = m_dir.filePath(QStringLiteral("config/vantor-updater"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[history]\nstation=desk-7\n");
    file.close();
    qputenv("VANTOR_OPERATOR", "op-42");

    plug(1);
    BenchController &controller = makeController(optionStation, optionOperator);
    QCOMPARE(controller.configuredStation(), optionStation.isEmpty() ? "desk-7" : optionStation);
    QCOMPARE(controller.configuredOperatorId(),
             optionOperator.isEmpty() ? "op-42" : optionOperator);
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    // What is typed now counts for the updates started afterwards only.
    controller.setStation(typedStation);
    controller.setOperatorId(typedOperator);
    QCOMPARE(controller.station(), station);
    QCOMPARE(controller.operatorId(), operatorId);
    vmshim::remove(&monitor(1));
    controller.onGone(pathOf(1));
    plug(1);
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);

    const QList<HistoryEntry> rows = history(); // newest first
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows.at(0).station, station);
    QCOMPARE(rows.at(0).operatorId, operatorId);
    QCOMPARE(rows.at(1).station, controller.configuredStation());
    QCOMPARE(rows.at(1).operatorId, controller.configuredOperatorId());

    // An emptied field goes back to the configured value.
    controller.setStation(QString());
    controller.setOperatorId(QString());
    QCOMPARE(controller.station(), controller.configuredStation());
    QCOMPARE(controller.operatorId(), controller.configuredOperatorId());
}

// The end of the bench in the middle of two updates: both are stopped after the frame on the wire
// and awaited, their rows end, their locks are let go, and nothing of theirs is left running.
void TestBenchController::shutDownStopsRunningUpdatesAndWaits()
{
    plug(1);
    plug(2);
    monitor(1).setReportIntervalUs(kSlowReportIntervalUs);
    monitor(2).setReportIntervalUs(kSlowReportIntervalUs);
    BenchController &controller = makeController();
    appear(1);
    appear(2);
    controller.updateAll();
    QTRY_VERIFY_WITH_TIMEOUT(row(1).binType >= 0 && row(2).binType >= 0, kTimeoutMs);
    QVERIFY(controller.isUpdating());

    controller.shutDown();
    QVERIFY(!controller.isUpdating());
    QVERIFY(controller.findChildren<UpdateSession *>().isEmpty());
    for (int k = 1; k <= 2; ++k) {
        QVERIFY2(ended(k), qPrintable(BenchTableModel::stateText(row(k))));
        if (row(k).state == BenchState::Failed)
            QCOMPARE(row(k).code, int(ResultStopped));
        QCOMPARE(monitor(k).openCount(), monitor(k).closeCount());
        QVERIFY(monitor(k).violations().empty());
        MonitorLock lock;
        QVERIFY2(lock.acquire(pathOf(k)), qPrintable(lock.error()));
    }
    // Written before shutDown() returned: read without waiting for the writer.
    QList<HistoryEntry> rows;
    QVERIFY(UpdateHistory(m_historyPath).read(&rows));
    QCOMPARE(rows.size(), 2);
    for (const HistoryEntry &entry : rows) {
        QVERIFY2(entry.outcome == HistoryEntry::Outcome::Stopped ||
                     entry.outcome == HistoryEntry::Outcome::Ok,
                 qPrintable(HistoryEntry::outcomeName(entry.outcome)));
    }
    controller.shutDown(); // once is enough
    controller.updateAll();
    QVERIFY(!controller.isUpdating());
}

QTEST_MAIN(TestBenchController)
#include "tst_benchcontroller.moc"
