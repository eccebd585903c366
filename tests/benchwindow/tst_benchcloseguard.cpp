/*
 * Drives a real bench window against virtual monitors and checks what closing it, or a termination
 * signal, does to updates that are running, failed or not yet started. Each test plugs in
 * monitors, builds the window with makeWindow(), waits until the table lists them and then starts
 * updates. Pausing the bus holds an update in the Updating state, so the close or the signal
 * surely lands in the middle of it; resuming the bus lets the test see how it ends. BoxAnswerer
 * replies to the message boxes and keeps them for inspection, and cleanup() takes everything down
 * between data rows.
 */
#include "benchwindow/benchcloseguard.h"
#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchoptions.h"
#include "benchwindow/benchtablemodel.h"
#include "benchwindow/benchwindow.h"
#include "config/config.h"
#include "session/recordkeeper.h"
#include "session/windowshutdown.h"
#include "update/exitcode.h"
#include "update/packageset.h"

#include "fixtures.h"
#include "hidshim.h"
#include "virtualmonitor.h"
#include "windowrig.h"

#include <QSettings>
#include <QSignalSpy>
#include <QStatusBar>
#include <QTableView>
#include <QTemporaryDir>
#include <QtTest>

#include <array>
#include <memory>

namespace {

// An upper limit only: the QTRY macros go on as soon as their condition holds, so the full time is
// spent just on a failure.
constexpr int kTimeoutMs = 20000;
constexpr int kPollMs = 40;
// The two payloads differ in size, so packages delivered in each other's place could not pass the
// byte comparison in signalMidUpdate().
constexpr int kAppPayload = 3000;
constexpr int kLangPayload = 1500;

// Counts the packages begun on a monitor; 0 shows that no transfer was ever started there,
// whatever state the table displays.
int startFrames(const VirtualMonitor &monitor)
{
    int count = 0;
    for (const VirtualMonitor::Request &request : monitor.requests())
        count += request.kind == VirtualMonitor::RequestKind::Start ? 1 : 0;
    return count;
}

QByteArray bytes(const std::vector<unsigned char> &received)
{
    return QByteArray(reinterpret_cast<const char *>(received.data()), int(received.size()));
}

} // namespace

// When the bench window closes: its boxes while monitors are updated or left unfinished, and its
// end on SIGTERM, SIGHUP and SIGINT. Monitors through the hidapi shim; a paused bus keeps an
// update on the wire for as long as a test needs.
class TestBenchCloseGuard : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void closeWhileUpdating_data();
    void closeWhileUpdating();
    void closeWithUnfinished_data();
    void closeWithUnfinished();
    void signalMidUpdate_data();
    void signalMidUpdate();

private:
    BenchWindow &makeWindow(bool autoUpdate);
    // Numbered from 1, like the paths: monitor(1) is element 0. A number outside 1 to 3 makes at()
    // throw.
    VirtualMonitor &monitor(int k) { return m_monitors.at(std::size_t(k - 1)); }
    void plug(int k);
    // A path the table does not list also reads as Waiting, so a check for Waiting proves
    // something only after the test has waited for rowOf() to find the path.
    BenchState state(const char *path) const
    {
        const int row = m_model->rowOf(path);
        return row < 0 ? BenchState::Waiting : m_model->row(row).state;
    }
    // Monitors 1 and 2 only: a monitor plugged in later must answer to be listed.
    void setBusPaused(bool paused)
    {
        monitor(1).setBusPaused(paused);
        monitor(2).setBusPaused(paused);
    }

    QTemporaryDir m_dir;
    fixtures::Files m_files;
    QByteArray m_app = fixtures::package(kAppPayload, 57, fixtures::kAppMarker);
    QByteArray m_lang = fixtures::package(kLangPayload);
    std::array<VirtualMonitor, 3> m_monitors;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<PackageSet> m_packages;
    std::unique_ptr<RecordKeeper> m_keeper;
    std::unique_ptr<BenchWindow> m_window;
    BenchTableModel *m_model = nullptr;
};

