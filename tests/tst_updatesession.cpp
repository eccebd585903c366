/*
 * Runs UpdateSession against a virtual monitor that vmshim puts where the real device would be,
 * and checks what callers see: return codes, signals, history rows and the lock. A test first
 * shapes the monitor (absent, denied, locked, reordered), then builds an UpdateRig and a session
 * from it, calls open() and, where an update is wanted, start(). Progress and the end come back as
 * signals, so those tests spin the event loop. The monitor and the shim's settings are shared by
 * all tests, so init() and cleanup() put them back around each one.
 */
#include "device/monitorlock.h"
#include "history/updatehistory.h"
#include "session/identityprobe.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/exitcode.h"
#include "update/updateresult.h"

#include "fixtures.h"
#include "hidshim.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QTemporaryDir>
#include <QtTest>

#include <cerrno>
#include <memory>

// The session every face runs an update through, and the outcome table behind its results.
class TestUpdateSession : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void startRefusals_data();
    void startRefusals();
    void finishedOnceAfterTheRow();
    void refusalsGetTheirRow_data();
    void refusalsGetTheirRow();
    void lockHeldUntilFinished();
    void opensWhatItLocked();
    void outcomeTable_data();
    void outcomeTable();
    void probeVerdicts_data();
    void probeVerdicts();

private:
    std::unique_ptr<UpdateRig> makeRig(bool validPackages);

    // One object serves all tests and data rows, so what a row expects of requests() holds only
    // because init() resets it first.
    VirtualMonitor m_monitor;
    // Attached only by opensWhatItLocked(), which also resets it; init() leaves it alone.
    VirtualMonitor m_other;
};

namespace {

// An upper bound, not a delay: the waits return as soon as their condition holds.
constexpr int kUpdateTimeoutMs = 20000;

// Travels through the data table as an int. Present matches neither branch in startRefusals() and
// so keeps the monitor that init() attached.
enum class Attached { Present, Absent, Denied };

} // namespace

// Qt Test calls this before each test function and again before each data row. The reset comes
// first so that no request of the previous row is counted in the next.
void TestUpdateSession::init()
{
    m_monitor.reset();
    vmshim::attach(&m_monitor);
}

// Runs even when a check has failed and left the test early, so a hook set by opensWhatItLocked()
// can't reach into the next test's enumeration.
void TestUpdateSession::cleanup()
{
    vmshim::setEnumerateHook(nullptr);
    vmshim::attach(nullptr);
}

// Both packages are switched on. With validPackages false only the application is junk; the
// language package stays good, so one bad package is enough for the refusal. The hwtype 0x1200
// accepts model byte 0x12, which the rows of probeVerdicts() depend on.
std::unique_ptr<UpdateRig> TestUpdateSession::makeRig(bool validPackages)
{
    return UpdateRig::fromContent("hwtype=0x1200\r\nupdateapp=true\r\nupdatelang=true",
                                  validPackages ? fixtures::package(3000, 57, fixtures::kAppMarker)
                                                : QByteArray("junk"),
                                  fixtures::package(1500, 7, fixtures::kLangMarker));
}

void TestUpdateSession::startRefusals_data()
{
    QTest::addColumn<bool>("validPackages");
    QTest::addColumn<int>("attached");
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("opens"); // how often the session tried to open a monitor

    // The monitor is present here, so zero opens shows that the packages are judged before any
    // device is touched.
    QTest::newRow("bad packages: no monitor is looked for")
        << false << int(Attached::Present) << int(ResultBadPackages) << 0;
    // The attempt is counted although it finds nothing to open.
    QTest::newRow("no monitor") << true << int(Attached::Absent) << int(ResultMonitorNotFound) << 1;
    QTest::newRow("no permission")
        << true << int(Attached::Denied) << int(ResultPermissionDenied) << 1;
}

void TestUpdateSession::startRefusals()
{
    QFETCH(bool, validPackages);
    QFETCH(int, attached);
    QFETCH(int, outcome);
    QFETCH(int, opens);
    if (attached == int(Attached::Absent))
        vmshim::attach(nullptr);
    else if (attached == int(Attached::Denied))
        vmshim::setOpenErrno(&m_monitor, EACCES);
    // Must come after the set-up and before open(), so that openCalls() holds the session's own
    // attempts alone.
    vmshim::resetCounters();

    // The rig is declared before the session in each test, so the session is destroyed first,
    // while what it was built from still exists.
    const std::unique_ptr<UpdateRig> rig = makeRig(validPackages);
    const std::unique_ptr<UpdateSession> session = rig->makeSession();
    QSignalSpy finished(session.get(), &UpdateSession::finished);
    // A refusal is the return value of open() itself; no event loop has to run before report()
    // holds the same code.
    QCOMPARE(int(session->open()), outcome);
    QCOMPARE(session->report().code, outcome);
    QCOMPARE(vmshim::openCalls(), opens);
    QVERIFY(!session->isRunning());
    // Lets a wrongly queued finished() arrive; without this turn of the event loop a count of 0
    // would prove little.
    QTest::qWait(50);
    QCOMPARE(finished.count(), 0); // only a started update ends with finished()
    QVERIFY(m_monitor.requests().empty());
}

