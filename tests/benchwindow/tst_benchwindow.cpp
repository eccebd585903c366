/*
 * Drives a real BenchWindow through its widgets and its controller while virtual monitors,
 * attached to a hidapi shim, play the hardware. A test plugs monitors, builds a configuration,
 * packages, a record keeper and a window, acts on the window, then polls the table model until the
 * rows settle. The result is checked from several sides: the rows and labels, the frames the
 * monitors received, and the history file. The fixture members are shared by the tests, so init()
 * empties the bench, the settings and the files, and cleanup() takes down the window before the
 * objects it was given.
 */
#include "base/translations.h"
#include "benchwindow/benchcloseguard.h"
#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchhistorymodel.h"
#include "benchwindow/benchoptions.h"
#include "benchwindow/benchtablemodel.h"
#include "benchwindow/benchwindow.h"
#include "cli/commandline.h"
#include "config/config.h"
#include "device/monitorlock.h"
#include "history/updatehistory.h"
#include "release/release.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "release/releasetrust.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include "fixtures.h"
#include "hidshim.h"
#include "testpolicy.h"
#include "virtualmonitor.h"
#include "windowrig.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSettings>
#include <QSplitter>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSysInfo>
#include <QTableView>
#include <QTemporaryDir>
#include <QTranslator>
#include <QTreeView>
#include <QtTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <future>
#include <memory>
#include <thread>

// Lets a BenchState travel through a QTest data column and QFETCH, which carry their values as
// meta types.
Q_DECLARE_METATYPE(BenchState)

namespace {

// An upper bound, not a delay: the QTRY macros and qWaitFor return as soon as their condition
// holds, so a generous value costs time in a failing test but not in a passing one.
constexpr int kTimeoutMs = 20000;
// Handed to the window as its poll interval. Several tests wait until the shim has counted more
// listings, so a longer interval makes them slower in proportion.
constexpr int kPollMs = 40;
constexpr int kAppPayload = 3000;
constexpr int kLangPayload = 1500;
// Slow enough that an update is still running when the test acts on it.
constexpr int kSlowReportIntervalUs = 4000;

// One value for each row of troubles_data(). The switch in troubles() turns it into a device
// option, a fault or a held lock before the window is made.
enum class Trouble { LateArrival, RefusedFrame, UnpluggedMidUpdate, Denied, HeldElsewhere };

// Counts the start requests a monitor has received since its last reset. A complete update opens
// two packages, application and language, so the tests expect 2 after one update; 4 would mean
// that a second one ran, and 0 that nothing was begun.
int startFrames(const VirtualMonitor &monitor)
{
    int count = 0;
    for (const VirtualMonitor::Request &request : monitor.requests())
        count += request.kind == VirtualMonitor::RequestKind::Start ? 1 : 0;
    return count;
}

// Makes a deep copy, so the result may outlive the vector it came from. The cast to int is enough
// for the payloads here, which are a few thousand bytes.
QByteArray bytes(const std::vector<unsigned char> &received)
{
    return QByteArray(reinterpret_cast<const char *>(received.data()), int(received.size()));
}

// Another program holding the history file's write lock, on a thread of its own (a database
// connection stays on the thread that made it), until release().
class FileHolder
{
public:
    // Returns once the thread has tried to take the lock, so isHolding() is settled from the
    // start. The future is taken from m_release before the thread starts, because hold() waits on
    // it.
    explicit FileHolder(const QString &path)
        : m_released(m_release.get_future()), m_thread([this, path] { hold(path); })
    {
        // Blocks until hold() reports. This is why hold() must set m_locked on its failure path
        // too; otherwise the constructor would wait forever.
        m_holding = m_locked.get_future().get();
    }
    ~FileHolder()
    {
        // Has to come before the join: hold() sleeps until the release, so joining first would
        // deadlock. The join itself is needed because destroying a joinable std::thread ends the
        // program.
        release();
        m_thread.join();
    }
    bool isHolding() const { return m_holding; }
    // Thread-safe; once is enough.
    void release()
    {
        // The exchange lets one caller through. A second set_value() on the same promise would
        // throw, and a second call is normal: a test releases from a slot and the destructor then
        // releases again.
        if (!m_releasing.exchange(true))
            m_release.set_value();
    }

private:
    void hold(const QString &path)
    {
        const QString name = QStringLiteral("file holder");
        {
            // The connection and the query live in this inner block so that both are gone when
            // removeDatabase() runs below; Qt complains about a connection still in use if a copy
            // of it remains.
            QSqlDatabase file = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            file.setDatabaseName(path);
            QSqlQuery query(file);
            // BEGIN IMMEDIATE takes SQLite's write lock at once, where a plain BEGIN would wait
            // for the first write. If the file does not open, the statement is not tried and the
            // result is false.
            const bool locked = file.open() && query.exec(QStringLiteral("BEGIN IMMEDIATE"));
            m_locked.set_value(locked);
            // The transaction stays open for as long as this waits, and other connections cannot
            // write to the file in that time.
            m_released.wait();
            // Nothing was written, so the rollback just gives the lock back and leaves the file as
            // it was.
            if (locked)
                query.exec(QStringLiteral("ROLLBACK"));
            // Lets go of the prepared statement before the connection closes.
            query.clear();
            file.close();
        }
        QSqlDatabase::removeDatabase(name);
    }

    // Carries the outcome of the lock attempt from the thread to the constructor. The promise
    // below carries the release the other way.
    std::promise<bool> m_locked;
    std::promise<void> m_release;
    std::future<void> m_released;
    // Atomic because release() may be called from another thread than the one that destroys the
    // holder.
    std::atomic<bool> m_releasing{false};
    bool m_holding = false;
    // Must stay the last member. Members are initialised in the order they are declared, and the
    // thread starts in the initialiser list and uses the promises and the future above at once.
    std::thread m_thread;
};

// A configuration file of the user's naming the station.
void configureStation(const QString &configHome, const QByteArray &station)
{
    // Writes below the folder that initTestCase() names as XDG_CONFIG_HOME. It has to run before
    // the window is made for the station to be found, and init() removes the folder again for the
    // next test.
    const QString folder = configHome + QStringLiteral("/vantor-updater");
    // A failing check returns from this helper only: it marks the running test as failed, but the
    // caller carries on.
    QVERIFY(QDir().mkpath(folder));
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The QFile closes as it goes out of scope, so the text is on disk by the time the caller
    // opens a window.
    file.write("[history]\nstation=" + station + "\n");
}

} // namespace

// Stands outside the unnamed namespace because the macro specialises a Qt template, which has to
// be done at global scope. Trouble is still visible here, in the same translation unit.
Q_DECLARE_METATYPE(Trouble)

// The bench window over the hidapi shim: several virtual monitors, each with its own trouble.
class TestBenchWindow : public QObject
{
    Q_OBJECT

private slots:
    // QtTest runs the private slots by name. initTestCase() runs once, init() and cleanup() run
    // around each data row, and a slot ending in _data fills the table for the test of the same
    // name. A new test must therefore be declared in this section to run.
    void initTestCase();
    void init();
    void cleanup();
    void benchIsAWindowNotACommand();
    void options_data();
    void options();
    void title_data();
    void title();
    void troubles_data();
    void troubles();
    void autoUpdatesEachOncePerPlugIn();
    void retryFromTheRow_data();
    void retryFromTheRow();
    void autoComesBackToAMonitorHeldElsewhere();
    void closeRefusedWhileUpdatingAndNoDoubleStart();
    void rowsAndHistoryAgree();
    void operatorAndSoundKept();
    void nothingCutOff_data();
    void nothingCutOff();
    void sixteenAt1280x720_data();
    void sixteenAt1280x720();
    void recordSettingsReachTheRows();
    void closedRightAfterAnUpdateKeepsItsLastRow();
    void deletedMidUpdateStopsAndWaits();
    void wordsInTheUsersLanguage_data();
    void wordsInTheUsersLanguage();
    void releaseReachesTheMonitor();
    void lockedByTheSystemsSettings_data();
    void lockedByTheSystemsSettings();
    void scanFieldHasTheKeyboard();

