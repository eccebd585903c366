/*
 * Drives a BenchController by hand through its public calls, with up to two virtual monitors on
 * the hidapi shim and no poller or window. A test usually plugs monitors in, builds a controller,
 * reports them with appear(), starts updates and waits for the rows to reach a state. It then
 * compares three witnesses: the model's row, the requests the monitor itself received, and the
 * rows of the history file. The fixture shares its monitors, configuration, packages and
 * controller as members; init() and cleanup() bring them back to a clean state around each run.
 * Identity changes have to follow plug(), because plug() replaces the whole identity.
 */
#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchtablemodel.h"
#include "config/config.h"
#include "config/stationsettings.h"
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
#include "testpolicy.h"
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

// BenchState travels through QTest data columns and QFETCH, which carry values as QVariant, so the
// type has to be declared to the meta-type system.
Q_DECLARE_METATYPE(BenchState)
Q_DECLARE_METATYPE(HistoryEntry::Verification)

namespace {

// Upper bound for the waits, not a delay: the QTRY macros go on as soon as their condition holds.
constexpr int kTimeoutMs = 20000;
constexpr int kAppPayload = 3000;
constexpr int kLangPayload = 1500;
// Slow enough that an update is still running when the test acts on it.
constexpr int kSlowReportIntervalUs = 4000;

// The monitor's own account of how often it was flashed. One complete update sends an application
// and a language package and so gives 2 Start requests; 4 means two updates and 0 means that
// nothing was begun. Tests use it to catch a second flash that the row's state would not show.
int startFrames(const VirtualMonitor &monitor)
{
    int count = 0;
    for (const VirtualMonitor::Request &request : monitor.requests())
        count += request.kind == VirtualMonitor::RequestKind::Start ? 1 : 0;
    return count;
}

// The obstacle that retry() puts in a monitor's way before its first update; None is the control
// case.
enum class Trouble { None, RefusedFrame, Denied, HeldElsewhere, WrongModel };

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template and has to be
// used at global scope.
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
    void restartedMonitorIsReadNotFlashed_data();
    void restartedMonitorIsReadNotFlashed();
    void afterTheWindowAPlugInIsFlashed();
    void notBackInTime();
    void versionPolicy_data();
    void versionPolicy();
    void versionPolicyAtTheStart();
    void retry_data();
    void retry();
    void recordedAttribution_data();
    void recordedAttribution();
    void operatorRequiredBeforeTheFirstUpdate();
    void shutDownStopsRunningUpdatesAndWaits();
    void inUseTurnsBackToWaiting();
    void failuresCallForAttention();
    void scanDecidesWhatIsSent_data();
    void scanDecidesWhatIsSent();
    void scanGoesToTheUnitItNames();
    void workOrderInEachRow();
    void pace_data();
    void pace();
    void idlePlaces();

    void recordsFolderHasOnePerFinishedUnit();
    void recordsFolderThatCannotTakeThem();

private:
    // With a keeper of its own, as `bench` has, for the test's history file.
    BenchController &makeController(const QString &station = QString(),
                                    const QString &operatorId = QString(),
                                    const QByteArray &configLines = "hwtype=0x1200");
    // Turns the 1-based number used in the tests into an array index. With at(), a number outside
    // 1 to 2 throws instead of touching other memory; 0 wraps round to a huge index and throws
    // too.
    VirtualMonitor &monitor(int k) { return m_monitors.at(std::size_t(k - 1)); }
    // Attaches monitor k (1-based) as vmon:k with its own serial.
    void plug(int k, const vmshim::DeviceOptions &options = vmshim::DeviceOptions());
    // What the poller would say once vmon:k is listed.
    void appear(int k);
    static QByteArray pathOf(int k) { return "vmon:" + QByteArray::number(k); }
    // Looks the row up by path at each call, so it stays right when rows move. It needs the path
    // to be in the table, and it does not find a monitor that came back under another path.
    const BenchRow &row(int k) const { return m_controller->model()->row(rowOf(k)); }
    int rowOf(int k) const { return m_controller->model()->rowOf(pathOf(k)); }
    // Done and Failed only. Denied, InUse, Unfit, Current and Newer do not count, so waiting on
    // this for a unit that ends in one of those runs into the timeout.
    bool ended(int k) const
    {
        return row(k).state == BenchState::Done || row(k).state == BenchState::Failed;
    }
    // Monitor k taken off and plugged in again as a unit to update again, and updated.
    void updateAgain(int k);
    // The history's rows once every state queued so far is in the file.
    QList<HistoryEntry> history();

    // Declared first and therefore destroyed last, after the objects that use files in it.
    QTemporaryDir m_dir;
    fixtures::Files m_files;
    std::array<VirtualMonitor, 2> m_monitors;
    // The controller holds on to this configuration and to m_packages. Members are destroyed in
    // reverse order of declaration, so m_controller has to stay declared after both.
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
    // A value from the shell that runs the tests would otherwise show up as the configured
    // operator. Tests that want one set it themselves.
    qunsetenv("VANTOR_OPERATOR");
    qunsetenv("VANTOR_HISTORY_SERVER");
}

// Runs before each data row, not just before each test function, so rows of one test do not see
// each other's monitors, history or settings.
void TestBenchController::init()
{
    vmshim::attachAll({});
    for (VirtualMonitor &each : m_monitors)
        each.reset();
    // Named after the test function, so the data rows of one function share the name. That is why
    // a file left by the previous row is removed next.
    m_historyPath =
        m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    QFile::remove(m_historyPath);
    // Drops a settings file that an earlier test wrote. Without this, a required operator or a
    // configured station would carry over into the tests that follow.
    QDir(m_dir.filePath(QStringLiteral("config"))).removeRecursively();
}

void TestBenchController::cleanup()
{
    // The controller goes first: it refers to the packages and the configuration, and its sessions
    // may still talk to the monitors that are taken off the shim below.
    m_controller.reset();
    m_packages.reset();
    m_config.reset();
    vmshim::attach(nullptr);
    // recordedAttribution() sets this for the whole process, so it is cleared here, where it also
    // happens after a failed test.
    qunsetenv("VANTOR_OPERATOR");
}

// Builds the configuration, both package files and the controller, replacing those of an earlier
// call. Empty station and operator strings leave the choice to the settings file and the
// environment. The configuration names V2.3.6 as the build's version, which is what the version
// tests compare with.
BenchController &TestBenchController::makeController(const QString &station,
                                                     const QString &operatorId,
                                                     const QByteArray &configLines)
{
    // An earlier controller must be gone before the configuration and packages it points to are
    // replaced.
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
    // The lambda below captures this plain pointer, so the PackageSet has to outlive the
    // controller; m_packages keeps it alive.
    PackageSet *packages = m_packages.get();
    RecordKeeper::Options record;
    record.station = station;
    record.operatorId = operatorId;
    record.historyPath = m_historyPath;
    m_controller = std::make_unique<BenchController>(
        *m_config, [packages] { return packages; }, nullptr, record);
    return *m_controller;
}