void TestBenchCloseGuard::initTestCase()
{
    // Settings, records and policies of the account that runs the tests must neither influence
    // them nor be changed by them, so the paths lead into the temporary directory.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("config"))));
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("system"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    // The window's own settings (QSettings(organisation, file): the native format) as well.
    // Set after the environment: Qt reads XDG_CONFIG_HOME once, on the first path it is asked.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, m_dir.path());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Values inherited from the shell would make the result depend on the machine.
    qunsetenv("VANTOR_OPERATOR");
    qunsetenv("VANTOR_HISTORY_SERVER");
}

void TestBenchCloseGuard::init()
{
    vmshim::attachAll({});
    vmshim::resetCounters();
    for (VirtualMonitor &each : m_monitors)
        each.reset();
}

// Runs after a failed test too. The window goes first because it holds pointers to the keeper, the
// packages and the configuration; m_model points into the window and is cleared before it.
void TestBenchCloseGuard::cleanup()
{
    for (VirtualMonitor &each : m_monitors)
        each.setBusPaused(false); // a failed test must not hold up the next
    m_model = nullptr;
    m_window.reset();
    m_keeper.reset();
    m_packages.reset();
    m_config.reset();
    vmshim::attach(nullptr);
}

// Gives monitor k a serial ending in k and the path "vmon:k", the key that state() and rowOf()
// look it up by. The serials must differ, or the monitors could not be told apart by them.
void TestBenchCloseGuard::plug(int k)
{
    VirtualMonitor::Identity identity;
    identity.serial = QStringLiteral("VM261216000%1").arg(k).toStdString();
    monitor(k).setIdentity(identity);
    vmshim::DeviceOptions named;
    named.path = "vmon:" + std::to_string(k);
    vmshim::add(&monitor(k), named);
}

BenchWindow &TestBenchCloseGuard::makeWindow(bool autoUpdate)
{
    m_config = std::make_unique<Config>(
        m_files.config("updateapp=true\r\nupdatelang=true\r\nversion=V2.3.6\r\nlanguage=JP\r\n"
                       "guideimage=banner-1.png\r\nhwtype=0x1200"),
        nullptr);
    const QString app = m_files.write(QStringLiteral("app.bin"), m_app);
    const QString lang = m_files.write(QStringLiteral("lang.bin"), m_lang);
    m_packages = std::make_unique<PackageSet>(*m_config, app, lang);
    RecordKeeper::Options record;
    record.historyPath =
        m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    // The rows of a data-driven test share one function name and so one file; without the removal,
    // a row would start with the records of the row before.
    QFile::remove(record.historyPath);
    m_keeper = std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceBenchWindow), record);
    BenchOptions options;
    options.autoUpdate = autoUpdate;
    options.station = QStringLiteral("bench-3");
    options.pollIntervalMs = kPollMs;
    // The window gets a function returning this raw pointer and does not own the set, so
    // m_packages must stay alive as long as the window.
    PackageSet *packages = m_packages.get();
    m_window = std::make_unique<BenchWindow>(
        *m_config, [packages] { return packages; }, options, m_keeper.get());
    m_model = qobject_cast<BenchTableModel *>(
        namedChild<QTableView>(m_window.get(), "monitorTable")->model());
    // The cast gives null if the view shows another model, such as a proxy. QVERIFY cannot be used
    // here, because it returns without a value and this function returns a reference.
    if (!m_model)
        qFatal("the table has no bench model");
    m_window->show();
    return *m_window;
}

void TestBenchCloseGuard::closeWhileUpdating_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("keep open: the next monitor is updated, the window stays")
        << BenchCloseGuard::kKeepOpenName << false;
    QTest::newRow("close when finished: nothing else starts, the window closes after")
        << BenchCloseGuard::kCloseWhenFinishedName << true;
}