    void serviceRecordFromTheRow();

private:
    // The default station is what several tests later look for in the history and in the printed
    // record. Passing an empty QString leaves the station to the configuration file or to what was
    // typed earlier.
    BenchWindow &makeWindow(bool autoUpdate = false,
                            const QByteArray &configLines = "hwtype=0x1200",
                            const QString &station = QStringLiteral("bench-3"));
    // The window with the record it keeps itself, in the user's data folder, as `bench` has.
    BenchWindow &makeWindowOfItsOwn(const BenchOptions &options);
    // Also takes down the current window and keeper, so references and widget pointers from an
    // earlier window are dead after this call.
    void makeBuild(const QByteArray &configLines = "hwtype=0x1200");
    // Counts from 1 to match the device paths: monitor(1) is vmon:1 at index 0. A number outside 1
    // to 16 makes at() throw instead of reading past the array.
    VirtualMonitor &monitor(int k) { return m_monitors.at(std::size_t(k - 1)); }
    // Attaches monitor k (1-based) as vmon:k with its own serial.
    void plug(int k, const vmshim::DeviceOptions &options = vmshim::DeviceOptions());
    // Looks the widget up in the current window at every call, so the helper stays right after a
    // test has replaced the window.
    QTableView *table() { return namedChild<QTableView>(m_window.get(), "monitorTable"); }
    QPushButton *button(const char *name) { return namedChild<QPushButton>(m_window.get(), name); }
    // Gives -1 both when the path has no row and when no model is set, for instance after a test
    // has dropped its window.
    int rowOf(const char *path) const { return m_model ? m_model->rowOf(path) : -1; }
    // A path without a row reads as Waiting. Comparing with Waiting therefore does not prove that
    // a row exists; check rowOf() for that.
    BenchState state(const char *path) const
    {
        const int row = rowOf(path);
        return row < 0 ? BenchState::Waiting : m_model->row(row).state;
    }
    // True for Done and Failed only. Denied and InUse are not ends of an update, so waiting for
    // this on such a row runs into the timeout.
    bool finished(const char *path) const
    {
        const int row = rowOf(path);
        return row >= 0 && (m_model->row(row).state == BenchState::Done ||
                            m_model->row(row).state == BenchState::Failed);
    }
    // Unlike state(), this uses m_model without a check, so it may be called only while a window
    // made by one of the helpers is open.
    QString stateText(const char *path) const
    {
        return m_model->data(m_model->index(rowOf(path), BenchTableModel::State)).toString();
    }
    QString configHome() const { return m_dir.filePath(QStringLiteral("config")); }
    // Once every row has its final state: the history writes on a thread of its own, so a row
    // may still read as running just after its update ended.
    QList<HistoryEntry> history() const
    {
        QList<HistoryEntry> entries;
        // Reads the file afresh at each poll, and a read that fails counts as not settled yet.
        const auto settled = [&] {
            if (!m_keeper->history()->read(&entries))
                return false;
            // True for an empty list as well, so a history with no rows returns at once. Callers
            // first wait for the update to end on screen.
            return std::none_of(entries.begin(), entries.end(), [](const HistoryEntry &e) {
                return e.outcome == HistoryEntry::Outcome::Running;
            });
        };
        // Every row queued so far (a session queues its running row as it starts and its final
        // state as it ends) is in the file first.
        [&] { QVERIFY(m_keeper->history()->flush(kTimeoutMs)); }();
        // QVERIFY contains a bare return, which would not compile in a function that returns a
        // list; the lambda gives it a void function to leave. A failure is recorded, and history()
        // still returns what it last read.
        [&] { QVERIFY(QTest::qWaitFor(settled, kTimeoutMs)); }();
        return entries;
    }

    // Declared first and so destroyed last: the history files, settings and packages inside it
    // outlast the objects that use them.
    QTemporaryDir m_dir;
    fixtures::Files m_files;
    // A whole package with its header. Monitors record the payload without that header, which is
    // why the comparisons skip kHeaderSize bytes.
    QByteArray m_app = fixtures::package(kAppPayload, 57, fixtures::kAppMarker);
    QByteArray m_lang = fixtures::package(kLangPayload);
    // Held by value in a fixed array because the shim is handed their addresses. They live through
    // the whole run, so init() has to reset them between tests.
    std::array<VirtualMonitor, 16> m_monitors;
    // The order from here to m_window is the order of dependence: packages and keeper are made
    // from the configuration, and the window is given all three. Destruction runs the other way,
    // so the window goes first.
    std::unique_ptr<Config> m_config;
    std::unique_ptr<PackageSet> m_packages;
    QString m_historyPath;
    std::unique_ptr<RecordKeeper> m_keeper;
    std::unique_ptr<BenchWindow> m_window;
    // Not owned: it is the model found on the window's table. It is set to null before the window
    // is reset, so that the lookups above report no row instead of following a stale pointer.
    BenchTableModel *m_model = nullptr;
};

void TestBenchWindow::initTestCase()
{
    // The operator and the sound switch are kept in settings: here, in a folder of the test's.
    // The record's settings and its default file too, whatever this machine says.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(configHome()));
    // One folder of the test's own takes the place of the machine's system folders.
    // lockedByTheSystemsSettings() writes its system-wide file there.
    qputenv("XDG_CONFIG_DIRS", QFile::encodeName(m_dir.filePath(QStringLiteral("system"))));
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    // The window's own settings (QSettings(organisation, file): the native format) as well.
    // Set after the environment: Qt reads XDG_CONFIG_HOME once, on the first path it is asked.
    for (QSettings::Format format : {QSettings::NativeFormat, QSettings::IniFormat})
        QSettings::setPath(format, QSettings::UserScope, m_dir.path());
    QSettings::setDefaultFormat(QSettings::IniFormat);
    // Values from the developer's shell would otherwise end up in the operator field and the
    // record settings.
    qunsetenv("VANTOR_OPERATOR");
    qunsetenv("VANTOR_HISTORY_SERVER");
}

void TestBenchWindow::init()
{
    // An empty list unplugs everything, so each test starts with a bare bench and with listing
    // counts from zero.
    vmshim::attachAll({});
    vmshim::resetCounters();
    // Clears the faults, requests and received payloads left by the last test; startFrames() would
    // otherwise count old updates.
    for (int k = 1; k <= int(m_monitors.size()); ++k)
        monitor(k).reset();
    // currentTestFunction() names the function and not the data row, so the five rows of
    // troubles() share history-troubles.sqlite. That is why the file is removed before each row.
    m_historyPath =
        m_dir.filePath(QStringLiteral("history-%1.sqlite").arg(QTest::currentTestFunction()));
    QFile::remove(m_historyPath);
    // The operator, the station and the sound switch are kept between windows by design, so they
    // would also leak from one test into the next.
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile).clear();
    QDir(configHome()).removeRecursively();
    QDir(m_dir.filePath(QStringLiteral("data"))).removeRecursively();
}

// Runs after failed tests too, so it may not assume how far the test got: resetting an empty
// pointer does nothing.
void TestBenchWindow::cleanup()
{
    // A test that failed with a bus paused must not hold up the next.
    for (VirtualMonitor &each : m_monitors)
        each.setBusPaused(false);
    m_model = nullptr;
    // First of the four, since it holds the configuration by reference and the keeper and packages
    // by pointer, and it may still have updates to stop and rows to write.
    m_window.reset();
    m_keeper.reset();
    m_packages.reset();
    m_config.reset();
    vmshim::attach(nullptr);
    // Set by recordSettingsReachTheRows(); left in place, it would fill the operator field of
    // later windows.
    qunsetenv("VANTOR_OPERATOR");
    // The translators are the application's children: deleting them uninstalls them.
    qDeleteAll(qApp->findChildren<QTranslator *>(QString(), Qt::FindDirectChildrenOnly));
}

void TestBenchWindow::plug(int k, const vmshim::DeviceOptions &options)
{
    // Starts from a default identity and replaces whatever the monitor had. A test that wants
    // another model or serial has to change it after plug().
    VirtualMonitor::Identity identity;
    // Monitor 1 becomes VM2612160001, the very text that the scan test types in as a label.
    identity.serial = QStringLiteral("VM261216000%1").arg(k).toStdString();
    monitor(k).setIdentity(identity);
    // Works on a copy so that the caller's delay or open error is kept while the path is filled in
    // here; a path set by the caller is overwritten.
    vmshim::DeviceOptions named = options;
    named.path = "vmon:" + std::to_string(k);
    // Comes last: as soon as the monitor is added the window may list and read it, and the serial
    // must be in place by then.
    vmshim::add(&monitor(k), named);
}

void TestBenchWindow::makeBuild(const QByteArray &configLines)
{
    // The last window and its keeper read the configuration and packages about to be replaced.
    m_model = nullptr;
    // The window goes before the keeper it was given, and both go before the configuration and
    // packages are replaced below.
    m_window.reset();
    m_keeper.reset();
    // The build is V2.3.6 while the virtual monitors report V2.3.5, so there is an update to make.
    // The caller's lines come last and usually give just the hwtype.
    m_config = std::make_unique<Config>(
        m_files.config("updateapp=true\r\nupdatelang=true\r\nversion=V2.3.6\r\nlanguage=JP\r\n"
                       "guideimage=banner-1.png\r\n" +
                       configLines),
        nullptr);
    const QString app = m_files.write(QStringLiteral("app.bin"), m_app);
    const QString lang = m_files.write(QStringLiteral("lang.bin"), m_lang);
    // Made last, because it needs the new configuration and the two files written above.
    m_packages = std::make_unique<PackageSet>(*m_config, app, lang);
}

BenchWindow &TestBenchWindow::makeWindow(bool autoUpdate, const QByteArray &configLines,
                                         const QString &station)
{
    makeBuild(configLines);
    // An explicit path keeps the record in the test's own file, away from the default file in the
    // data folder.
    RecordKeeper::Options record;
    record.historyPath = m_historyPath;
    m_keeper = std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceBenchWindow), record);
    BenchOptions options;
    options.autoUpdate = autoUpdate;
    options.station = station;
    options.pollIntervalMs = kPollMs;
    // The window asks for its packages through a function, and this one returns the same set each
    // time. The pointer stays good because makeBuild() drops the window before it replaces the
    // set.
    PackageSet *packages = m_packages.get();
    m_window = std::make_unique<BenchWindow>(
        *m_config, [packages] { return packages; }, options, m_keeper.get());
    m_model = qobject_cast<BenchTableModel *>(table()->model());
    // QVERIFY cannot be used in a function that returns a reference, and without the model the row
    // lookups would just report missing rows until each wait timed out. Stopping here shows the
    // cause at once.
    if (!m_model)
        qFatal("the table has no bench model");
    m_window->show();
    return *m_window;
}

// No keeper is passed, so the window makes its own. m_keeper stays empty, which means history()
// must not be used with such a window; read the default file instead.
BenchWindow &TestBenchWindow::makeWindowOfItsOwn(const BenchOptions &options)
{
    makeBuild();
    PackageSet *packages = m_packages.get();
    m_window = std::make_unique<BenchWindow>(
        *m_config, [packages] { return packages; }, options);
    m_model = qobject_cast<BenchTableModel *>(table()->model());
    if (!m_model)
        qFatal("the table has no bench model");
    m_window->show();
    return *m_window;
}