// Starts from a default identity and sets only the serial: k = 1 gives VM2612161001. Whatever
// identity the monitor had before is lost, so a test that wants another model or firmware version
// changes it after this call.
void TestBenchController::plug(int k, const vmshim::DeviceOptions &options)
{
    VirtualMonitor::Identity identity;
    identity.serial = QStringLiteral("VM261216100%1").arg(k).toStdString();
    monitor(k).setIdentity(identity);
    // Copied so that the path can be set; a path the caller put into the options is overridden.
    vmshim::DeviceOptions named = options;
    named.path = pathOf(k).toStdString();
    vmshim::add(&monitor(k), named);
}

// Does by hand one step of a poller: finds the path in a real enumeration, asks the monitor for
// its identity and passes both on. A failing QVERIFY leaves only this helper, and the calling test
// goes on with the failure recorded.
void TestBenchController::appear(int k)
{
    const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
    const auto found = std::find_if(attached.begin(), attached.end(),
                                    [k](const AttachedMonitor &m) { return m.path == pathOf(k); });
    QVERIFY(found != attached.end());
    // The identity is asked for at this moment, and that question is itself a request the monitor
    // counts. The row keeps this answer even if the monitor's identity is changed afterwards.
    m_controller->onAppeared({*found, IdentityProbe::ask(*m_config, found->path)});
    QVERIFY(rowOf(k) >= 0);
}

// Callers set the restart window to 0 first. Within a window, the return would be taken for the
// end of the restart and the monitor read instead of flashed. plug() also restores the default
// identity, so the unit is again one that the build's version is meant for.
void TestBenchController::updateAgain(int k)
{
    vmshim::remove(&monitor(k));
    m_controller->onGone(pathOf(k));
    plug(k);
    appear(k);
    m_controller->updateAll();
    // A row still Done from the first update would satisfy this at once, so the callers also count
    // two history rows as proof that a second update ran.
    QTRY_COMPARE_WITH_TIMEOUT(row(k).state, BenchState::Done, kTimeoutMs);
}

QList<HistoryEntry> TestBenchController::history()
{
    QList<HistoryEntry> entries;
    // QVERIFY expands to a plain return, which does not compile in a function that returns a
    // value, so the two checks sit in a lambda returning void. If one fails, the caller gets
    // whatever was read so far, possibly nothing.
    [&] {
        // Rows are written in the background. Reading without this flush could miss the latest
        // one.
        QVERIFY(m_controller->keeper()->history()->flush(kTimeoutMs));
        QVERIFY(m_controller->keeper()->history()->read(&entries));
    }();
    return entries;
}

void TestBenchController::updateAllStartsWhatFits()
{
    plug(1);
    plug(2);
    // Copied and changed after plug(), so the serial stays and only the model differs from what
    // the build is for.
    VirtualMonitor::Identity other = monitor(2).identity();
    other.model = 0x13;
    monitor(2).setIdentity(other);
    BenchController &controller = makeController();
    // Both spies are in place before the monitors appear, so the single countsChanged expected
    // below also shows that a plug-in alone does not emit it.
    QSignalSpy counts(&controller, &BenchController::countsChanged);
    QSignalSpy ends(&controller, &BenchController::monitorFinished);
    appear(1);
    appear(2);
    QCOMPARE(row(1).state, BenchState::Waiting);
    QCOMPARE(row(2).state, BenchState::Unfit);
    QCOMPARE(row(2).verdict, QStringLiteral("model-mismatch"));
    QCOMPARE(startFrames(monitor(1)), 0); // nothing before it is asked for

    controller.updateAll();
    // The state changes within the updateAll() call itself, before the event loop runs. Other
    // tests rely on this too when they look at a row straight after starting it.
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
    // A single row shows two things: the second "Update all" started nothing, and the unfit unit
    // was never recorded as an update.
    QCOMPARE(history().size(), 1);
}

void TestBenchController::automaticModeStartsEachAsItAppears()
{
    plug(1);
    plug(2);
    BenchController &controller = makeController();
    // Switched on before the plug-in, so that the appearance itself has to start the update.
    controller.setAutoUpdate(true);
    appear(1);
    QCOMPARE(row(1).state, BenchState::Updating);
    // Gone in the middle: the row waits for the update's own end.
    controller.onGone(pathOf(1));
    // Only the controller is told that the unit has gone. The monitor is still on the shim, so the
    // running update can finish, and the row must not be dropped or reset before it does.
    QVERIFY(!row(1).attached);
    QCOMPARE(row(1).state, BenchState::Updating);
    QTRY_VERIFY_WITH_TIMEOUT(ended(1), kTimeoutMs);
    QCOMPARE(row(1).state, BenchState::Done);
    controller.onPolled();
    // 2 Start frames are one update. The poll just before must not have begun another for a unit
    // that is already done.
    QCOMPARE(startFrames(monitor(1)), 2);

    // Another unit: started as it appears, once.
    appear(2);
    QCOMPARE(row(2).state, BenchState::Updating);
    QTRY_COMPARE_WITH_TIMEOUT(row(2).state, BenchState::Done, kTimeoutMs);
    controller.onPolled();
    QCOMPARE(startFrames(monitor(2)), 2);
    QCOMPARE(controller.updatedCount(), 2);
}

void TestBenchController::restartedMonitorIsReadNotFlashed_data()
{
    QTest::addColumn<quint32>("firmwareBack"); // 0: the one it had
    QTest::addColumn<bool>("newPath");
    QTest::addColumn<int>("verification");
    QTest::addColumn<BenchState>("state");
    QTest::addColumn<QString>("after");
    QTest::addColumn<QString>("text");

    // Kept as int so that a mismatch is printed as a number and the column needs no further
    // meta-type.
    const int verified = int(HistoryEntry::Verification::Verified);
    const int notTaken = int(HistoryEntry::Verification::NotTaken);
    // The version is packed one byte per part: 0x020306 reads as 2, 3, 6 and is shown as V2.3.6.
    QTest::newRow("back on the build's version")
        << quint32(0x020306) << false << verified << BenchState::Done << "V2.3.6"
        << "Updated and verified: V2.3.6";
    QTest::newRow("back under another path")
        << quint32(0x020306) << true << verified << BenchState::Done << "V2.3.6"
        << "Updated and verified: V2.3.6";
    // With 0, the restart's firmware is left unset and the monitor comes back with the version it
    // had, V2.3.5. The read then turns an update that had counted as done into a failed one.
    QTest::newRow("back on its old version: failed, not flashed again")
        << quint32(0) << false << notTaken << BenchState::Failed << "V2.3.5"
        << "Not taken: still V2.3.5 after its restart. Retry.";
}