void TestUpdateSession::finishedOnceAfterTheRow()
{
    // Declared before the history so the directory, and the database file in it, outlives the
    // object that writes there.
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UpdateHistory history(dir.filePath(QStringLiteral("history.sqlite")));
    const std::unique_ptr<UpdateRig> rig = makeRig(true);
    const std::unique_ptr<UpdateSession> session = rig->makeSession(&history);

    QList<UpdateReport> reports;
    QList<HistoryEntry> rowsAtFinish;
    QList<qint64> recorded;
    // Notes how many finished() signals had arrived at each recorded(). The expected {1} means
    // finished() came first; {0} would mean the reverse order.
    QList<int> reportsAtRecorded;
    // The row is written off this thread: recorded() follows finished(), with the row complete.
    connect(session.get(), &UpdateSession::recorded, this, [&](qint64 id) {
        recorded << id;
        reportsAtRecorded << reports.size();
        // Inside the lambda a failing QVERIFY leaves only the lambda. The test is still marked as
        // failed, but the code below runs on.
        QVERIFY(history.read(&rowsAtFinish));
    });
    // Keeps the reason for a row that could not be written, so the check below can print it
    // instead of just failing on a missing row.
    QStringList notRecorded;
    connect(rig->lastKeeper(), &RecordKeeper::notice, this,
            [&notRecorded](const QString &kind, const QString &why) {
                if (kind == QLatin1String("not-recorded"))
                    notRecorded << why;
            });
    connect(session.get(), &UpdateSession::finished, this,
            [&](const UpdateReport &report) { reports << report; });
    int identities = 0;
    connect(session.get(), &UpdateSession::identity, this, [&identities] { ++identities; });

    QVERIFY(UpdateRig::start(*session));
    QVERIFY(session->isRunning());
    QTRY_COMPARE_WITH_TIMEOUT(reports.size(), 1, kUpdateTimeoutMs);
    QTRY_COMPARE_WITH_TIMEOUT(recorded.size(), 1, kUpdateTimeoutMs);
    // Both signals are in by now; the extra 50 ms give a second finished() or recorded() time to
    // show up before the counts are compared.
    QTest::qWait(50);
    QCOMPARE(reportsAtRecorded, QList<int>({1}));
    QCOMPARE(reports.size(), 1);
    QCOMPARE(reports[0].code, int(ResultOk));
    QCOMPARE(identities, 2); // one per package
    QVERIFY2(notRecorded.isEmpty(), qPrintable(notRecorded.join(QLatin1Char(';'))));
    QVERIFY(!session->isRunning());
    // The row was complete when the session said it was recorded.
    QCOMPARE(rowsAtFinish.size(), 1);
    QCOMPARE(rowsAtFinish[0].outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(recorded, QList<qint64>({rowsAtFinish[0].id}));
    QCOMPARE(rowsAtFinish[0].path, QStringLiteral("vmon:1"));
}

// The two "held" rows differ only in the path: one names vmon:1, the other leaves the choice to
// the session. Both must end in the same history row.
void TestUpdateSession::refusalsGetTheirRow_data()
{
    QTest::addColumn<int>("outcome");
    // The exit code stored in the row, not the result value: ResultInUse becomes 75 and
    // ResultPermissionDenied 77, the same pairs outcomeTable() checks.
    QTest::addColumn<int>("code");
    QTest::addColumn<QByteArray>("path"); // empty: the first monitor, as the window opens it

    QTest::newRow("held by another updater") << int(ResultInUse) << 75 << QByteArray("vmon:1");
    QTest::newRow("held, the window's first monitor") << int(ResultInUse) << 75 << QByteArray();
    QTest::newRow("no permission") << int(ResultPermissionDenied) << 77 << QByteArray("vmon:1");
}

// A monitor that is there but may not be updated now is an attempt worth a row, with the serial
// that enumeration listed, whichever way it was refused.
void TestUpdateSession::refusalsGetTheirRow()
{
    QFETCH(int, outcome);
    QFETCH(int, code);
    QFETCH(QByteArray, path);
    VirtualMonitor::Identity identity;
    identity.serial = "SN-LISTED";
    m_monitor.setIdentity(identity);
    // Declared outside the branch so that the lock taken below is still held when the session
    // tries to open the monitor.
    MonitorLock other;
    if (outcome == ResultInUse)
        QVERIFY(other.acquire("vmon:1"));
    else
        vmshim::setOpenErrno(&m_monitor, EACCES);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    UpdateHistory history(dir.filePath(QStringLiteral("history.sqlite")));
    const std::unique_ptr<UpdateRig> rig = makeRig(true);
    RecordKeeper keeper(rig->config(), QLatin1String(RecordKeeper::kSourceWindow), &history);
    const std::unique_ptr<UpdateSession> session = rig->makeSession(&keeper);
    // With a path the caller passes the serial from its own listing. Without one it passes
    // nothing, and the session has to find SN-LISTED itself.
    const QString listed = path.isEmpty() ? QString() : QStringLiteral("SN-LISTED");
    QCOMPARE(int(session->open(path, listed)), outcome);
    // Rows are written off this thread; reading before the flush could find the table still empty.
    QVERIFY(history.flush(kUpdateTimeoutMs));
    QVERIFY(m_monitor.requests().empty()); // nothing reached the monitor

    QList<HistoryEntry> rows;
    QVERIFY(history.read(&rows));
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows[0].code, code);
    QCOMPARE(rows[0].outcome, HistoryEntry::Outcome::Failed);
    QCOMPARE(rows[0].serial, QStringLiteral("SN-LISTED"));
    QCOMPARE(rows[0].path, QStringLiteral("vmon:1"));
    QCOMPARE(rows[0].source, QStringLiteral("window"));
}