void TestBenchWindow::benchIsAWindowNotACommand()
{
    // Writable arrays, because argv holds pointers to non-const char and string literals do not
    // convert to that.
    char program[] = "vantor-updater";
    char bench[] = "bench";
    char list[] = "list";
    // Laid out as main() receives it: the count passed below is 2 and a null pointer ends the
    // array.
    char *benchArgs[] = {program, bench, nullptr};
    char *listArgs[] = {program, list, nullptr};
    // The two checks must agree on who handles a word: bench must not be taken as a command, or
    // the program would go to the command line and open no window.
    QVERIFY(!CommandLine::isCommand(2, benchArgs));
    QVERIFY(CommandLine::isCommand(2, listArgs));
    QVERIFY(BenchOptions::isBench({"vantor-updater", "bench", "--auto"}));
    QVERIFY(!BenchOptions::isBench({"vantor-updater", "list"}));
    QVERIFY(!BenchOptions::isBench({"vantor-updater"}));
}

void TestBenchWindow::options_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("result");
    QTest::addColumn<bool>("autoUpdate");
    QTest::addColumn<QString>("operatorId");
    QTest::addColumn<QString>("station");

    // A result of -1 means carry on and open the window. The others are exit codes: 64 for
    // arguments that are not understood, 0 for help.
    QTest::newRow("plain") << QStringList{"bench"} << -1 << false << ""
                           << "";
    QTest::newRow("everything") << QStringList{"bench", "--auto",    "--operator",
                                               "op-7",  "--station", "line 2"}
                                << -1 << true << "op-7"
                                << "line 2";
    QTest::newRow("unknown option") << QStringList{"bench", "--loop"} << 64 << false << ""
                                    << "";
    // A word that belongs to no option is refused like an unknown option, and the settings must
    // still have their defaults afterwards.
    QTest::newRow("stray word") << QStringList{"bench", "now"} << 64 << false << ""
                                << "";
    QTest::newRow("help") << QStringList{"bench", "--help"} << 0 << false << ""
                          << "";
}

void TestBenchWindow::options()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, result);
    QFETCH(bool, autoUpdate);
    QFETCH(QString, operatorId);
    QFETCH(QString, station);
    // The rows leave out the program name, which parse() expects as the first argument.
    arguments.prepend(QStringLiteral("vantor-updater"));
    BenchOptions options;
    QString message;
    QCOMPARE(options.parse(arguments, &message), result);
    // Ties the two outputs together: there is a message exactly when the program is not to go on.
    // This covers help, which returns 0 and still has text to show.
    QCOMPARE(message.isEmpty(), result == BenchOptions::kContinue);
    QCOMPARE(options.autoUpdate, autoUpdate);
    QCOMPARE(options.operatorId, operatorId);
    // A separate flag tells a given operator from none; here it has to follow whether the row
    // names one.
    QCOMPARE(options.hasOperator, !operatorId.isEmpty());
    QCOMPARE(options.station, station);
}

void TestBenchWindow::title_data()
{
    QTest::addColumn<QByteArray>("configLines");
    QTest::addColumn<QString>("title");
    // The configuration's hwtype decides which name the title carries, so the two rows differ in
    // that line alone.
    QTest::newRow("Vantor") << QByteArray("hwtype=0x1200") << "Vantor Updater — Bench";
    QTest::newRow("Celvane") << QByteArray("hwtype=0x0400") << "Celvane Updater — Bench";
}

void TestBenchWindow::title()
{
    QFETCH(QByteArray, configLines);
    QFETCH(QString, title);
    QCOMPARE(makeWindow(false, configLines).windowTitle(), title);
}

void TestBenchWindow::troubles_data()
{
    QTest::addColumn<Trouble>("trouble");
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<BenchState>("outcome");
    // Compared only when the outcome is Failed. In the other rows ResultOk merely fills the
    // column.
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("attached");
    QTest::addColumn<bool>("bytesSent"); // whether the troubled monitor got any frame
    QTest::addColumn<QString>("said");   // the row's state, in full

    // Done covers the time after the last frame while the monitor has yet to restart, hence a text
    // that speaks of waiting.
    QTest::newRow("appearing late")
        << Trouble::LateArrival << "ok" << BenchState::Done << int(ResultOk) << true << true
        << "Updated; waiting for it "
           "to restart";
    // The fault set at 6 in troubles() is what the row reports as application frame 3, so the two
    // numbers have to be changed together.
    QTest::newRow("refusing a frame")
        << Trouble::RefusedFrame << "ok" << BenchState::Failed << int(ResultDeviceRefused) << true
        << true << "Refused at application frame 3. Retry.";
    QTest::newRow("unplugged mid-update")
        << Trouble::UnpluggedMidUpdate << "ok" << BenchState::Failed << int(ResultLinkFailure)
        << false << true << "Unplugged at application frame 3. Plug it in again.";
    QTest::newRow("denied by permissions")
        << Trouble::Denied << "permission-denied" << BenchState::Denied << int(ResultOk) << true
        << false << "No permission: the fix is in the details";
    // The test checks just the beginning of this text, since the real line may name the program
    // that holds the monitor.
    QTest::newRow("held by another process")
        << Trouble::HeldElsewhere << "in-use" << BenchState::InUse << int(ResultOk) << true << false
        << "In use by another program";
}

// A healthy monitor beside a troubled one: the trouble shows on its row only, the healthy one is
// updated all the same.
void TestBenchWindow::troubles()
{
    QFETCH(Trouble, trouble);
    QFETCH(QString, verdict);
    QFETCH(BenchState, outcome);
    QFETCH(int, code);
    QFETCH(bool, attached);
    QFETCH(bool, bytesSent);
    QFETCH(QString, said);

    plug(1);
    vmshim::DeviceOptions options;
    MonitorLock otherUpdater;
    switch (trouble) {
    case Trouble::LateArrival:
        // The delay runs from plugging in, which this case does after the window is open. The row
        // must be missing at first and appear later.
        options.appearAfterMs = 300; // and plugged in once the window is open
        break;
    case Trouble::RefusedFrame:
        monitor(2).setFault(6, VirtualMonitor::Fault::Refuse);
        break;
    case Trouble::UnpluggedMidUpdate:
        monitor(2).setFault(6, VirtualMonitor::Fault::WriteFailure, 9);
        break;
    case Trouble::Denied:
        // The monitor is listed but opening it fails as for a user without rights. No frame can
        // reach it, and the verdict is known before anyone clicks.
        options.openErrno = EACCES;
        break;
    case Trouble::HeldElsewhere:
        // Takes the same per-path lock that an updater takes, under the path plug(2) is about to
        // use. The lock object lives until the end of the test, so the monitor stays held
        // throughout.
        QVERIFY(otherUpdater.acquire("vmon:2"));
        break;
    }
    if (trouble != Trouble::LateArrival)
        plug(2, options);

    makeWindow();
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("vmon:1") >= 0, kTimeoutMs);
    if (trouble == Trouble::LateArrival) {
        plug(2, options);
        // Nothing has run the event loop since plug(), and the monitor is still inside its delay,
        // so a row here would mean a stale or invented entry.
        QCOMPARE(rowOf("vmon:2"), -1);
    }
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("vmon:2") >= 0, kTimeoutMs);
    // Both verdicts are checked before the click: a refused frame or an unplugging lies in the
    // future, so those monitors still read as ok.
    QCOMPARE(m_model->row(rowOf("vmon:2")).verdict, verdict);
    QCOMPARE(m_model->row(rowOf("vmon:1")).verdict, QStringLiteral("ok"));

    QTest::mouseClick(button("updateAllButton"), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(finished("vmon:1"), kTimeoutMs);
    QCOMPARE(state("vmon:1"), BenchState::Done);
    // Denied and InUse rows are never started and would not reach an end, so waiting for one would
    // use up the whole timeout.
    if (outcome == BenchState::Done || outcome == BenchState::Failed)
        QTRY_VERIFY_WITH_TIMEOUT(finished("vmon:2"), kTimeoutMs);
    const BenchRow &row = m_model->row(rowOf("vmon:2"));
    QCOMPARE(row.state, outcome);
    if (outcome == BenchState::Failed)
        QCOMPARE(row.code, code);
    // Looked up again and polled, because a monitor that has gone is noticed by a later listing
    // and not by the failed write itself.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->row(rowOf("vmon:2")).attached, attached, kTimeoutMs);
    if (trouble == Trouble::HeldElsewhere) // the holder is named when it is known
        QVERIFY2(stateText("vmon:2").startsWith(QLatin1String("In use by ")),
                 qPrintable(stateText("vmon:2")));
    else
        QCOMPARE(stateText("vmon:2"), said);
    // The same line heads the details panel once the row is the current one.
    table()->setCurrentIndex(m_model->index(rowOf("vmon:2"), 0));
    QVERIFY(namedChild<QPlainTextEdit>(m_window.get(), "detailsView")
                ->toPlainText()
                .startsWith(stateText("vmon:2")));
    // The same flag gives the size of the history below: a troubled monitor that received frames
    // makes two rows, one that was never started leaves the healthy monitor's row alone.
    QCOMPARE(startFrames(monitor(2)) > 0, bytesSent);
    QVERIFY(monitor(1).violations().empty());
    QVERIFY(monitor(2).violations().empty());
    // Only started updates leave a row.
    QCOMPARE(history().size(), bytesSent ? 2 : 1);
}