// A restart looks like an unplug and a plug-in; in the automatic mode the monitor that comes back
// is read, not flashed again.
void TestBenchController::restartedMonitorIsReadNotFlashed()
{
    QFETCH(quint32, firmwareBack);
    QFETCH(bool, newPath);
    QFETCH(int, verification);
    QFETCH(BenchState, state);
    QFETCH(QString, after);
    QFETCH(QString, text);

    vmshim::DeviceOptions options;
    const QByteArray backAt = newPath ? QByteArray("vmon:restarted") : pathOf(1);
    if (newPath)
        options.pathsAfterRestart = {backAt.toStdString()};
    plug(1, options);
    // The monitor really leaves the shim for 300 ms after its update and then returns, optionally
    // with new firmware and under another path.
    VirtualMonitor::Restart restart;
    restart.enabled = true;
    restart.goneMs = 300;
    if (firmwareBack != 0)
        restart.firmware = firmwareBack;
    monitor(1).setRestart(restart);
    BenchController &controller = makeController();
    controller.setAutoUpdate(true);
    appear(1);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    // Done but not final: the transfer succeeded and the row is counted as updated, while the read
    // after the restart can still turn it into a failure.
    QVERIFY(row(1).restarting);
    QCOMPARE(controller.updatedCount(), 1);

    // What the poller says while it restarts.
    QTRY_VERIFY_WITH_TIMEOUT(monitor(1).comebacks() == 1, kTimeoutMs);
    // Reported only once the monitor is back on the shim, so that the enumeration below finds it.
    // The controller still hears the two events in their natural order, gone and then appeared.
    controller.onGone(pathOf(1));
    QCOMPARE(BenchTableModel::stateText(row(1)), QStringLiteral("Updated; restarting"));
    const QVector<AttachedMonitor> attached = MonitorDiscovery::enumerate();
    QCOMPARE(attached.size(), 1);
    QCOMPARE(attached.first().path, backAt);
    controller.onAppeared({attached.first(), IdentityProbe::ask(*m_config, backAt)});
    controller.onPolled();

    // Found through the path it came back under; row(1) would look for the old path, which no
    // longer has a row when the path changed.
    const int index = m_controller->model()->rowOf(backAt);
    QVERIFY(index >= 0);
    QCOMPARE(m_controller->model()->rowCount(), 1); // one monitor, one row
    const BenchRow *now = &m_controller->model()->row(index);
    // The comma expression fetches the row again at each attempt, because the reference may no
    // longer be good once the model has changed while events were processed.
    QTRY_VERIFY_WITH_TIMEOUT((now = &m_controller->model()->row(index), !now->restarting),
                             kTimeoutMs);
    QCOMPARE(int(now->verification), verification);
    QCOMPARE(now->state, state);
    QCOMPARE(now->firmwareAfter, after);
    QVERIFY(now->attached);
    QCOMPARE(BenchTableModel::stateText(*now), text);
    QCOMPARE(m_controller->model()
                 ->data(m_controller->model()->index(index, BenchTableModel::FirmwareAfter))
                 .toString(),
             after);
    controller.onPolled();
    QCOMPARE(startFrames(monitor(1)), 2); // flashed once
    // The failed case moves the unit from one count to the other: updated was 1 before the read
    // and is 0 after it, while failed goes from 0 to 1. The unit is not counted twice.
    const bool failed = state == BenchState::Failed;
    QCOMPARE(controller.updatedCount(), failed ? 0 : 1);
    QCOMPARE(controller.failedCount(), failed ? 1 : 0);
    QCOMPARE(controller.canRetry(index), failed);

    // Plugged in again within the window: still read, not flashed.
    controller.onGone(backAt);
    controller.onAppeared({attached.first(), IdentityProbe::ask(*m_config, backAt)});
    controller.onPolled();
    QCOMPARE(m_controller->model()->row(index).state, state);
    QCOMPARE(startFrames(monitor(1)), 2);

    // The read after the restart completes the row of the update it belongs to and adds none of
    // its own. A re-plug within the window adds none either.
    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(int(rows.first().verification), verification);
    QCOMPARE(rows.first().firmwareAfter, after);

    // Only the unit that came back on its old version is offered a retry, and it is flashed only
    // because retry() is called; neither the automatic mode nor the polls above did it.
    if (failed) {
        // The technician's retry flashes it, and reads it again after its next restart.
        monitor(1).setRestart(VirtualMonitor::Restart());
        QVERIFY(controller.retry(index));
        QTRY_COMPARE_WITH_TIMEOUT(m_controller->model()->row(index).state, BenchState::Done,
                                  kTimeoutMs);
        // Two Start frames from the first update and two from the retry.
        QCOMPARE(startFrames(monitor(1)), 4);
    }
}

// With no window, the comeback is a new plug-in like any other: what a re-plug after the window
// gets.
void TestBenchController::afterTheWindowAPlugInIsFlashed()
{
    plug(1);
    // No new firmware is set, so the monitor returns on its old version. With the build's version
    // it would be left alone as current, and the test could not tell a new plug-in from a
    // comeback.
    VirtualMonitor::Restart restart;
    restart.enabled = true;
    restart.goneMs = 100;
    monitor(1).setRestart(restart);
    BenchController &controller = makeController();
    // Has to be set before the update ends, since that is when the row would begin to wait for a
    // restart.
    controller.setRestartWindowMs(0);
    controller.setAutoUpdate(true);
    appear(1);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QVERIFY(!row(1).restarting);
    QTRY_VERIFY_WITH_TIMEOUT(monitor(1).comebacks() == 1, kTimeoutMs);
    controller.onGone(pathOf(1));
    // The second update must not make the monitor disappear again, as nobody would report it.
    monitor(1).setRestart(VirtualMonitor::Restart());
    appear(1);
    QCOMPARE(row(1).state, BenchState::Updating);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QCOMPARE(startFrames(monitor(1)), 4);
}