// The lock is the only thing between two updaters: it must last to the worker's last word.
void TestUpdateSession::lockHeldUntilFinished()
{
    const std::unique_ptr<UpdateRig> rig = makeRig(true);
    const std::unique_ptr<UpdateSession> session = rig->makeSession();
    // Once false it stays false, and the short-circuit then skips further attempts to take the
    // lock.
    bool heldAtEveryProgress = true;
    int progressSeen = 0;
    bool freeAtFinished = false;
    connect(session.get(), &UpdateSession::progress, this, [&] {
        ++progressSeen;
        MonitorLock second;
        heldAtEveryProgress = heldAtEveryProgress && !second.acquire("vmon:1");
    });
    connect(session.get(), &UpdateSession::finished, this, [&] {
        MonitorLock second;
        // Tried inside the handler, so the lock must be free by the time finished() is emitted,
        // not just some time later.
        freeAtFinished = second.acquire("vmon:1");
    });
    QSignalSpy finished(session.get(), &UpdateSession::finished);
    QCOMPARE(int(session->open("vmon:1")), int(ResultOk));
    // Shows that open() takes the lock already; if start() took it, another updater could slip in
    // between the two calls.
    MonitorLock beforeStart;
    QVERIFY(!beforeStart.acquire("vmon:1"));
    session->start();
    QVERIFY(finished.wait(kUpdateTimeoutMs));
    // Without any progress signal heldAtEveryProgress would still be true, so this makes sure the
    // check really ran.
    QVERIFY(progressSeen > 2);
    QVERIFY(heldAtEveryProgress);
    QVERIFY(freeAtFinished);
}

namespace {

// The enumerate hook is a plain function without captures, so the monitor reaches it through this
// global. Null means there is nothing to move.
VirtualMonitor *g_first = nullptr;

// Moves the first monitor to the end of the listing, keeping its path: the window's first monitor
// changes between the listing and the open.
void moveFirstToBack()
{
    VirtualMonitor *first = g_first;
    // Cleared before the move, so the hook acts on the first enumeration only and later ones see a
    // stable order.
    g_first = nullptr;
    if (!first)
        return;
    vmshim::remove(first);
    vmshim::DeviceOptions same;
    same.path = "vmon:1";
    vmshim::add(first, same);
}

} // namespace

// The listing starts as m_monitor, m_other; the hook turns it round during open(). A session that
// locked vmon:1 and then opened "the first monitor" again would send the update to m_other.
void TestUpdateSession::opensWhatItLocked()
{
    m_other.reset();
    vmshim::attachAll({&m_monitor, &m_other});
    g_first = &m_monitor;
    vmshim::setEnumerateHook(&moveFirstToBack);

    const std::unique_ptr<UpdateRig> rig = makeRig(true);
    const std::unique_ptr<UpdateSession> session = rig->makeSession();
    QSignalSpy finished(session.get(), &UpdateSession::finished);
    QCOMPARE(int(session->open()), int(ResultOk));
    QCOMPARE(session->path(), QByteArray("vmon:1"));
    session->start();
    QVERIFY(finished.wait(kUpdateTimeoutMs));
    QCOMPARE(session->report().code, int(ResultOk));
    // The locked monitor got the update; the one listed first by the time of the open got nothing.
    QVERIFY(!m_monitor.requests().empty());
    QVERIFY(m_other.requests().empty());
}