void TestBenchWindow::autoUpdatesEachOncePerPlugIn()
{
    for (int k = 1; k <= 3; ++k)
        plug(k);
    BenchWindow &window = makeWindow(true);
    QVERIFY(namedChild<QCheckBox>(&window, "autoCheck")->isChecked());
    for (const char *path : {"vmon:1", "vmon:2", "vmon:3"})
        QTRY_COMPARE_WITH_TIMEOUT(state(path), BenchState::Done, kTimeoutMs);

    for (int k = 1; k <= 3; ++k) {
        // Payload 0 is the application and payload 1 the language package, each without its
        // header. Equality proves that the whole package arrived in order, beyond the row saying
        // Done.
        QCOMPARE(bytes(monitor(k).receivedPayload(0)), m_app.mid(VirtualMonitor::kHeaderSize));
        QCOMPARE(bytes(monitor(k).receivedPayload(1)), m_lang.mid(VirtualMonitor::kHeaderSize));
        QVERIFY(monitor(k).packageClosed(0) && monitor(k).packageClosed(1));
        QVERIFY(monitor(k).violations().empty());
    }
    // Several more listings of the same monitors start nothing again.
    const int listed = vmshim::enumerateCalls();
    // Waits on the shim's counter instead of sleeping, so it is certain that the window really
    // looked at the bench several more times before the start frames are counted.
    QTRY_VERIFY_WITH_TIMEOUT(vmshim::enumerateCalls() >= listed + 4, kTimeoutMs);
    for (int k = 1; k <= 3; ++k)
        QCOMPARE(startFrames(monitor(k)), 2);

    // Gone and back soon after its update, as a monitor that restarts is: read, not flashed.
    QVERIFY(vmshim::remove(&monitor(2)));
    // The row stays when the monitor goes, so rowOf() still finds it and just its attached flag
    // changes.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->row(rowOf("vmon:2")).attached, kTimeoutMs);
    QCOMPARE(stateText("vmon:2"), QStringLiteral("Updated; restarting"));
    // The rig's monitor still reports the firmware it had: the read says the update did not take.
    plug(2);
    // The flag falls once the returned monitor has been read. Until then the row still says that
    // it restarts, and the checks below would be too early.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->row(rowOf("vmon:2")).restarting, kTimeoutMs);
    QVERIFY(m_model->row(rowOf("vmon:2")).attached);
    QCOMPARE(state("vmon:2"), BenchState::Failed);
    QCOMPARE(stateText("vmon:2"),
             QStringLiteral("Not taken: still V2.3.5 after its restart. Retry."));
    // A second round of listings, now with a failed row: a monitor that did not take the update
    // must wait for a person and not be flashed again by the automatic mode.
    const int relisted = vmshim::enumerateCalls();
    QTRY_VERIFY_WITH_TIMEOUT(vmshim::enumerateCalls() >= relisted + 4, kTimeoutMs);
    for (int k = 1; k <= 3; ++k)
        QCOMPARE(startFrames(monitor(k)), 2);
    QCOMPARE(m_model->rowCount(), 3);
    // The update of vmon:2 was first counted as done and is moved over by the read after its
    // restart: three updated become two updated and one failed, still three in total.
    QCOMPARE(window.updatedCount(), 2);
    QCOMPARE(window.failedCount(), 1);
}

void TestBenchWindow::retryFromTheRow_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("Retry button") << "button";
    QTest::newRow("keyboard: Tab to the table, Enter") << "tab";
    QTest::newRow("keyboard: Alt+M to the table, Enter") << "alt+m";
    QTest::newRow("Retry all failed") << "all";
}

void TestBenchWindow::retryFromTheRow()
{
    QFETCH(QString, how);
    plug(1);
    // The fault has to hit the first attempt only; the retry below runs on the same monitor,
    // without a reset, and must succeed.
    monitor(1).setFault(6, VirtualMonitor::Fault::Refuse);
    makeWindow(true);
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Failed, kTimeoutMs);
    QPushButton *retry = button("retryButton");
    QVERIFY(!retry->isEnabled()); // nothing selected yet
    QVERIFY(button("retryAllButton")->isEnabled());
    if (how == QLatin1String("all")) {
        QTest::mouseClick(button("retryAllButton"), Qt::LeftButton);
    } else if (how != QLatin1String("button")) {
        // Keyboard focus belongs to the active window, and focusWidget() would return null without
        // this.
        QApplication::setActiveWindow(m_window.get());
        if (how == QLatin1String("tab")) {
            // This button comes just before the table in the tab order, so a single Tab must land
            // in the table. Moving widgets around in the window changes this.
            namedChild<QPushButton>(m_window.get(), "historyButton")->setFocus();
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        } else {
            m_window->setFocus();
            QTest::keyClick(m_window.get(), Qt::Key_M, Qt::AltModifier);
        }
        QCOMPARE(QApplication::focusWidget(), table());
        // Arriving by keyboard has to make a row current, otherwise Enter would have nothing to
        // act on.
        QCOMPARE(table()->currentIndex().row(), rowOf("vmon:1"));
        QVERIFY(retry->isEnabled());
        QTest::keyClick(table(), Qt::Key_Return);
    } else {
        table()->selectRow(rowOf("vmon:1"));
        QVERIFY(retry->isEnabled());
        QTest::mouseClick(retry, Qt::LeftButton);
    }
    // Checked with no event loop in between, so the button must be disabled while the click or key
    // is still being handled. A later refresh would leave room for a double start.
    QVERIFY(!retry->isEnabled()); // while it runs
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    QCOMPARE(bytes(monitor(1).receivedPayload(0)), m_app.mid(VirtualMonitor::kHeaderSize));
    // The counts are of attempts in this session: the retry adds one updated, and the first
    // failure stays counted.
    QCOMPARE(m_window->updatedCount(), 1);
    QCOMPARE(m_window->failedCount(), 1);
    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 2);
    // The history lists the newest row first, so the successful retry is at 0 and the failure
    // before it at 1.
    QCOMPARE(rows.at(0).outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(rows.at(1).outcome, HistoryEntry::Outcome::Failed);
    QVERIFY(!retry->isEnabled()); // an updated monitor is not offered again
    QVERIFY(!button("retryAllButton")->isEnabled());
}

// As `update --loop` does: the monitor another updater held when it was plugged in is started once
// that one lets go, and nothing is sent to it before.
void TestBenchWindow::autoComesBackToAMonitorHeldElsewhere()
{
    plug(1);
    // Held by pointer so that the test can let go of the lock at a chosen moment.
    auto otherUpdater = std::make_unique<MonitorLock>();
    QVERIFY(otherUpdater->acquire("vmon:1"));
    makeWindow(true);
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::InUse, kTimeoutMs);
    const int listed = vmshim::enumerateCalls();
    // More listings pass while the lock is held, which shows that the window kept looking and
    // still left the monitor alone.
    QTRY_VERIFY_WITH_TIMEOUT(vmshim::enumerateCalls() >= listed + 3, kTimeoutMs);
    QCOMPARE(state("vmon:1"), BenchState::InUse);
    // Stronger than having no start frames: not even a query may reach a monitor that another
    // program is using.
    QVERIFY(monitor(1).requests().empty());
    // Destroying the lock frees the monitor. No click follows, so the next listings have to notice
    // the change and start the update by themselves.
    otherUpdater.reset();
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    QCOMPARE(startFrames(monitor(1)), 2);
    // Looked at while it was held, never attempted: the history has the update only.
    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).outcome, HistoryEntry::Outcome::Ok);
}

void TestBenchWindow::closeRefusedWhileUpdatingAndNoDoubleStart()
{
    plug(1);
    BenchWindow &window = makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(rowOf("vmon:1"), 0, kTimeoutMs);
    // Freezes the update on its way, so the row stays in Updating for the clicks and the refused
    // close however fast the machine is.
    monitor(1).setBusPaused(true);
    QPushButton *updateAll = button("updateAllButton");
    QTest::mouseClick(updateAll, Qt::LeftButton);
    // The second click meets an update already running and must not queue or start another; the
    // start frames are counted further down.
    QTest::mouseClick(updateAll, Qt::LeftButton);
    QCOMPARE(state("vmon:1"), BenchState::Updating);
    QVERIFY(window.isUpdating());

    // Has to exist before close() is called, because the question is modal and close() does not
    // return until it is answered.
    BoxAnswerer answerer(QLatin1String(BenchCloseGuard::kKeepOpenName));
    QVERIFY(!window.close());
    QVERIFY(window.isVisible());
    QCOMPARE(answerer.boxes().size(), 1);
    QCOMPARE(answerer.boxes().at(0).objectName, QLatin1String(BenchCloseGuard::kRunningBoxName));
    QVERIFY(answerer.boxes().at(0).title != QLatin1String("Error"));
    QVERIFY(answerer.boxes().at(0).text.contains(QLatin1String("cannot close now")));

    monitor(1).setBusPaused(false);
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    QTest::mouseClick(updateAll, Qt::LeftButton); // updated since plugged in: nothing to do
    // Three clicks in all, but two start frames and one history row: exactly one update.
    QCOMPARE(startFrames(monitor(1)), 2);
    QCOMPARE(history().size(), 1);
    QVERIFY(window.close());
    // Still the one box from before: closing an idle window asks nothing.
    QCOMPARE(answerer.boxes().size(), 1);
}