void TestBenchController::notBackInTime()
{
    plug(1);
    BenchController &controller = makeController();
    // The virtual monitor's restart is not enabled, so it never leaves and this window runs out.
    // It is short to keep the test quick, yet long enough for the checks made right after Done to
    // see the row still waiting.
    controller.setRestartWindowMs(600);
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QVERIFY(row(1).restarting);
    QCOMPARE(BenchTableModel::stateText(row(1)),
             QStringLiteral("Updated; waiting for it to restart"));
    QTRY_VERIFY_WITH_TIMEOUT(!row(1).restarting, kTimeoutMs);
    QCOMPARE(row(1).verification, HistoryEntry::Verification::NotBack);
    // Not having been read again is no failure: the row stays Done and the unit still counts as
    // updated.
    QCOMPARE(row(1).state, BenchState::Done);
    QCOMPARE(BenchTableModel::stateText(row(1)),
             QStringLiteral("Updated; no restart seen, not read again"));
    QCOMPARE(controller.updatedCount(), 1);
}

void TestBenchController::versionPolicy_data()
{
    QTest::addColumn<quint32>("firmware");
    QTest::addColumn<BenchState>("state");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("text");

    // 0x020306 equals the configured V2.3.6. The next row's 0x020400 is V2.4.0, which is higher
    // although its last part is lower, so the parts have to be compared from the left.
    QTest::newRow("already the build's version")
        << quint32(0x020306) << BenchState::Current << "current"
        << "Already V2.3.6";
    QTest::newRow("newer than the build's")
        << quint32(0x020400) << BenchState::Newer << "older-package"
        << "Newer (V2.4.0): not flashed";
}

// The automatic mode and "Update all" leave it alone; the row's override flashes it.
void TestBenchController::versionPolicy()
{
    QFETCH(quint32, firmware);
    QFETCH(BenchState, state);
    QFETCH(QString, verdict);
    QFETCH(QString, text);

    plug(1);
    VirtualMonitor::Identity identity = monitor(1).identity();
    identity.fwVersion = firmware;
    monitor(1).setIdentity(identity);
    BenchController &controller = makeController();
    // The plug-in in automatic mode, "Update all" and a poll are three separate ways to start an
    // update, and each has to respect the version policy.
    controller.setAutoUpdate(true);
    appear(1);
    controller.updateAll();
    controller.onPolled();
    QCOMPARE(row(1).state, state);
    QCOMPARE(row(1).verdict, verdict);
    QCOMPARE(BenchTableModel::stateText(row(1)), text);
    QCOMPARE(startFrames(monitor(1)), 0);
    // Retry and override are separate offers: a unit held back by its version has not failed, so
    // only the override applies.
    QVERIFY(!controller.canRetry(rowOf(1)));
    QVERIFY(controller.canFlashAnyway(rowOf(1)));

    QVERIFY(controller.flashAnyway(rowOf(1)));
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QCOMPARE(startFrames(monitor(1)), 2);
    // The offer ends with the update, although the virtual monitor, which does not restart here,
    // still reports the firmware it had.
    QVERIFY(!controller.canFlashAnyway(rowOf(1)));
    QCOMPARE(row(1).verdict, QStringLiteral("ok"));
}

// A monitor whose firmware changed since it was plugged in: the worker's own comparison decides,
// and the row says so rather than failing.
void TestBenchController::versionPolicyAtTheStart()
{
    plug(1);
    BenchController &controller = makeController();
    appear(1);
    QCOMPARE(row(1).state, BenchState::Waiting);
    // Changed after appear(), so the row still holds the old version and reads Waiting. The
    // difference can come to light only when the update asks the monitor again.
    VirtualMonitor::Identity identity = monitor(1).identity();
    identity.fwVersion = 0x020306;
    monitor(1).setIdentity(identity);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Current, kTimeoutMs);
    QCOMPARE(row(1).verdict, QStringLiteral("current"));
    QCOMPARE(controller.failedCount(), 0);
    QCOMPARE(controller.updatedCount(), 0);
    QCOMPARE(startFrames(monitor(1)), 0);
    // The attempt is recorded even though no package was begun, with an outcome of its own that is
    // neither success nor failure.
    QCOMPARE(history().first().outcome, HistoryEntry::Outcome::Current);
}

void TestBenchController::retry_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<BenchState>("first");
    QTest::addColumn<bool>("retryable");

    // A retry is offered where the obstacle may pass: a refused frame, a denied open, another
    // holder. A finished update and a wrong model offer none, and retry() must return false for
    // them.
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
    // Stands in for a second updater. The controller's own lock attempt has to fail while this
    // object holds the path, even within one process.
    auto otherUpdater = std::make_unique<MonitorLock>();
    if (trouble == Trouble::Denied)
        options.openErrno = EACCES;
    plug(1, options);
    if (trouble == Trouble::RefusedFrame)
        monitor(1).setFault(6, VirtualMonitor::Fault::Refuse);
    if (trouble == Trouble::HeldElsewhere)
        QVERIFY(otherUpdater->acquire(pathOf(1)));
    // After plug(), which would otherwise put the fitting model back.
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
    // An index past the last row is answered with false, so a caller need not test the range
    // first.
    QVERIFY(!controller.canRetry(rowOf(1) + 1)); // no such row

    // The trouble is gone; a retry goes through exactly where one is offered.
    monitor(1).clearFaults();
    // Each possible obstacle is lifted, whichever was set, so the outcome below depends only on
    // whether a retry is offered.
    vmshim::setOpenErrno(&monitor(1), 0);
    otherUpdater.reset();
    // Taken as a base because the untroubled case has already counted one update, while the others
    // stand at 0.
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