// Monitor 1 is held in mid-update while the window is asked to close twice, and monitor 2 arrives
// in between. With the automatic mode on, monitor 2 would normally start by itself, so its staying
// at Waiting shows that the choice to close holds new updates back.
void TestBenchCloseGuard::closeWhileUpdating()
{
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    plug(1);
    BenchWindow &window = makeWindow(false);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->rowOf("vmon:1") >= 0, kTimeoutMs);
    monitor(1).setBusPaused(true);
    window.updateAll();
    QCOMPARE(state("vmon:1"), BenchState::Updating);
    window.controller()->setAutoUpdate(true);

    // Must exist before close(), because the box opens and is answered within that call.
    BoxAnswerer answerer(answer);
    QVERIFY(!window.close());
    QCOMPARE(answerer.boxes().size(), 1);
    const Box &box = answerer.boxes().at(0);
    QCOMPARE(box.objectName, QLatin1String(BenchCloseGuard::kRunningBoxName));
    QVERIFY(box.title != QLatin1String("Error"));
    QVERIFY2(box.text.contains(QLatin1String("without complete firmware")), qPrintable(box.text));
    QVERIFY(window.isVisible());
    if (closes)
        QVERIFY2(window.statusBar()->currentMessage().contains(QLatin1String("closes when")),
                 qPrintable(window.statusBar()->currentMessage()));

    // A monitor plugged in now, with the automatic mode on.
    plug(2);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->rowOf("vmon:2") >= 0, kTimeoutMs);
    // Asked again while the first is still on the wire: the choice made holds, no second box.
    QVERIFY(!window.close());
    // Keeping the window open settles only that one attempt, so the second close() asks again and
    // makes two boxes. Closing when finished is remembered, so the count stays at one.
    QCOMPARE(answerer.boxes().size(), closes ? 1 : 2);
    monitor(1).setBusPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    QVERIFY(monitor(1).packageClosed(0) && monitor(1).packageClosed(1));
    if (closes) {
        QTRY_VERIFY_WITH_TIMEOUT(!window.isVisible(), kTimeoutMs);
        QCOMPARE(state("vmon:2"), BenchState::Waiting);
        QCOMPARE(startFrames(monitor(2)), 0);
        QCOMPARE(answerer.boxes().size(), 1); // the waiting monitor asks nothing more
    } else {
        // The automatic mode is still on after "keep open", so monitor 2 is updated without
        // another call.
        QTRY_COMPARE_WITH_TIMEOUT(state("vmon:2"), BenchState::Done, kTimeoutMs);
        QVERIFY(window.isVisible());
    }
}

void TestBenchCloseGuard::closeWithUnfinished_data()
{
    QTest::addColumn<bool>("failing");   // monitor 2 refuses a frame
    QTest::addColumn<bool>("waiting");   // monitor 3 is plugged in, never started
    QTest::addColumn<QString>("answer"); // empty: no question expected
    QTest::addColumn<bool>("closes");
    QTest::addColumn<QString>("counts"); // in the question

    QTest::newRow("all updated: closes without a question") << false << false << "" << true << "";
    QTest::newRow("one failed, kept open")
        << true << false << BenchCloseGuard::kKeepOpenName << false << "1 failed, 0 waiting";
    QTest::newRow("one failed, closed anyway")
        << true << false << BenchCloseGuard::kCloseAnywayName << true << "1 failed, 0 waiting";
    QTest::newRow("one failed and one waiting: one question")
        << true << true << BenchCloseGuard::kCloseAnywayName << true << "1 failed, 1 waiting";
}

void TestBenchCloseGuard::closeWithUnfinished()
{
    QFETCH(bool, failing);
    QFETCH(bool, waiting);
    QFETCH(QString, answer);
    QFETCH(bool, closes);
    QFETCH(QString, counts);
    plug(1);
    plug(2);
    if (failing)
        monitor(2).setFault(6, VirtualMonitor::Fault::Refuse);
    BenchWindow &window = makeWindow(false);
    // Both monitors must be listed before updateAll(), which would otherwise start without the one
    // still to be found.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, kTimeoutMs);
    window.updateAll();
    QTRY_VERIFY_WITH_TIMEOUT(!window.isUpdating(), kTimeoutMs);
    QCOMPARE(state("vmon:2"), failing ? BenchState::Failed : BenchState::Done);
    if (waiting) {
        // Plugged in only after the updates have ended and with the automatic mode off, so nothing
        // starts monitor 3 and it counts as waiting.
        plug(3);
        QTRY_VERIFY_WITH_TIMEOUT(m_model->rowOf("vmon:3") >= 0, kTimeoutMs);
    }

    BoxAnswerer answerer(answer);
    // close() returns whether the window accepted the close, so the answer's effect can be checked
    // at once, without waiting.
    QCOMPARE(window.close(), closes);
    QCOMPARE(window.isVisible(), !closes);
    if (answer.isEmpty()) {
        QCOMPARE(answerer.boxes().size(), 0);
        return;
    }
    QCOMPARE(answerer.boxes().size(), 1);
    const Box &box = answerer.boxes().at(0);
    QCOMPARE(box.objectName, QLatin1String(BenchCloseGuard::kUnfinishedBoxName));
    QVERIFY2(box.text.contains(counts), qPrintable(box.text));
}