void TestBenchWindow::rowsAndHistoryAgree()
{
    for (int k = 1; k <= 3; ++k)
        plug(k);
    monitor(2).setFault(7, VirtualMonitor::Fault::Refuse);
    BenchWindow &window = makeWindow();
    auto *operatorEdit = namedChild<QLineEdit>(&window, "operatorEdit");
    operatorEdit->setFocus();
    // Typed without Return. The history rows are checked for this name at the end, so starting an
    // update must take the text as it stands in the field.
    QTest::keyClicks(operatorEdit, QStringLiteral("op-42"));
    // Update all works on the rows there are, so the three monitors must be listed before the
    // click.
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 3, kTimeoutMs);
    button("updateAllButton")->click();
    for (const char *path : {"vmon:1", "vmon:2", "vmon:3"})
        QTRY_VERIFY_WITH_TIMEOUT(finished(path), kTimeoutMs);

    const QList<HistoryEntry> entries = history();
    QCOMPARE(entries.size(), m_model->rowCount());
    for (int i = 0; i < m_model->rowCount(); ++i) {
        const BenchRow &row = m_model->row(i);
        // Matched by path, because the file is ordered by time and the updates run side by side,
        // while the table keeps its own order.
        const auto entry = std::find_if(entries.begin(), entries.end(), [&](const HistoryEntry &e) {
            return e.path == QString::fromLatin1(row.path);
        });
        QVERIFY2(entry != entries.end(), row.path.constData());
        QCOMPARE(entry->serial, row.info.serialText());
        QCOMPARE(entry->firmwareBefore, row.info.firmwareText());
        QCOMPARE(entry->source, QStringLiteral("bench window"));
        QCOMPARE(entry->outcome, row.state == BenchState::Done ? HistoryEntry::Outcome::Ok
                                                               : HistoryEntry::Outcome::Failed);
        // A success stores an empty message and a failure stores the text of its result code, so
        // both sides of the record are compared here.
        QCOMPARE(entry->message,
                 row.state == BenchState::Done ? QString() : updateResultText(row.code));
    }
    QCOMPARE(state("vmon:2"), BenchState::Failed);
    QCOMPARE(namedChild<QLabel>(&window, "summaryLabel")->text(),
             QStringLiteral("This session: 2 updated, 1 failed"));
    QAbstractItemModel *pane = namedChild<QTreeView>(&window, "historyView")->model();
    QTRY_COMPARE_WITH_TIMEOUT(pane->rowCount(), 3, kTimeoutMs);
    // The pane reads the file again once each last row is in it.
    const auto paneSettled = [pane] {
        // Goes through the pane's own cells, since the model behind it may still show what it read
        // before the last rows were written.
        for (int i = 0; i < pane->rowCount(); ++i) {
            if (pane->index(i, BenchHistoryModel::Outcome).data().toString() ==
                QLatin1String("running"))
                return false;
        }
        return true;
    };
    QTRY_VERIFY_WITH_TIMEOUT(paneSettled(), kTimeoutMs);
    for (int i = 0; i < pane->rowCount(); ++i) {
        const QString path = pane->index(i, BenchHistoryModel::Path).data().toString();
        const auto entry = std::find_if(entries.begin(), entries.end(),
                                        [&](const HistoryEntry &e) { return e.path == path; });
        QVERIFY2(entry != entries.end(), qPrintable(path));
        QCOMPARE(pane->index(i, BenchHistoryModel::Serial).data().toString(), entry->serial);
        QCOMPARE(pane->index(i, BenchHistoryModel::Outcome).data().toString(),
                 HistoryEntry::outcomeName(entry->outcome));
        QCOMPARE(pane->index(i, BenchHistoryModel::Source).data().toString(),
                 QStringLiteral("bench window"));
    }

    // One session object for each monitor, owned by the window. A left-over or doubled session
    // would show up here even if the history looked right.
    QCOMPARE(window.findChildren<UpdateSession *>().size(), 3);
    for (const HistoryEntry &entry : entries) {
        QCOMPARE(entry.operatorId, QStringLiteral("op-42"));
        QCOMPARE(entry.station, QStringLiteral("bench-3"));
    }
}

void TestBenchWindow::operatorAndSoundKept()
{
    {
        // The reference is good inside this block only; the next makeWindow() destroys the window
        // behind it.
        BenchWindow &window = makeWindow();
        auto *operatorEdit = namedChild<QLineEdit>(&window, "operatorEdit");
        QCOMPARE(operatorEdit->text(), QString());
        operatorEdit->setFocus();
        QTest::keyClicks(operatorEdit, QStringLiteral("op-9"));
        // Return finishes the edit without starting any update, and that alone must be enough for
        // the name to be kept.
        QTest::keyClick(operatorEdit, Qt::Key_Return);
        auto *sound = namedChild<QCheckBox>(&window, "soundCheck");
        // The sound is on unless someone switched it off, and init() has cleared the settings. The
        // click below therefore turns it off.
        QVERIFY(sound->isChecked());
        sound->click();
    }
    BenchWindow &again = makeWindow();
    QCOMPARE(namedChild<QLineEdit>(&again, "operatorEdit")->text(), QStringLiteral("op-9"));
    QVERIFY(!namedChild<QCheckBox>(&again, "soundCheck")->isChecked());

    // --operator wins, and is kept for the next time.
    BenchOptions options;
    QString message;
    QCOMPARE(options.parse({"vantor-updater", "bench", "--operator", "op-1"}, &message),
             BenchOptions::kContinue);
    // Done by hand because makeWindow() has no way to pass an operator. Configuration, packages
    // and keeper are reused, and m_model stays empty since no row is looked up afterwards.
    m_model = nullptr;
    m_window.reset();
    m_window = std::make_unique<BenchWindow>(
        *m_config, [this] { return m_packages.get(); }, options, m_keeper.get());
    QCOMPARE(namedChild<QLineEdit>(m_window.get(), "operatorEdit")->text(), QStringLiteral("op-1"));
    // Read through a fresh QSettings, so it is the stored value that is checked and not the text
    // of the field.
    QCOMPARE(QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile)
                 .value(BenchWindow::kOperatorKey)
                 .toString(),
             QStringLiteral("op-1"));
}

void TestBenchWindow::nothingCutOff_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("title");
    QTest::addColumn<QString>("updateAll");

    const QString english = QStringLiteral("Vantor Updater — Bench");
    const QString japanese = QStringLiteral("Vantor アップデートツール — 一括更新");
    QTest::newRow("1280 x 720") << QSize(1280, 720) << "C" << english << "&Update all";
    QTest::newRow("1920 x 1080") << QSize(1920, 1080) << "C" << english << "&Update all";
    // Japanese text has other widths than English, so both sizes are tried in both languages.
    QTest::newRow("1280 x 720, Japanese")
        << QSize(1280, 720) << "ja_JP" << japanese << "すべて更新(&U)";
    QTest::newRow("1920 x 1080, Japanese")
        << QSize(1920, 1080) << "ja_JP" << japanese << "すべて更新(&U)";
}

// Every cell, header and button shows its whole text at the size a bench screen gives it, in
// each language the program speaks.
void TestBenchWindow::nothingCutOff()
{
    QFETCH(QSize, size);
    QFETCH(QString, locale);
    QFETCH(QString, title);
    QFETCH(QString, updateAll);
    // Must come before the window is made: texts are translated as the widgets are built.
    // cleanup() removes the translators again.
    Translations::install(*qApp, QLocale(locale));
    for (int k = 1; k <= 4; ++k)
        plug(k);
    // One refused and one unplugged monitor bring the longer failure texts into the table, beside
    // two rows that simply succeed.
    monitor(2).setFault(6, VirtualMonitor::Fault::Refuse);
    monitor(4).setFault(6, VirtualMonitor::Fault::WriteFailure, 3);
    BenchWindow &window = makeWindow(true);
    window.resize(size);
    for (const char *path : {"vmon:1", "vmon:2", "vmon:3", "vmon:4"})
        QTRY_VERIFY_WITH_TIMEOUT(finished(path), kTimeoutMs);
    // The last change of text comes when the loss of the monitor is noticed, so measuring has to
    // wait for it.
    QTRY_VERIFY_WITH_TIMEOUT(!m_model->row(rowOf("vmon:4")).attached, kTimeoutMs);
    // A window grows when its contents need more room than the size asked for, so an unchanged
    // size shows that the layout fits.
    QCOMPARE(window.size(), size);
    QCOMPARE(window.windowTitle(), title);
    QCOMPARE(button("updateAllButton")->text(), updateAll);

    QTableView *view = table();
    QHeaderView *header = view->horizontalHeader();
    for (int column = 0; column < m_model->columnCount(); ++column) {
        if (view->isColumnHidden(column))
            continue;
        const QString title = m_model->headerData(column, Qt::Horizontal).toString();
        // A header may be broken over several lines. Each line is measured alone, as the section
        // has to be as wide as the widest line and not as the whole title.
        for (const QString &line : title.split(QLatin1Char('\n')))
            QVERIFY2(header->sectionSize(column) >= header->fontMetrics().horizontalAdvance(line),
                     qPrintable(line));
        for (int row = 0; row < m_model->rowCount(); ++row) {
            const QModelIndex index = m_model->index(row, column);
            // Set up with the view's own font and icon size, so that sizeHint() measures a cell as
            // the view paints it.
            QStyleOptionViewItem option;
            option.initFrom(view);
            option.font = view->font();
            // A view without an icon size of its own reports an invalid one; 16 by 16 is used
            // then, to leave room for an icon.
            option.decorationSize = view->iconSize().isValid() ? view->iconSize() : QSize(16, 16);
            // The width the delegate wants for text and icon. If a cell gets 80 pixels and needs
            // 95, the failure message ends in "80 < 95".
            const int needed = view->itemDelegate()->sizeHint(option, index).width();
            QVERIFY2(view->visualRect(index).width() >= needed,
                     qPrintable(QStringLiteral("%1: %2 < %3")
                                    .arg(index.data().toString())
                                    .arg(view->visualRect(index).width())
                                    .arg(needed)));
        }
    }
    // The whole table fits without a horizontal scroll bar.
    QVERIFY(!view->horizontalScrollBar()->isVisible());
    // Buttons and check boxes are found by type, so ones added to the window later are measured as
    // well.
    for (QPushButton *button : window.findChildren<QPushButton *>())
        QVERIFY2(button->width() >= button->sizeHint().width(), qPrintable(button->text()));
    for (QCheckBox *box : window.findChildren<QCheckBox *>())
        QVERIFY2(box->width() >= box->sizeHint().width(), qPrintable(box->text()));
}