// Three sources in rising order of precedence: the settings file and environment, the command
// line's options, and what is typed in the window. The last two columns are the values expected
// for the second update.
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

    // This path is where the settings are looked up, because initTestCase() points XDG_CONFIG_HOME
    // at the "config" folder. The file has to exist before the controller is made.
    const QString folder = m_dir.filePath(QStringLiteral("config/vantor-updater"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[history]\nstation=desk-7\n");
    file.close();
    qputenv("VANTOR_OPERATOR", "op-42");

    plug(1);
    BenchController &controller = makeController(optionStation, optionOperator);
    // Plugged in again below as a monitor to update again, not one back from its restart.
    controller.setRestartWindowMs(0);
    // The configured value is the option if there is one, and otherwise the file's station. With
    // "line-2" given, desk-7 is not used.
    QCOMPARE(controller.configuredStation(), optionStation.isEmpty() ? "desk-7" : optionStation);
    QCOMPARE(controller.configuredOperatorId(),
             optionOperator.isEmpty() ? "op-42" : optionOperator);
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    // What is typed now counts for the updates started afterwards only.
    controller.setStation(typedStation);
    controller.setOperatorId(typedOperator);
    // In the rows where nothing is typed, the empty strings just set leave the configured values
    // in force.
    QCOMPARE(controller.station(), station);
    QCOMPARE(controller.operatorId(), operatorId);
    updateAgain(1);

    const QList<HistoryEntry> rows = history(); // newest first
    QCOMPARE(rows.size(), 2);
    // The second update carries the typed names, while the first, checked below, keeps the
    // configured ones: typing must not rewrite a row that is already recorded.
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

// A station whose settings ask for an operator sends nothing before one is named; auto mode goes
// on once a name is typed.
void TestBenchController::operatorRequiredBeforeTheFirstUpdate()
{
    // The settings require an operator and name none, and the environment variable is cleared
    // around every test, so the controller begins without one.
    const QString folder = m_dir.filePath(QStringLiteral("config/vantor-updater"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[history]\nrequire-operator=true\n");
    file.close();

    plug(1);
    BenchController &controller = makeController();
    QSignalSpy needed(&controller, &BenchController::operatorNeeded);
    controller.setAutoUpdate(true);
    appear(1);
    // The request for a name comes from the attempt to start. The plug-in in automatic mode makes
    // one, and "Update all" then makes a second.
    QCOMPARE(needed.count(), 1);
    controller.updateAll();
    QCOMPARE(needed.count(), 2);
    QCOMPARE(row(1).state, BenchState::Waiting);
    // A refused start leaves no trace in the record, since no update took place.
    QVERIFY(history().isEmpty());

    controller.setOperatorId(QStringLiteral("op-5"));
    // Takes up the units that automatic mode had to leave waiting, without their being plugged in
    // again.
    controller.startAutoPending();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).operatorId, QStringLiteral("op-5"));
}

// The end of the bench in the middle of two updates: both are stopped after the frame on the wire
// and awaited, their rows end, their locks are let go, and nothing of theirs is left running.
void TestBenchController::shutDownStopsRunningUpdatesAndWaits()
{
    plug(1);
    plug(2);
    // Without the slower reports, the short packages could be through before shutDown() is called,
    // and nothing would be left to stop.
    monitor(1).setReportIntervalUs(kSlowReportIntervalUs);
    monitor(2).setReportIntervalUs(kSlowReportIntervalUs);
    BenchController &controller = makeController();
    appear(1);
    appear(2);
    controller.updateAll();
    // Waits until both rows show a package being handled, so that shutDown() meets updates under
    // way and not sessions that are still starting.
    QTRY_VERIFY_WITH_TIMEOUT(row(1).binType >= 0 && row(2).binType >= 0, kTimeoutMs);
    QVERIFY(controller.isUpdating());

    controller.shutDown();
    // No event loop runs between shutDown() and these checks. They hold only if the call itself
    // waited for the sessions to end and removed them.
    QVERIFY(!controller.isUpdating());
    QVERIFY(controller.findChildren<UpdateSession *>().isEmpty());
    for (int k = 1; k <= 2; ++k) {
        QVERIFY2(ended(k), qPrintable(BenchTableModel::stateText(row(k))));
        // An update may reach its end before the stop does, so Done is accepted as well. A unit
        // that did fail must give the stop as its reason.
        if (row(k).state == BenchState::Failed)
            QCOMPARE(row(k).code, int(ResultStopped));
        // Each opened handle was closed again, so no update is left holding the device.
        QCOMPARE(monitor(k).openCount(), monitor(k).closeCount());
        QVERIFY(monitor(k).violations().empty());
        // Taking the lock succeeds only if the update has let it go. This one is released at the
        // end of the loop's pass.
        MonitorLock lock;
        QVERIFY2(lock.acquire(pathOf(k)), qPrintable(lock.error()));
    }
    // Written before shutDown() returned: read without waiting for the writer.
    QList<HistoryEntry> rows;
    // A separate reader on the same file, so the controller's own flush cannot hide a row that was
    // still queued when shutDown() returned.
    QVERIFY(UpdateHistory(m_historyPath).read(&rows));
    QCOMPARE(rows.size(), 2);
    for (const HistoryEntry &entry : rows) {
        QVERIFY2(entry.outcome == HistoryEntry::Outcome::Stopped ||
                     entry.outcome == HistoryEntry::Outcome::Ok,
                 qPrintable(HistoryEntry::outcomeName(entry.outcome)));
    }
    controller.shutDown(); // once is enough
    // After the shutdown, the controller accepts no new work, even for a row that ended as
    // stopped.
    controller.updateAll();
    QVERIFY(!controller.isUpdating());
}

// Without the automatic mode, a monitor another updater held says so only while it holds it.
void TestBenchController::inUseTurnsBackToWaiting()
{
    plug(1);
    auto otherUpdater = std::make_unique<MonitorLock>();
    QVERIFY(otherUpdater->acquire(pathOf(1)));
    BenchController &controller = makeController();
    appear(1);
    QCOMPARE(row(1).state, BenchState::InUse);
    QCOMPARE(row(1).verdict, QStringLiteral("in-use"));
    // A poll while the lock is still held must not change the row. The state goes back on the
    // first poll after the release, not at the release itself.
    controller.onPolled();
    QCOMPARE(row(1).state, BenchState::InUse);
    otherUpdater.reset();
    controller.onPolled();
    QCOMPARE(row(1).state, BenchState::Waiting);
    QVERIFY(row(1).verdict != QLatin1String("in-use"));
    QCOMPARE(startFrames(monitor(1)), 0); // nothing started without being asked
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
}

// A plug-in and a failure are announced with the row to show; the failure says where it stopped.
void TestBenchController::failuresCallForAttention()
{
    plug(1);
    plug(2);
    // Set on the second monitor only, so one unit succeeds and one fails in the same run.
    monitor(2).setFault(6, VirtualMonitor::Fault::Refuse);
    BenchController &controller = makeController();
    QSignalSpy attention(&controller, &BenchController::attention);
    appear(1);
    appear(2);
    QCOMPARE(attention.count(), 2);
    // The signal carries the row to show and the text. Signal 0 belongs to the first unit and
    // signal 1 to the second.
    QCOMPARE(attention.at(1).at(0).toInt(), rowOf(2));
    QCOMPARE(attention.at(1).at(1).toString(), QStringLiteral("Plugged in: VM2612161002"));
    QVERIFY(controller.buildText().startsWith(QLatin1String("This build installs V2.3.6 on ")));
    controller.updateAll();
    QTRY_VERIFY_WITH_TIMEOUT(ended(1) && ended(2), kTimeoutMs);
    QCOMPARE(row(2).state, BenchState::Failed);
    // Package 0 is the one the text below calls "application". The frame number is taken from the
    // row and not fixed here, so the message and the row have to agree.
    QCOMPARE(row(2).failedPackage, 0);
    QVERIFY(row(2).failedFrame >= 0);
    QVERIFY(!row(2).reason.isEmpty());
    // Two plug-ins and one failure make three; the unit that succeeded adds nothing.
    QCOMPARE(attention.count(), 3);
    QCOMPARE(attention.at(2).at(0).toInt(), rowOf(2));
    QCOMPARE(attention.at(2).at(1).toString(),
             QStringLiteral("VM2612161002: Refused at application frame %1. Retry.")
                 .arg(row(2).failedFrame));
    // Retry all failed starts exactly the failed one.
    QCOMPARE(controller.retryAllFailed(), 1);
    // The fault is not cleared in this test, so the step relies on its having struck once and
    // being used up.
    QTRY_COMPARE_WITH_TIMEOUT(row(2).state, BenchState::Done, kTimeoutMs);
    // Still the 2 Start frames of its only update: retrying the failed units must leave a finished
    // one alone.
    QCOMPARE(startFrames(monitor(1)), 2);
}

void TestBenchController::scanDecidesWhatIsSent_data()
{
    QTest::addColumn<bool>("automatic");
    QTest::addColumn<QString>("label");
    QTest::addColumn<bool>("matches");
    const QString serial = QStringLiteral("VM2612161001");
    QTest::newRow("the unit's label, automatic mode: updated") << true << serial << true;
    QTest::newRow("the unit's label, by hand: waits for Update all") << false << serial << true;
    QTest::newRow("blanks around it, as some scanners send") << true << " " + serial + "\t" << true;
    QTest::newRow("another unit's label: red, nothing sent") << true << "VM2612169999" << false;
    // The serial has 12 characters, so left(11) gives VM261216100. A label that is only the
    // beginning of the serial must not pass.
    QTest::newRow("one character short") << false << serial.left(11) << false;
    // The comparison respects case; only blanks at the ends are forgiven.
    QTest::newRow("another case") << true << serial.toLower() << false;
}

// A unit waits for its label: nothing of an update goes to it before the one scanned is its USB
// serial, whichever way it would be started; a wrong label is a red row and a row of its own in
// the record, and the right one lets it go.
void TestBenchController::scanDecidesWhatIsSent()
{
    QFETCH(bool, automatic);
    QFETCH(QString, label);
    QFETCH(bool, matches);
    plug(1);
    BenchController &controller = makeController();
    controller.setAutoUpdate(automatic);
    // Required before the plug-in, so that the row is held back from the moment it appears, in
    // automatic mode too.
    controller.setScanRequired(true);
    QSignalSpy awaited(&controller, &BenchController::scanAwaited);
    appear(1);
    QCOMPARE(awaited.count(), 1);
    QVERIFY(row(1).awaitingScan);
    QVERIFY(controller.waitsForScan());
    QCOMPARE(row(1).state, BenchState::Waiting);
    QCOMPARE(BenchTableModel::stateText(row(1)),
             QStringLiteral("Waiting for its label to be scanned"));
    // Neither the automatic mode, nor "Update all", nor a retry starts it meanwhile.
    controller.updateAll();
    QVERIFY(!controller.retry(rowOf(1)));
    QCOMPARE(row(1).state, BenchState::Waiting);
    // Only the poller's identity question has reached it.
    const int asked = int(monitor(1).requests().size());
    QCOMPARE(startFrames(monitor(1)), 0);

    // Given a value that is no row, so the check below shows that scan() filled it in.
    int at = -1;
    const BenchController::ScanResult result = controller.scan(label, &at);
    QCOMPARE(at, rowOf(1));
    if (!matches) {
        QCOMPARE(result, BenchController::ScanResult::Mismatched);
        QCOMPARE(row(1).state, BenchState::Failed);
        QCOMPARE(row(1).code, int(ResultSerialMismatch));
        QCOMPARE(BenchTableModel::stateText(row(1)),
                 QStringLiteral("Label %1 but the unit says VM2612161001").arg(label.trimmed()));
        // Compares all requests, not just Start frames: a wrong label must not cause so much as
        // another question to the unit.
        QCOMPARE(int(monitor(1).requests().size()), asked);
        QCOMPARE(controller.failedCount(), 1);
        const QList<HistoryEntry> rows = history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).outcome, HistoryEntry::Outcome::Failed);
        // Written as a number and not by its enum name, so that a change to the code stored in the
        // history would be noticed here.
        QCOMPARE(rows.at(0).code, 12);
        QCOMPARE(rows.at(0).serial, QStringLiteral("VM2612161001"));
        QVERIFY2(rows.at(0).reason.contains(label.trimmed()), qPrintable(rows.at(0).reason));
        // Red, it still waits for the right label: no retry lets it go meanwhile.
        QVERIFY(row(1).awaitingScan);
        QVERIFY(!controller.canRetry(rowOf(1)));
        controller.updateAll();
        QCOMPARE(int(monitor(1).requests().size()), asked);
        // The right label clears the failure without a retry and without plugging the unit in
        // again.
        QCOMPARE(controller.scan(QStringLiteral("VM2612161001")),
                 BenchController::ScanResult::Matched);
    } else {
        QCOMPARE(result, BenchController::ScanResult::Matched);
    }
    QVERIFY(!row(1).awaitingScan);
    QVERIFY(!controller.waitsForScan());
    // By hand, the matching label only lifts the bar and the update still has to be asked for. In
    // automatic mode the scan itself has already started it, as the next state check shows without
    // any waiting.
    if (!automatic) {
        QCOMPARE(row(1).state, BenchState::Waiting);
        QCOMPARE(startFrames(monitor(1)), 0);
        controller.updateAll();
    }
    QCOMPARE(row(1).state, BenchState::Updating);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QCOMPARE(startFrames(monitor(1)), 2);
    const QList<HistoryEntry> rows = history();
    // A wrong label keeps its own row beside the update's, so such a case ends with two rows, the
    // successful one first.
    QCOMPARE(rows.size(), matches ? 1 : 2);
    QCOMPARE(rows.at(0).outcome, HistoryEntry::Outcome::Ok);
}