// "sent" lists signal names separated by spaces, delivered in that order; "TERM INT" is a first
// request to end followed by a more urgent one.
void TestBenchCloseGuard::signalMidUpdate_data()
{
    QTest::addColumn<QString>("sent");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("complete"); // both monitors got both packages whole
    QTest::addColumn<QString>("said");  // in the status line
    QTest::newRow("SIGTERM: both finished, 0")
        << "TERM" << ExitCode::kOk << true << "SIGTERM received";
    QTest::newRow("SIGHUP: both finished, 0")
        << "HUP" << ExitCode::kOk << true << "SIGHUP received";
    QTest::newRow("SIGTERM then SIGINT: stopped after the frame, 130")
        << "TERM INT" << ExitCode::kInterrupted << false << "Stopping after the current frame";
}

void TestBenchCloseGuard::signalMidUpdate()
{
    QFETCH(QString, sent);
    QFETCH(int, code);
    QFETCH(bool, complete);
    QFETCH(QString, said);
    plug(1);
    plug(2);
    BenchWindow &window = makeWindow(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, kTimeoutMs);
    setBusPaused(true);
    window.updateAll();
    QCOMPARE(state("vmon:1"), BenchState::Updating);
    QCOMPARE(state("vmon:2"), BenchState::Updating);

    auto *guard = window.findChild<BenchCloseGuard *>();
    QVERIFY(guard);
    // Watches from before the first signal, so an end that came too early would be counted by the
    // check for 0 further down.
    QSignalSpy ended(guard->shutdown(), &WindowShutdown::ended);
    BoxAnswerer answerer;
    // Signals are handed straight to the shutdown object, so the test process itself never
    // receives one.
    for (const QString &name : sent.split(QLatin1Char(' ')))
        guard->shutdown()->take(name == QLatin1String("TERM")  ? InterruptWatcher::Terminate
                                : name == QLatin1String("HUP") ? InterruptWatcher::HangUp
                                                               : InterruptWatcher::Interrupt);
    // Only the latest message is visible: after "TERM INT" it is the text for the interrupt, not
    // the one for SIGTERM.
    QVERIFY2(window.statusBar()->currentMessage().startsWith(said),
             qPrintable(window.statusBar()->currentMessage()));
    // Nothing else starts: neither a monitor plugged in now nor "Update all".
    plug(3);
    QTRY_VERIFY_WITH_TIMEOUT(m_model->rowOf("vmon:3") >= 0, kTimeoutMs);
    window.updateAll();
    QCOMPARE(state("vmon:3"), BenchState::Waiting);
    QCOMPARE(ended.count(), 0);
    setBusPaused(false);

    QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, kTimeoutMs);
    QCOMPARE(ended.at(0).at(0).toInt(), code);
    QVERIFY(!window.isUpdating());
    for (int k = 1; k <= 2; ++k) {
        QVERIFY(monitor(k).violations().empty());
        // For the interrupted row this asks only that the two packages were not both closed: the
        // first may well have been, since a stopped package still gets its end frame.
        QCOMPARE(monitor(k).packageClosed(0) && monitor(k).packageClosed(1), complete);
        if (complete) {
            // The package files begin with a header that is not part of the received payload, so
            // it is cut off before the comparison.
            QCOMPARE(bytes(monitor(k).receivedPayload(0)), m_app.mid(VirtualMonitor::kHeaderSize));
            QCOMPARE(bytes(monitor(k).receivedPayload(1)), m_lang.mid(VirtualMonitor::kHeaderSize));
        }
    }
    QCOMPARE(startFrames(monitor(3)), 0);
    // The end asks nothing, though a monitor waits.
    QVERIFY(window.close());
    QCOMPARE(answerer.boxes().size(), 0);
}

// The test class is declared in a .cpp file, so its moc output has to be included here; without it
// the class's meta-object would be undefined at link time.
QTEST_MAIN(TestBenchCloseGuard)
#include "tst_benchcloseguard.moc"