void TestBenchWindow::sixteenAt1280x720_data()
{
    QTest::addColumn<QString>("locale");
    QTest::newRow("English") << "C";
    QTest::newRow("Japanese") << "ja_JP";
}

// A full bench on a small screen: every row in view, the last plug-in's serial whole, the counts
// in the status line, the history pane folded away until asked for.
void TestBenchWindow::sixteenAt1280x720()
{
    QFETCH(QString, locale);
    Translations::install(*qApp, QLocale(locale));
    // Equal to the number of virtual monitors in the fixture; a larger number would make monitor()
    // throw.
    constexpr int kMonitors = 16;
    BenchWindow &window = makeWindow(false);
    window.resize(1280, 720);
    auto *hint = namedChild<QLabel>(&window, "emptyHint");
    QTRY_VERIFY_WITH_TIMEOUT(hint->isVisible(), kTimeoutMs); // nothing plugged in yet
    QVERIFY(namedChild<QLabel>(&window, "buildLabel")->text().contains(QLatin1String("V2.3.6")));
    auto *history = namedChild<QTreeView>(&window, "historyView");
    QVERIFY(!history->isVisible());

    // Stops at 15. The last monitor is plugged in separately below, so that its arrival is the one
    // being announced.
    for (int k = 1; k < kMonitors; ++k)
        plug(k);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), kMonitors - 1, kTimeoutMs);
    // The last one with the longest serial there is, plugged in at the bottom.
    VirtualMonitor::Identity identity;
    // Set directly, as plug() would write its own serial over it.
    identity.serial = "VM2612169999";
    monitor(kMonitors).setIdentity(identity);
    vmshim::DeviceOptions options;
    options.path = "vmon:16";
    vmshim::add(&monitor(kMonitors), options);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), kMonitors, kTimeoutMs);
    QVERIFY(!hint->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(namedChild<QLabel>(&window, "announceLabel")
                                 ->text()
                                 .contains(QLatin1String("VM2612169999")),
                             kTimeoutMs);

    QTableView *view = table();
    // No vertical scroll bar means that all sixteen rows fit at this height, the last one
    // included.
    QVERIFY(!view->verticalScrollBar()->isVisible());
    const QModelIndex serial = m_model->index(kMonitors - 1, BenchTableModel::Serial);
    QCOMPARE(serial.data().toString(), QStringLiteral("VM2612169999"));
    QVERIFY(view->viewport()->rect().contains(view->visualRect(serial)));
    QStyleOptionViewItem option;
    option.initFrom(view);
    option.font = view->font();
    // Polled, because the column may take its final width in a layout pass after the row was
    // added.
    QTRY_VERIFY_WITH_TIMEOUT(view->visualRect(serial).width() >=
                                 view->itemDelegate()->sizeHint(option, serial).width(),
                             kTimeoutMs);
    // Nothing was started, as the window was made without automatic updates, so all sixteen
    // monitors count as waiting.
    QTRY_COMPARE_WITH_TIMEOUT(
        namedChild<QLabel>(&window, "countsLabel")->text(),
        locale == QLatin1String("C")
            ? QStringLiteral("Now: 16 waiting, 0 updating, 0 updated, 0 failed")
            : namedChild<QLabel>(&window, "countsLabel")->text(),
        kTimeoutMs);

    // The history pane comes back by keyboard, and so does its divider.
    QApplication::setActiveWindow(&window);
    auto *historyButton = namedChild<QPushButton>(&window, "historyButton");
    historyButton->setFocus();
    QTest::keyClick(historyButton, Qt::Key_Space);
    QTRY_VERIFY_WITH_TIMEOUT(history->isVisible(), kTimeoutMs);
    auto *splitter = namedChild<QSplitter>(&window, "benchSplitter");
    // The splitter divides its height anew when the posted layout request is handled. Without this
    // the height read next would belong to the old layout and the step could not be measured from
    // it.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); // the pane laid out
    const int tableHeight = splitter->sizes().at(0);
    // Ctrl+Shift+Up moves the divider up by one step, so the upper part, the table at index 0,
    // loses exactly kDividerStepPx.
    QTest::keyClick(historyButton, Qt::Key_Up, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(splitter->sizes().at(0), tableHeight - BenchWindow::kDividerStepPx);
}

// `bench --auto` on a station set up as `update` reads it: the configuration file names the
// station, the environment the operator. The rows carry them until the technician types others.
void TestBenchWindow::recordSettingsReachTheRows()
{
    // Written before the window is made, because the window fills its fields when it is built.
    configureStation(configHome(), "desk-7");
    qputenv("VANTOR_OPERATOR", "op-42");
    // Earlier benches kept the host name they showed; it was never typed.
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile)
        .setValue(BenchWindow::kStationKey, QSysInfo::machineHostName());
    plug(1);
    {
        BenchWindow &window = makeWindow(true, "hwtype=0x1200", QString());
        auto *stationEdit = namedChild<QLineEdit>(&window, "stationEdit");
        auto *operatorEdit = namedChild<QLineEdit>(&window, "operatorEdit");
        // The stored host name must lose against the configured station, as it was a default once
        // shown and not a choice.
        QCOMPARE(stationEdit->text(), QStringLiteral("desk-7"));
        QCOMPARE(operatorEdit->text(), QStringLiteral("op-42"));
        QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
        QList<HistoryEntry> rows = history();
        QCOMPARE(rows.size(), 1);
        QCOMPARE(rows.at(0).station, QStringLiteral("desk-7"));
        QCOMPARE(rows.at(0).operatorId, QStringLiteral("op-42"));

        // Typed: for the updates started from now on.
        for (QLineEdit *edit : {stationEdit, operatorEdit}) {
            // Clears the old value before typing, since keyClicks() adds to the text that is
            // there, and confirms with Return.
            edit->setFocus();
            edit->clear();
            QTest::keyClicks(edit, edit == stationEdit ? QStringLiteral("desk-9")
                                                       : QStringLiteral("op-9"));
            QTest::keyClick(edit, Qt::Key_Return);
        }
        // The next monitor on the bench.
        plug(2);
        // Monitor 2 is plugged in after the edits, so its update is the first one to start with
        // the new names.
        QTRY_COMPARE_WITH_TIMEOUT(startFrames(monitor(2)), 2, kTimeoutMs);
        QTRY_COMPARE_WITH_TIMEOUT(state("vmon:2"), BenchState::Done, kTimeoutMs);
        rows = history(); // newest first
        QCOMPARE(rows.size(), 2);
        QCOMPARE(rows.at(0).station, QStringLiteral("desk-9"));
        QCOMPARE(rows.at(0).operatorId, QStringLiteral("op-9"));
        // The row of the first update keeps its old station: the values belong to the moment an
        // update started and later typing does not rewrite them.
        QCOMPARE(rows.at(1).station, QStringLiteral("desk-7"));
    }

    // What was typed is there the next time; an emptied field is the configured value again.
    BenchWindow &again = makeWindow(false, "hwtype=0x1200", QString());
    auto *stationEdit = namedChild<QLineEdit>(&again, "stationEdit");
    // The configuration file still says desk-7, so this shows that a typed station wins over it in
    // a new window.
    QCOMPARE(stationEdit->text(), QStringLiteral("desk-9"));
    QCOMPARE(namedChild<QLineEdit>(&again, "operatorEdit")->text(), QStringLiteral("op-9"));
    stationEdit->setFocus();
    stationEdit->clear();
    QTest::keyClick(stationEdit, Qt::Key_Return);
    QCOMPARE(stationEdit->text(), QStringLiteral("desk-7"));
    QCOMPARE(again.controller()->station(), QStringLiteral("desk-7"));
    // The key has to be gone, not stored as an empty text, so that a later change in the
    // configuration file reaches this bench.
    QVERIFY(!QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile)
                 .contains(BenchWindow::kStationKey));
}