void TestUpdateSession::outcomeTable_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("key");
    // A fragment looked for with contains(), or empty when the result must have no text.
    QTest::addColumn<QString>("text");

    QTest::newRow("ok") << int(ResultOk) << 0 << "ok"
                        << "Update finished.";
    QTest::newRow("model") << int(ResultModelMismatch) << 1 << "model-mismatch"
                           << "Model does not match.";
    QTest::newRow("revision") << int(ResultHardwareRefused) << 2 << "hardware-refused"
                              << "Hardware does not match.";
    QTest::newRow("link") << int(ResultLinkFailure) << 5 << "link-failure"
                          << "Communication failed.";
    // Shares its text with the link failure above; only the exit code (6 against 5) and the key
    // tell the two apart.
    QTest::newRow("refused") << int(ResultDeviceRefused) << 6 << "device-refused"
                             << "Communication failed.";
    QTest::newRow("no reply") << int(ResultNoDevice) << 7 << "no-reply"
                              << "Can't connect to device.";
    QTest::newRow("bad packages") << int(ResultBadPackages) << 65 << "bad-packages"
                                  << "File format error.";
    QTest::newRow("not found") << int(ResultMonitorNotFound) << 69 << "not-found"
                               << "No device";
    QTest::newRow("permission") << int(ResultPermissionDenied) << 77 << "permission-denied"
                                << "sudo udevadm control --reload-rules\nsudo udevadm trigger";
    QTest::newRow("in use") << int(ResultInUse) << 75 << "in-use"
                            << "being updated by another program";
    QTest::newRow("stopped") << int(ResultStopped) << 130 << "stopped"
                             << "the monitor needs a new update";
    // The value 3 has no entry of its own: it falls back to exit code 70 with an empty key and an
    // empty text.
    QTest::newRow("no outcome") << 3 << 70 << ""
                                << "";
}

void TestUpdateSession::outcomeTable()
{
    QFETCH(int, outcome);
    QFETCH(int, exitCode);
    QFETCH(QString, key);
    QFETCH(QString, text);
    QCOMPARE(ExitCode::forResult(outcome), exitCode);
    QCOMPARE(updateResultKey(outcome), key);
    // Needs its own branch because every string contains the empty one, so contains() would pass
    // whatever the text was.
    if (text.isEmpty())
        QVERIFY(updateResultText(outcome).isEmpty());
    else
        QVERIFY2(updateResultText(outcome).contains(text), qPrintable(updateResultText(outcome)));
}

void TestUpdateSession::probeVerdicts_data()
{
    QTest::addColumn<int>("model");
    // Zero leaves the open working; another value is the errno it fails with.
    QTest::addColumn<int>("openErrno");
    QTest::addColumn<int>("verdict");
    QTest::addColumn<bool>("identityRead");
    QTest::addColumn<int>("requests"); // identity query and end frame, or nothing

    QTest::newRow("fits") << 0x12 << 0 << int(ResultOk) << true << 2;
    QTest::newRow("other model") << 0x13 << 0 << int(ResultModelMismatch) << true << 2;
    // The open fails before anything is sent, so there is no identity and not even an end frame.
    QTest::newRow("no permission") << 0x12 << EACCES << int(ResultPermissionDenied) << false << 0;
}

void TestUpdateSession::probeVerdicts()
{
    QFETCH(int, model);
    QFETCH(int, openErrno);
    QFETCH(int, verdict);
    QFETCH(bool, identityRead);
    QFETCH(int, requests);
    // Starts from the monitor's current identity so that the model is the only field that changes.
    VirtualMonitor::Identity identity = m_monitor.identity();
    identity.model = std::uint8_t(model);
    m_monitor.setIdentity(identity);
    vmshim::setOpenErrno(&m_monitor, openErrno);

    const std::unique_ptr<UpdateRig> rig = makeRig(true);
    // The answer is the return value, so the requests can be counted straight away without an
    // event loop.
    const IdentityProbe::Answer answer = IdentityProbe::ask(rig->config(), "vmon:1");
    QCOMPARE(int(answer.verdict), verdict);
    QCOMPARE(answer.identityRead, identityRead);
    if (identityRead)
        QCOMPARE(int(answer.info.model), model);
    QCOMPARE(int(m_monitor.requests().size()), requests);
}

// Supplies a QCoreApplication, whose event loop the queued signals and the waits need, but no GUI.
QTEST_GUILESS_MAIN(TestUpdateSession)
#include "tst_updatesession.moc"