// Of two units waiting, a label goes to the one whose serial it is; one that is nobody's is
// charged to the unit plugged in last.
void TestBenchController::scanGoesToTheUnitItNames()
{
    plug(1);
    plug(2);
    BenchController &controller = makeController();
    controller.setScanRequired(true);
    appear(1);
    appear(2);
    int at = -1;
    QCOMPARE(controller.scan(QStringLiteral("VM2612161001"), &at),
             BenchController::ScanResult::Matched);
    QCOMPARE(at, rowOf(1));
    QVERIFY(!row(1).awaitingScan);
    QVERIFY(row(2).awaitingScan);
    // The same label again: unit 1 is no longer waiting, so the label names none of the units
    // still waiting, and unit 2 takes the mismatch. Unit 1 keeps its state.
    QCOMPARE(controller.scan(QStringLiteral("VM2612161001"), &at),
             BenchController::ScanResult::Mismatched);
    QCOMPARE(at, rowOf(2));
    QCOMPARE(row(2).state, BenchState::Failed);
    QCOMPARE(row(1).state, BenchState::Waiting);
    QCOMPARE(controller.scan(QStringLiteral("VM2612161002"), &at),
             BenchController::ScanResult::Matched);
    QCOMPARE(at, rowOf(2));
    QCOMPARE(controller.scan(QStringLiteral("VM2612161002"), &at),
             BenchController::ScanResult::NothingWaiting);
    // The index is reset when no unit is waiting; it held unit 2's row from the scan before.
    QCOMPARE(at, -1);
    // Without the automatic mode, matching labels alone start nothing.
    QCOMPARE(startFrames(monitor(1)) + startFrames(monitor(2)), 0);
}