// The last row of an update that ended just before the window closed reaches the file, even when
// another program holds the file at that moment.
void TestBenchWindow::closedRightAfterAnUpdateKeepsItsLastRow()
{
    plug(1);
    BenchOptions options;
    options.pollIntervalMs = kPollMs;
    BenchWindow &window = makeWindowOfItsOwn(options);
    // A reader of its own on the default file, because this window keeps its record itself and
    // m_keeper is empty.
    const UpdateHistory file(UpdateHistory::defaultFilePath());
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("vmon:1") >= 0, kTimeoutMs);
    // Holds the update after its start, which leaves time for the first row to be written before
    // another program locks the file.
    monitor(1).setBusPaused(true);
    QTest::mouseClick(button("updateAllButton"), Qt::LeftButton);
    QCOMPARE(state("vmon:1"), BenchState::Updating);
    QList<HistoryEntry> rows;
    // The running row must be in the file first. What has to wait for the lock is then just the
    // final state of that row.
    QTRY_VERIFY_WITH_TIMEOUT(file.read(&rows) && rows.size() == 1, kTimeoutMs);
    {
        // From here on the last row has to wait for the other program.
        FileHolder holder(file.filePath());
        QVERIFY(holder.isHolding());
        monitor(1).setBusPaused(false);
        // The row on screen reaches Done although its record cannot be written yet, so the window
        // does not wait for the file during an update.
        QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
        // Allowed, because no update is running any more; the unwritten row is dealt with when the
        // window is destroyed.
        QVERIFY(window.close());
        // The window says that it waits for the file; the other program lets go then.
        QStringList notices;
        // The lambda refers to locals of this block. The controller that calls it is destroyed by
        // the reset below, inside the same block, so it cannot outlive them.
        connect(window.controller(), &BenchController::recordNotice, this,
                [&](const QString &text) {
                    notices << text;
                    holder.release();
                });
        m_model = nullptr;
        // Destruction has to wait for the last row. It announces this first, the slot above then
        // frees the file, and the reset can return. Without the notice the lock would be held all
        // through that wait.
        m_window.reset();
        QCOMPARE(notices.size(), 1);
    }
    // Read once without polling: the row has to be there as soon as the window is gone.
    QVERIFY(file.read(&rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.at(0).outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(rows.at(0).source, QStringLiteral("bench window"));
}

// Deleted while two monitors are being updated (the close button refuses, the program's end does
// not): both updates are stopped after the frame on the wire and awaited, nothing is left running.
void TestBenchWindow::deletedMidUpdateStopsAndWaits()
{
    plug(1);
    plug(2);
    // At full speed both updates could be over before the window is deleted, and there would be
    // nothing left to stop.
    monitor(1).setReportIntervalUs(kSlowReportIntervalUs);
    monitor(2).setReportIntervalUs(kSlowReportIntervalUs);
    makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, kTimeoutMs);
    QTest::mouseClick(button("updateAllButton"), Qt::LeftButton);
    // binType turns from negative to a package number when a package is on its way. Waiting for
    // both rows makes sure that the deletion hits two real transfers.
    QTRY_VERIFY_WITH_TIMEOUT(m_model->row(rowOf("vmon:1")).binType >= 0 &&
                                 m_model->row(rowOf("vmon:2")).binType >= 0,
                             kTimeoutMs);
    QVERIFY(m_window->isUpdating());
    m_model = nullptr;
    m_window.reset();

    for (int k = 1; k <= 2; ++k) {
        // Every handle opened on the monitor was closed again, so no thread is still using the
        // device.
        QCOMPARE(monitor(k).openCount(), monitor(k).closeCount());
        QVERIFY(monitor(k).violations().empty());
        MonitorLock lock;
        // Taking the lock succeeds only if the window's own lock on this monitor was given back.
        QVERIFY2(lock.acquire("vmon:" + QByteArray::number(k)), qPrintable(lock.error()));
    }
    // In the file by the time the window was gone.
    QList<HistoryEntry> rows;
    // Reads the file directly, as history() flushes and waits and would hide a row that was
    // written too late.
    QVERIFY(m_keeper->history()->read(&rows));
    QCOMPARE(rows.size(), 2);
    for (const HistoryEntry &entry : rows) {
        // Stopped is the usual end. Ok is accepted because an update may just finish before the
        // stop reaches it, but a row left as running would fail.
        QVERIFY2(entry.outcome == HistoryEntry::Outcome::Stopped ||
                     entry.outcome == HistoryEntry::Outcome::Ok,
                 qPrintable(HistoryEntry::outcomeName(entry.outcome)));
    }
}

void TestBenchWindow::wordsInTheUsersLanguage_data()
{
    QTest::addColumn<QString>("locale");
    QTest::addColumn<QString>("fits");
    QTest::addColumn<QString>("unfit");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("source");

    // The C locale shows the stored words as they are.
    QTest::newRow("C") << "C"
                       << "ok"
                       << "model-mismatch"
                       << "ok"
                       << "bench window";
    QTest::newRow("Japanese") << "ja_JP"
                              << "適合"
                              << "機種不一致"
                              << "成功"
                              << "一括更新ウィンドウ";
}

// The verdicts, the outcomes and the source read in the window's language; the revision as the
// command line writes it.
void TestBenchWindow::wordsInTheUsersLanguage()
{
    QFETCH(QString, locale);
    QFETCH(QString, fits);
    QFETCH(QString, unfit);
    QFETCH(QString, outcome);
    QFETCH(QString, source);
    Translations::install(*qApp, QLocale(locale));
    plug(1);
    plug(2);
    // Starts from the identity plug() gave, so the serial is kept and just the model differs from
    // the build.
    VirtualMonitor::Identity other = monitor(2).identity();
    other.model = 0x13;
    monitor(2).setIdentity(other);
    // Automatic mode is on, so the mismatched monitor would be started too if its verdict did not
    // hold it back.
    BenchWindow &window = makeWindow(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_model->rowCount(), 2, kTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    const auto cell = [this](const char *path, int column) {
        return m_model->index(rowOf(path), column).data().toString();
    };
    QCOMPARE(cell("vmon:1", BenchTableModel::Verdict), fits);
    QCOMPARE(cell("vmon:2", BenchTableModel::Verdict), unfit);
    // The row itself keeps the untranslated word. Translation happens in the cell, so code that
    // compares verdicts works in any language.
    QCOMPARE(m_model->row(rowOf("vmon:2")).verdict, QStringLiteral("model-mismatch"));
    QCOMPARE(cell("vmon:1", BenchTableModel::HwRevision), QStringLiteral("0x41"));

    // One row for two monitors: the one with the wrong model was never started and left nothing in
    // the history.
    QCOMPARE(history().size(), 1);
    QAbstractItemModel *pane = namedChild<QTreeView>(&window, "historyView")->model();
    // Polled, since the pane may show the running state until it has read the file again.
    QTRY_COMPARE_WITH_TIMEOUT(pane->index(0, BenchHistoryModel::Outcome).data().toString(), outcome,
                              kTimeoutMs);
    QCOMPARE(pane->index(0, BenchHistoryModel::Source).data().toString(), source);
}

void TestBenchWindow::releaseReachesTheMonitor()
{
    plug(1);
    BenchWindow &window = makeWindow(false);
    QVERIFY(button("releaseButton"));
    // Packages that differ from the window's build.
    const QByteArray app = fixtures::package(kAppPayload + 3000, 9, fixtures::kAppMarker);
    const QByteArray lang = fixtures::package(kLangPayload + 500, 11, fixtures::kLangMarker);
    // If the new packages were equal to the old ones, the payload comparison at the end could not
    // tell which of them had been sent.
    QVERIFY(app != m_app && lang != m_lang);
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("V2.4.0");
    // The same hwtype as the window's configuration, so that the release fits the monitor on the
    // bench.
    manifest.hwType = 0x1200;
    manifest.language = QStringLiteral("JP");
    manifest.made = QDateTime(QDate(2026, 12, 1), QTime(8, 0, 0), Qt::UTC);
    manifest.notesEn = QStringLiteral("Faster start-up.");
    manifest.notesJa = QStringLiteral("起動が速くなりました。");
    manifest.appSize = app.size();
    // The hash covers the whole package, header included, and is written in the manifest as hex
    // text.
    manifest.appSha256 = QString::fromLatin1(ReleaseKey::sha256(app).toHex());
    manifest.langSize = lang.size();
    manifest.langSha256 = QString::fromLatin1(ReleaseKey::sha256(lang).toHex());
    // A key made for this run. The trust list holds this one alone, so a release is accepted on
    // its signature and not on anything installed on the machine.
    const ReleaseKey key = ReleaseKey::generate();
    ReleaseTrust trust;
    trust.addKey(key);
    QByteArray file = ReleaseFile::assemble(manifest.toText(), app, lang, key);

    // A refused release changes nothing.
    QByteArray changed = file;
    // Flips a single bit in a copy. The intact file is used further down, so the refusal is due to
    // this bit and nothing else.
    changed[100] = char(changed.at(100) ^ 1);
    QVERIFY(!window.useRelease(Release::fromBytes(changed, trust)));
    // The refused release must leave no trace in the build line, which still describes the
    // window's own build.
    const QString before = namedChild<QLabel>(&window, "buildLabel")->text();
    QVERIFY(!before.contains(QStringLiteral("V2.4.0")));

    {
        // The window keeps the release alive after the caller's copy is gone.
        const Release release = Release::fromBytes(file, trust);
        QVERIFY2(release.isValid(), qPrintable(release.problem()));
        QVERIFY(BenchWindow::releaseText(release).contains(QStringLiteral("Faster start-up.")));
        QVERIFY(window.useRelease(release));
    }
    // Overwrites the caller's bytes as well. If the window read its packages from this buffer, the
    // monitor would receive zeros and the comparison below would fail.
    file.fill('\0');
    const QLabel *build = namedChild<QLabel>(&window, "buildLabel");
    QVERIFY2(build->text().contains(QStringLiteral("V2.4.0")), qPrintable(build->text()));
    // The build line names the key by the first 16 hex digits of its id, so an operator can see
    // who signed the release.
    QVERIFY(build->text().contains(key.idHex().left(16)));
    QVERIFY(build->toolTip().contains(QStringLiteral("Faster start-up.")));

    QTRY_VERIFY_WITH_TIMEOUT(rowOf("vmon:1") >= 0, kTimeoutMs);
    window.updateAll();
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    // Compared with the release's packages and not with m_app and m_lang: the update must use the
    // release from the moment it is taken.
    QCOMPARE(bytes(monitor(1).receivedPayload(0)), app.mid(VirtualMonitor::kHeaderSize));
    QCOMPARE(bytes(monitor(1).receivedPayload(1)), lang.mid(VirtualMonitor::kHeaderSize));
    QVERIFY(monitor(1).violations().empty());
    const QList<HistoryEntry> rows = history();
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().buildVersion, QStringLiteral("V2.4.0"));
}

void TestBenchWindow::lockedByTheSystemsSettings_data()
{
    QTest::addColumn<QString>("file"); // "system" or "config" (the user's)
    QTest::addColumn<QByteArray>("setting");
    QTest::addColumn<bool>("locked");
    QTest::newRow("locked in the system's file") << "system" << QByteArray("true") << true;
    QTest::newRow("yes, as the other switches take it") << "system" << QByteArray("yes") << true;
    QTest::newRow("false in the system's file") << "system" << QByteArray("false") << false;
    // The user cannot lock a bench, nor lift a lock, from a file of their own.
    QTest::newRow("in the user's own file") << "config" << QByteArray("true") << false;
}