void TestBenchController::workOrderInEachRow()
{
    plug(1);
    BenchController &controller = makeController();
    // Lets updateAgain() bring the unit back as a new plug-in instead of a return from its
    // restart.
    controller.setRestartWindowMs(0);
    controller.setWorkOrder(QStringLiteral("  WO-118  "));
    // Blanks around the number are dropped when it is set, so neither the getter nor the record
    // contains them.
    QCOMPARE(controller.workOrder(), QStringLiteral("WO-118"));
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    // Emptied: the next rows name none.
    controller.setWorkOrder(QString());
    updateAgain(1);
    const QList<HistoryEntry> rows = history(); // newest first
    QCOMPARE(rows.size(), 2);
    // The first update keeps the number that was set when it ran, although the field was emptied
    // before the second.
    QCOMPARE(rows.at(1).workOrder, QStringLiteral("WO-118"));
    QCOMPARE(rows.at(0).workOrder, QString());
}

void TestBenchController::pace_data()
{
    QTest::addColumn<QVector<qint64>>("ends"); // minutes after the window opened
    QTest::addColumn<qint64>("now");           // minutes
    QTest::addColumn<int>("lastHour");
    QTest::addColumn<double>("perHour"); // < 0: too early to say
    // At minute 0 no time has passed to divide by, so the rate has to be reported as unknown.
    QTest::newRow("nothing yet") << QVector<qint64>{} << qint64(0) << 0 << -1.0;
    QTest::newRow("two in the first minutes: too early for a rate")
        << QVector<qint64>{1, 2} << qint64(4) << 2 << -1.0;
    // The constructor with parentheses makes 30 ends, all at minute 15. 30 units in 30 minutes are
    // 60 an hour.
    QTest::newRow("thirty in half an hour") << QVector<qint64>(30, 15) << qint64(30) << 30 << 60.0;
    // At minute 100 the last hour begins at 40, which leaves 70, 80 and 90. The rate uses all five
    // ends: 5 in 100 minutes are 3 an hour.
    QTest::newRow("the last hour leaves out what came before it")
        << QVector<qint64>{10, 20, 70, 80, 90} << qint64(100) << 3 << 3.0;
    // 40 lies exactly 60 minutes before 100 and is left out, so the hour is open at its old end.
    // The rate still counts both: 2 in 100 minutes are 1.2 an hour.
    QTest::newRow("exactly an hour ago is out of the last hour")
        << QVector<qint64>{40, 100} << qint64(100) << 1 << 1.2;
    // Four ends in 120 minutes are 2 an hour, though none of them lies in the last 60 minutes.
    QTest::newRow("an idle hour: none in it, the rate since opening falls")
        << QVector<qint64>{5, 6, 7, 8} << qint64(120) << 0 << 2.0;
}

// Plain arithmetic on BenchPace: the times are passed in, so the test needs no clock, controller
// or monitor.
void TestBenchController::pace()
{
    QFETCH(QVector<qint64>, ends);
    QFETCH(qint64, now);
    QFETCH(int, lastHour);
    QFETCH(double, perHour);
    constexpr qint64 kMinuteMs = 60 * 1000;
    BenchPace pace;
    for (const qint64 end : ends)
        pace.finished(end * kMinuteMs);
    QCOMPARE(pace.total(), ends.size());
    QCOMPARE(pace.lastHour(now * kMinuteMs), lastHour);
    const double rate = pace.perHourSinceOpened(now * kMinuteMs);
    // Any negative rate means that it is too early to say; just the sign counts. Other rates are
    // compared with a small tolerance, since a value such as 1.2 has no exact binary form.
    if (perHour < 0)
        QVERIFY(rate < 0);
    else
        QVERIFY2(qAbs(rate - perHour) < 1e-9, qPrintable(QString::number(rate)));
}