void TestBenchWindow::lockedByTheSystemsSettings()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, setting);
    QFETCH(bool, locked);
    // The column is a folder name: "system" is the one set as XDG_CONFIG_DIRS and "config" the
    // user's XDG_CONFIG_HOME. The same file therefore counts as the administrator's or the user's
    // by its place alone.
    const QString folder = m_dir.filePath(file + QStringLiteral("/vantor-updater"));
    QVERIFY(QDir().mkpath(folder));
    QFile conf(folder + QStringLiteral("/vantor-updater.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("[bench]\nlocked=" + setting + "\n");
    // Closed by hand, so that the text is on disk before the window below reads it; the QFile
    // itself lives until the end of the test.
    conf.close();
    // What an earlier technician typed must not undo the lock either.
    QSettings(BenchWindow::kSettingsOrganization, BenchWindow::kSettingsFile)
        .setValue(BenchWindow::kStationKey, QStringLiteral("typed-before"));

    makeBuild();
    RecordKeeper::Options record;
    record.historyPath = m_historyPath;
    m_keeper = std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceBenchWindow), record);
    BenchOptions options;
    options.pollIntervalMs = kPollMs;
    m_window = std::make_unique<BenchWindow>(
        *m_config, [this] { return m_packages.get(); }, options, m_keeper.get());
    m_window->show();
    // The window has read the lock by now and must hold to it. The removal is needed here, since
    // init() clears the user's folder but not the system one, and a lock left there would reach
    // the next tests.
    QDir(m_dir.filePath(file)).removeRecursively();
    BenchWindow &window = *m_window;
    QCOMPARE(window.isLocked(), locked);
    QCOMPARE(namedChild<QLabel>(&window, "lockLabel")->isVisible(), locked);

    auto *station = namedChild<QLineEdit>(&window, "stationEdit");
    // A locked bench ignores the station typed earlier and shows the configured one; an open bench
    // brings the typed one back.
    QCOMPARE(station->text(),
             locked ? window.controller()->configuredStation() : QStringLiteral("typed-before"));
    station->setFocus();
    station->selectAll();
    QTest::keyClicks(station, QStringLiteral("line-9"));
    QTest::keyClick(station, Qt::Key_Return);
    // The keys are sent in both cases. The controller must take the new station exactly when the
    // bench is not locked.
    QCOMPARE(window.controller()->station() == QStringLiteral("line-9"), !locked);

    auto *automatic = namedChild<QCheckBox>(&window, "autoCheck");
    QTest::mouseClick(automatic, Qt::LeftButton, {}, automatic->rect().center());
    // Automatic updates are off in these options, so a click that is let through turns them on and
    // a blocked one leaves them off.
    QCOMPARE(window.controller()->autoUpdate(), !locked);
    auto *sound = namedChild<QCheckBox>(&window, "soundCheck");
    QTest::mouseClick(sound, Qt::LeftButton, {}, sound->rect().center());
    // The other way round from the switch above: the sound starts on, so it is still on just when
    // the click was blocked.
    QCOMPARE(sound->isChecked(), locked);
    QCOMPARE(button("releaseButton")->isEnabled(), !locked);
    // The button's slot refuses too: no dialog opens.
    if (locked) {
        // Calls the slot directly, past the disabled button. A dialog opened here would also block
        // the test, as nothing is set up to close it.
        window.loadRelease();
        QVERIFY(!QApplication::activeModalWidget());
    }
}

// Whatever had the keyboard, a scanner's keys go to the Scan field while a unit waits for its
// label; the other fields may still be typed in.
void TestBenchWindow::scanFieldHasTheKeyboard()
{
    plug(1);
    makeBuild();
    RecordKeeper::Options record;
    record.historyPath = m_historyPath;
    m_keeper = std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceBenchWindow), record);
    BenchOptions options;
    options.pollIntervalMs = kPollMs;
    // With a scan required, automatic mode does not start the monitor on plug-in; it waits for the
    // label and starts after that.
    options.scanRequired = true;
    options.autoUpdate = true;
    m_window = std::make_unique<BenchWindow>(
        *m_config, [this] { return m_packages.get(); }, options, m_keeper.get());
    m_model = qobject_cast<BenchTableModel *>(table()->model());
    m_window->show();
    // hasFocus() is true only in an active window, so the checks below depend on this wait.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    auto *scan = namedChild<QLineEdit>(m_window.get(), "scanEdit");
    QVERIFY(scan->isVisible());
    QTRY_VERIFY_WITH_TIMEOUT(rowOf("vmon:1") >= 0, kTimeoutMs);
    // The focus moves by itself once the unit is listed and waits for its label; no click brings
    // it there.
    QTRY_VERIFY(scan->hasFocus());
    table()->setFocus();
    QTRY_VERIFY(scan->hasFocus());
    auto *workOrder = namedChild<QLineEdit>(m_window.get(), "workOrderEdit");
    workOrder->setFocus();
    // Gives a delayed change of focus time to happen. Checking at once would pass even if the
    // window took the keyboard back a moment later.
    QTest::qWait(50);
    QVERIFY(workOrder->hasFocus());
    scan->setFocus();
    // The serial plug(1) gave the monitor, so the scan matches the waiting unit and lets its
    // update begin.
    QTest::keyClicks(scan, QStringLiteral("VM2612160001"));
    QTest::keyClick(scan, Qt::Key_Return);
    // Return takes the text and empties the field, ready for the next label; otherwise a second
    // scan would be added to the first.
    QCOMPARE(scan->text(), QString());
    QTRY_VERIFY_WITH_TIMEOUT(finished("vmon:1"), kTimeoutMs);
    QCOMPARE(state("vmon:1"), BenchState::Done);
}

// A finished row's context menu offers its service record; "Save as PDF…" writes the row's page
// where the file dialog says.
void TestBenchWindow::serviceRecordFromTheRow()
{
    plug(1);
    makeWindow(true);
    QTRY_COMPARE_WITH_TIMEOUT(state("vmon:1"), BenchState::Done, kTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(!history().isEmpty(), kTimeoutMs);
    // The newest row, and the only one here. Its serial and uid are what the file name and the
    // printed page are compared with.
    const HistoryEntry row = history().first();
    const int index = rowOf("vmon:1");
    table()->selectRow(index);

    QStringList offered;
    // Queued before the menu is opened, because the menu runs its own event loop inside the signal
    // below and the test would not get control back to look at it.
    QTimer::singleShot(0, this, [&offered] {
        auto *menu = qobject_cast<QMenu *>(QApplication::activePopupWidget());
        // No menu means that nothing is noted, and the comparison with the expected titles then
        // fails.
        if (!menu)
            return;
        if (auto *record = menu->findChild<QMenu *>(QStringLiteral("serviceRecordMenu"))) {
            offered << record->title();
            for (const QAction *action : record->actions())
                offered << action->text();
        }
        // Ends the menu's event loop, so that the signal below returns and the test goes on.
        menu->close();
    });
    const QRect cell = table()->visualRect(m_model->index(index, BenchTableModel::Serial));
    // Sends the signal a right click would cause, with the position of a cell in the row, so no
    // real pointer is needed.
    emit table()->customContextMenuRequested(cell.center());
    QStringList expected{QStringLiteral("Service record"), QStringLiteral("Save as PDF…")};
#ifdef UPDATER_HAVE_PRINTING
    // The print entry exists only in builds with printing, so the expected list follows the same
    // switch.
    expected << QStringLiteral("Print…");
#endif
    QCOMPARE(offered, expected);

    const QString path = m_dir.filePath(QStringLiteral("from-the-row.pdf"));
    QString suggested;
    // The same way in as for the menu: the timer fires inside the modal file dialog. The captured
    // locals are still alive, as saveServiceRecord() returns before they go.
    QTimer::singleShot(0, this, [&path, &suggested] {
        auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Taken before the test chooses its own path, since it is the name offered by the program
        // that is checked.
        suggested = dialog->selectedFiles().value(0);
        dialog->selectFile(path);
        static_cast<QDialog *>(dialog)->accept(); // protected in QFileDialog since Qt 6
    });
    m_window->saveServiceRecord();
    QCOMPARE(QFileInfo(suggested).fileName(),
             QStringLiteral("service-record_%1_%2.pdf").arg(row.serial, row.uid));
    QVERIFY(QFileInfo(path).size() > 0);
    // The page's text can be checked just where this tool is installed; the checks on the file
    // name and size have already run by then.
    if (QStandardPaths::findExecutable(QStringLiteral("pdftotext")).isEmpty())
        UPDATER_SKIP_UNLESS_REQUIRED(
            "pdftotext is needed (poppler-utils: scripts/install-deps.sh)");
    QProcess text;
    // The layout option keeps a label and its value on one line, which the patterns below rely on,
    // and the dash sends the text to standard output.
    text.start(QStringLiteral("pdftotext"), {QStringLiteral("-layout"), path, QStringLiteral("-")});
    QVERIFY(text.waitForFinished(kTimeoutMs));
    const QString page = QString::fromUtf8(text.readAllStandardOutput());
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("Row uid\\s+") + row.uid)),
             qPrintable(page));
    // bench-3 is the default station of makeWindow(), so this follows a value from the options
    // through the history to the printed page.
    QVERIFY2(page.contains(QRegularExpression(QStringLiteral("Station\\s+bench-3"))),
             qPrintable(page));
}

// Supplies a main() with a QApplication, which the widgets need. The moc output is included below
// because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TestBenchWindow)
#include "tst_benchwindow.moc"