// A place is idle unless an update runs on it; one whose unit was taken off is idle too.
void TestBenchController::idlePlaces()
{
    plug(1);
    plug(2);
    // Only the second unit is slowed, so the first finishes while the second is still running, and
    // the count of exactly one idle place can be observed.
    monitor(2).setReportIntervalUs(kSlowReportIntervalUs);
    BenchController &controller = makeController();
    controller.setRestartWindowMs(0);
    appear(1);
    appear(2);
    QCOMPARE(controller.places(), 2);
    QCOMPARE(controller.idlePlaces(), 2);
    controller.updateAll();
    QCOMPARE(controller.idlePlaces(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    QCOMPARE(controller.idlePlaces(), 1);
    QCOMPARE(controller.pace().total(), 1);
    QTRY_COMPARE_WITH_TIMEOUT(row(2).state, BenchState::Done, kTimeoutMs);
    QCOMPARE(controller.idlePlaces(), 2);
    QCOMPARE(controller.pace().total(), 2);
    // Uses the controller's own elapsed time, the scale on which its finished updates were
    // entered.
    QCOMPARE(controller.pace().lastHour(controller.elapsedMs()), 2);
    vmshim::remove(&monitor(1));
    controller.onGone(pathOf(1));
    QCOMPARE(controller.idlePlaces(), 2);
}

// With a records folder, each unit whose update has ended gets its one service record there once
// its row is final: the failed one at once, the verified one after the read after its restart.
void TestBenchController::recordsFolderHasOnePerFinishedUnit()
{
    // The text of the PDFs is read back with this tool, so without it the contents cannot be
    // verified.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        UPDATER_SKIP_UNLESS_REQUIRED(
            "pdftotext is needed (poppler-utils: scripts/install-deps.sh)");
    // The setting names the folder unless --records does.
    const QString records = m_dir.filePath(QStringLiteral("records"));
    QVERIFY(QDir().mkpath(records));
    const QString folder = m_dir.filePath(QStringLiteral("config/vantor-updater"));
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("[bench]\nrecords=" + QFile::encodeName(records) + "\n");
    file.close();
    QCOMPARE(StationSettings::recordsFolder(QString()), records);
    // A folder given on the command line wins over the setting and is returned as it stands,
    // whether or not it exists.
    QCOMPARE(StationSettings::recordsFolder(QStringLiteral("/elsewhere")),
             QStringLiteral("/elsewhere"));

    plug(1);
    plug(2);
    VirtualMonitor::Restart restart;
    restart.enabled = true;
    restart.goneMs = 100;
    restart.firmware = 0x020306; // back on the build's version
    // The two units take the two paths to a final row: this one is verified after its restart, the
    // other fails on a refused frame.
    monitor(1).setRestart(restart);
    monitor(2).setFault(6, VirtualMonitor::Fault::Refuse);
    BenchController &controller = makeController(QStringLiteral("bench-3"), QStringLiteral("op-3"));
    controller.setRecordsFolder(StationSettings::recordsFolder(QString()));
    QSignalSpy notices(&controller, &BenchController::recordNotice);
    appear(1);
    appear(2);
    // A unit that has just been plugged in has no finished update and so nothing to make a record
    // of.
    QVERIFY(!controller.hasServiceRecord(rowOf(1)));
    controller.updateAll();
    QTRY_VERIFY_WITH_TIMEOUT(ended(1) && ended(2), kTimeoutMs);
    QCOMPARE(row(2).state, BenchState::Failed);
    // Unit 1 waits for its restart; its record comes once the read is in its row.
    QTRY_VERIFY_WITH_TIMEOUT(monitor(1).comebacks() == 1, kTimeoutMs);
    // The shim has already brought the unit back; reporting it gone and then present makes the
    // controller read its new firmware.
    controller.onGone(pathOf(1));
    appear(1);
    QTRY_VERIFY_WITH_TIMEOUT(!row(1).restarting, kTimeoutMs);
    QCOMPARE(row(1).verification, HistoryEntry::Verification::Verified);

    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 2);
    QStringList expected;
    for (const HistoryEntry &each : rows)
        expected << QStringLiteral("service-record_%1_%2.pdf").arg(each.serial, each.uid);
    // The history lists the newest row first, while the folder is listed by name, so the expected
    // names are sorted to match.
    expected.sort();
    // Compares the full listing, so a missing record, a second one for the same unit and any stray
    // file all fail. It is retried because the files may appear shortly after the rows are final.
    QTRY_COMPARE_WITH_TIMEOUT(QDir(records).entryList(QDir::Files, QDir::Name), expected,
                              kTimeoutMs);
    QVERIFY2(notices.isEmpty(), qPrintable(notices.value(0).value(0).toString()));
    for (const HistoryEntry &each : rows) {
        // The last digit of the serial tells the unit: VM2612161001 is 1 and VM2612161002 is 2.
        QVERIFY(controller.hasServiceRecord(rowOf(each.serial.endsWith(QLatin1Char('1')) ? 1 : 2)));
        const QString pdf = QDir(records).filePath(
            QStringLiteral("service-record_%1_%2.pdf").arg(each.serial, each.uid));
        QProcess text;
        // The layout option keeps a label and its value on one line, which the patterns below rely
        // on; the final dash sends the text to standard output.
        text.start(QStringLiteral("pdftotext"),
                   {QStringLiteral("-layout"), pdf, QStringLiteral("-")});
        QVERIFY(text.waitForFinished(kTimeoutMs));
        const QString page = QString::fromUtf8(text.readAllStandardOutput());
        QVERIFY2(
            page.contains(QRegularExpression(QStringLiteral("Serial number\\s+") + each.serial)),
            qPrintable(page));
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("Station\\s+bench-3"))),
                 qPrintable(page));
        // Ties the printed record to one particular row of the history, not just to the unit.
        QVERIFY2(page.contains(QRegularExpression(QStringLiteral("Row hash\\s+") + each.rowHash)),
                 qPrintable(page));
        const bool ok = each.outcome == HistoryEntry::Outcome::Ok;
        QVERIFY2(
            page.contains(ok ? QStringLiteral("Verified: after its restart the unit runs V2.3.6")
                             : QStringLiteral("Failed: ")),
            qPrintable(page));
    }

    // One saved by hand from the row's action.
    const QString saved = m_dir.filePath(QStringLiteral("by-hand.pdf"));
    // Saving by hand goes to any path the caller names, outside the records folder, and works for
    // the failed unit as well.
    QVERIFY(!controller.saveServiceRecord(rowOf(2), saved).failed());
    QVERIFY(QFileInfo(saved).size() > 0);
}

// A folder the records cannot go to: the bench says so, and the updates are as they were.
void TestBenchController::recordsFolderThatCannotTakeThem()
{
    plug(1);
    BenchController &controller = makeController();
    // With no restart to wait for, the row is final when the update ends, and the attempt to write
    // the record follows directly.
    controller.setRestartWindowMs(0);
    // An ordinary file in the folder's place makes writing fail for every user. Removed
    // permissions would not stop a test run as root.
    const QString notAFolder = m_dir.filePath(QStringLiteral("a-file"));
    QFile file(notAFolder);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();
    controller.setRecordsFolder(notAFolder);
    QSignalSpy notices(&controller, &BenchController::recordNotice);
    appear(1);
    controller.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(row(1).state, BenchState::Done, kTimeoutMs);
    // Waited for separately, because the notice may come after the row is already Done.
    QTRY_COMPARE_WITH_TIMEOUT(notices.count(), 1, kTimeoutMs);
    QVERIFY2(notices.at(0).at(0).toString().startsWith(
                 QStringLiteral("The service record of VM2612161001 cannot be written to ")),
             qPrintable(notices.at(0).at(0).toString()));
    // The missing record does not count against the unit: its update remains a success.
    QCOMPARE(controller.updatedCount(), 1);
}

// Supplies main() with an application object, which the signals, timers and QTRY waits need. The
// moc output is included below because the Q_OBJECT class is defined in this source file and not
// in a header.
QTEST_MAIN(TestBenchController)
#include "tst_benchcontroller.moc"
