/*
 * Checks VantorDevice, the worker that talks to the monitor from its own thread, down to the
 * frames on the wire. makeDevice() builds a rig and a session and wires the worker's signals two
 * ways: queued ones fill plain members on the test thread, direct ones fill atomics on the worker
 * at the moment of the signal. Some tests call the worker's steps directly, the others start a
 * whole update and wait for m_ends. Either way the virtual monitor's record of requests, reads and
 * closes is then compared with the expected one. Faults, identity and policy have to be set before
 * the update starts.
 */
#include "device/hidlink.h"
#include "session/updatesession.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "fixtures.h"
#include "hidshim.h"
#include "monitortrace.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QElapsedTimer>
#include <QtTest>

#include <atomic>
#include <memory>

namespace {

// Starts a short timer on the worker the moment the next call reaches the device (the update):
// the timer can fire only once the worker turns to an event loop, which is in a pause or after
// the update, and it then notes how many requests the monitor has seen.
class PauseProbe : public QObject
{
public:
    // Has to run on the worker's thread: a QObject's parent and its event filter must live in the
    // same thread as the object. As a child of the device the probe is deleted with it. The
    // monitor and the atomic are held by reference and must outlive the timer.
    PauseProbe(QObject *device, const VirtualMonitor &monitor, std::atomic<int> &seen)
        : QObject(device)
    {
        // One shot, so the count from the first idle moment is not overwritten by a later one.
        m_timer.setSingleShot(true);
        m_timer.setTimerType(Qt::PreciseTimer);
        connect(&m_timer, &QTimer::timeout, this,
                [&monitor, &seen] { seen = int(monitor.requests().size()); });
        device->installEventFilter(this);
    }

    // Queued calls arrive as MetaCall events, and a filter sees them before the object does. The
    // timer is therefore running when the update begins, but can't fire while the update keeps the
    // thread busy. The call that creates the probe doesn't arm it, since its event was past the
    // filters already. The base class result lets the event go on to the device.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::MetaCall && !m_armed) {
            m_armed = true;
            m_timer.start(kProbeMs);
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static constexpr int kProbeMs = 1; // shorter than any pause, so due before its end
    QTimer m_timer;
    // Only the first call starts the timer; a restart by a later one would move the moment that is
    // measured.
    bool m_armed = false;
};

} // namespace

class TestVantorDevice : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void identityIsHandedOverAsACopy();
    void refusedIdentityEmitsNothing();
    void endFrame();
    void failedEndFrameWriteSkipsTheRead();
    void wholeUpdate_data();
    void wholeUpdate();
    void failedApplicationSkipsLanguage();
    void nextUpdateAfterAFailure();
    void destructorJoinsTheThread();
    void parentIsRefused();
    void reportSaysWhatFailed_data();
    void reportSaysWhatFailed();
    void stopEndsAfterTheFrameOnTheWire();
    void versionPolicy_data();
    void versionPolicy();

private:
    // False (with the reason logged) when the set-up failed; call it in QVERIFY.
    [[nodiscard]] bool makeDevice(const QByteArray &flags);

    VirtualMonitor m_monitor;
    // Declared before the session, so it is destroyed after it, the same order cleanup() follows.
    std::unique_ptr<UpdateRig> m_rig;
    std::unique_ptr<UpdateSession> m_session;
    VantorDevice *m_device = nullptr; // the session's worker
    QElapsedTimer m_clock; // started with the monitor, so its times compare with the monitor's

    // Filled on the test thread through queued connections.
    QList<int> m_ends;
    QList<UpdateReport> m_reports;
    int m_identities = 0;
    // Filled on the worker thread at the moment updateEnd is emitted.
    std::atomic<bool> m_linkOpenAtEnd{true};
    // Stays -1 until updateEnd has been emitted, which keeps "not yet ended" apart from "ended
    // with no close".
    std::atomic<int> m_closesAtEnd{-1};
    std::atomic<qint64> m_endAtNs{0};
    // Stays -1 until the probe's timer has fired; 0 is a real answer, expected when nothing is
    // configured.
    std::atomic<int> m_seenBeforeIdle{-1}; // set on the worker by wholeUpdate's probe
};

void TestVantorDevice::init()
{
    m_monitor.reset();
    // Started right beside the monitor's reset: wholeUpdate() subtracts the monitor's times from
    // this clock's, which works only if both begin together.
    m_clock.start();
    vmshim::attach(&m_monitor);
    m_ends.clear();
    m_reports.clear();
    m_identities = 0;
    m_linkOpenAtEnd = true;
    m_closesAtEnd = -1;
    m_seenBeforeIdle = -1;
}

// The session goes first because its destructor waits for the worker's thread. After that nothing
// on the worker can still use the rig, the monitor or this object's atomics. m_device would dangle
// from there on, so it is cleared.
void TestVantorDevice::cleanup()
{
    m_session.reset();
    m_device = nullptr;
    m_rig.reset();
    vmshim::attach(nullptr);
}

bool TestVantorDevice::makeDevice(const QByteArray &flags)
{
    // The flags are further configuration lines after hwtype. Both packages are always supplied;
    // which of them is sent depends on updateapp and updatelang, and empty flags select neither.
    m_rig = UpdateRig::fromContent("hwtype=0x1200\r\n" + flags,
                                   fixtures::package(3000, 57, fixtures::kAppMarker),
                                   fixtures::package(1500, 7, fixtures::kLangMarker));
    if (!m_rig->isValid()) {
        qWarning("fixture refused: %s", qPrintable(m_rig->problem()));
        return false;
    }
    m_session = m_rig->makeSession();
    m_device = m_session->worker();

    // The direct lambda runs on the worker, so it captures this copy instead of reading the member
    // m_device, which belongs to the test thread.
    VantorDevice *device = m_device;
    // Connected first, so it has run on the worker before the queued notice below is posted: a
    // test that saw the notice may then destroy the worker.
    connect(
        device, &VantorDevice::updateEnd, device,
        [this, device] {
            m_linkOpenAtEnd = device->link()->isOpen();
            m_closesAtEnd = m_monitor.closeCount();
            m_endAtNs = m_clock.nsecsElapsed();
        },
        Qt::DirectConnection);
    // The receiver lives on the test thread, so this and the next two connections are queued for
    // signals sent from the worker. The plain lists need no lock, but they fill only while the
    // test spins its event loop.
    connect(device, &VantorDevice::updateEnd, this, [this](int code) { m_ends << code; });
    connect(device, &VantorDevice::updateFinished, this,
            [this](const UpdateReport &report) { m_reports << report; });
    connect(device, &VantorDevice::devInfoChange, this, [this] { ++m_identities; });
    return true;
}

// Calls the worker's steps straight from the test thread, with no update queued, and keeps a copy
// of what the signal carried to compare after the query has returned.
void TestVantorDevice::identityIsHandedOverAsACopy()
{
    VirtualMonitor::Identity identity;
    identity.model = 0xF5;
    identity.serial = "SN0123456789";
    identity.hwRevision = 0x42;
    identity.fwVersion = 0x000A0B0C;
    m_monitor.setIdentity(identity);
    QVERIFY(makeDevice(""));

    QList<DeviceInfo> seen;
    // Direct, so the lambda runs inside queryDeviceInfo() and the list is complete when that
    // returns. A queued connection would need the event loop first.
    connect(
        m_device, &VantorDevice::devInfoChange, this,
        [&seen](const DeviceInfo &info) { seen << info; }, Qt::DirectConnection);
    QVERIFY(m_device->connectDevice());
    QVERIFY(m_device->queryDeviceInfo());

    QCOMPARE(seen.size(), 1);
    QCOMPARE(int(seen[0].model), 0xF5);
    QCOMPARE(QByteArray(seen[0].serial), QByteArray("SN0123456789"));
    QCOMPARE(int(seen[0].hwRevision), 0x42);
    // Compares the low 24 bits, which hold the three version parts; the top byte is masked off.
    QCOMPARE(seen[0].fwVersion & 0xFFFFFF, 0x0A0B0Cu);
    QCOMPARE(m_monitor.reads().at(0).timeoutMs, 8000);
}

void TestVantorDevice::refusedIdentityEmitsNothing()
{
    // Faults are counted by request from 1, and the identity query is the first request.
    m_monitor.setFault(1, VirtualMonitor::Fault::Refuse);
    QVERIFY(makeDevice(""));
    // A spy connects directly, so its count is right without running the event loop.
    QSignalSpy spy(m_device, &VantorDevice::devInfoChange);
    QVERIFY(m_device->connectDevice());
    QVERIFY(!m_device->queryDeviceInfo());
    QCOMPARE(spy.count(), 0);
}

// The end frame is answered like other requests: one write, then one read with a limit of 8000 ms.
void TestVantorDevice::endFrame()
{
    QVERIFY(makeDevice(""));
    QVERIFY(m_device->connectDevice());
    m_device->sendEndFrame();
    QCOMPARE(requestWords(m_monitor), QStringList({"end"}));
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QCOMPARE(int(m_monitor.reads().size()), 1);
    QCOMPARE(m_monitor.reads().at(0).timeoutMs, 8000);
}

// No reply can follow a frame that never went out, so a read here would only wait for its time
// limit.
void TestVantorDevice::failedEndFrameWriteSkipsTheRead()
{
    m_monitor.setFault(1, VirtualMonitor::Fault::WriteFailure, 3);
    QVERIFY(makeDevice(""));
    QVERIFY(m_device->connectDevice());
    m_device->sendEndFrame();
    QVERIFY(m_monitor.reads().empty());
}

void TestVantorDevice::wholeUpdate_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QStringList>("requests");
    QTest::addColumn<int>("identities");
    QTest::addColumn<int>("pauseMs"); // between the last end frame and what follows it
    // How many requests the monitor has seen when the worker first turns to its event loop: in a
    // pause, or once the update is over.
    QTest::addColumn<int>("requestsBeforeIdle");
    // The start frame is number 1, so data begins at 2. A full data frame carries 1136 bytes: 3000
    // bytes take three of them (1136 + 1136 + 728) and the 1500 of the language two (1136 + 364).
    const QStringList app = {"identity", "start:1", "data:2", "data:3", "data:4", "end"};
    const QStringList lang = {"identity", "start:1", "data:2", "data:3", "end"};
    // Eleven requests in all, but the worker first goes idle in the pause after the application's
    // end frame, when the monitor has seen 6.
    QTest::newRow("both packages") << QByteArray("updateapp=true\r\nupdatelang=true") << app + lang
                                   << 2 << VantorDevice::kBetweenPackagesPauseMs << int(app.size());
    // The pause follows the end frame here too, so updateEnd is late although no second package
    // comes.
    QTest::newRow("application only") << QByteArray("updateapp=true") << app << 1
                                      << VantorDevice::kAppOnlyPauseMs << int(app.size());
    // No pause in front of a lone language package: all of it goes out first.
    QTest::newRow("language only")
        << QByteArray("updatelang=true") << lang << 1 << 0 << int(lang.size());
    QTest::newRow("nothing configured") << QByteArray("") << QStringList() << 0 << 0 << 0;
}

void TestVantorDevice::wholeUpdate()
{
    QFETCH(QByteArray, flags);
    QFETCH(QStringList, requests);
    QFETCH(int, identities);
    QFETCH(int, pauseMs);
    QFETCH(int, requestsBeforeIdle);

    QVERIFY(makeDevice(flags));
    // Installed on the worker before the update is queued; it starts its timer as the update's
    // call arrives.
    // Everything the worker needs travels in the call itself: the test's members are the test
    // thread's.
    QMetaObject::invokeMethod(
        m_device,
        [device = m_device, monitor = &m_monitor, seen = &m_seenBeforeIdle] {
            // Not leaked: the device is its parent and deletes it.
            new PauseProbe(device, *monitor, *seen);
        },
        Qt::QueuedConnection);
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends, QList<int>({ResultOk}), 10000);
    // For a lone language package the timer fires only after the update is over, which can be
    // after m_ends was filled, so the probe needs a wait of its own.
    QTRY_VERIFY(m_seenBeforeIdle.load() >= 0);
    QCOMPARE(m_seenBeforeIdle.load(), requestsBeforeIdle);
    QCOMPARE(m_identities, identities);
    QCOMPARE(requestWords(m_monitor), requests);
    QCOMPARE(violationTexts(m_monitor), QStringList());
    // Sampled on the worker as updateEnd was emitted: whoever hears the signal may rely on the
    // link being closed, and closed just once.
    QVERIFY(!m_linkOpenAtEnd);
    QCOMPARE(m_closesAtEnd.load(), 1);

    const auto trace = m_monitor.requests();
    // Nanoseconds to milliseconds, the unit of the monitor's atMs.
    const double endMs = double(m_endAtNs.load()) / 1e6;
    if (flags.contains("updateapp=true") && flags.contains("updatelang=true")) {
        // The language package starts only after the pause that follows the first end frame.
        QVERIFY(trace[5].kind == VirtualMonitor::RequestKind::End);
        // Index 5 is the end frame of the application's six requests and index 6 the language's
        // identity query. The 1 ms of slack keeps a wait that measures a fraction short from
        // failing the test.
        QVERIFY2(trace[6].atMs - trace[5].atMs >= pauseMs - 1,
                 qPrintable(QString::number(trace[6].atMs - trace[5].atMs)));
    } else if (flags.contains("updateapp=true")) {
        // With one package nothing is sent after the pause, so it is measured from the last frame
        // to updateEnd.
        QVERIFY2(endMs - trace.back().atMs >= pauseMs - 1,
                 qPrintable(QString::number(endMs - trace.back().atMs)));
    } else if (!flags.contains("updatelang=true")) {
        // Stricter than an empty request list: not a single report was written.
        QCOMPARE(m_monitor.reportsWritten(), 0);
    }
}

void TestVantorDevice::failedApplicationSkipsLanguage()
{
    // Request 1 is the identity query, so the start frame is request 2.
    m_monitor.setFault(2, VirtualMonitor::Fault::NoReply); // the application's start frame
    QVERIFY(makeDevice("updateapp=true\r\nupdatelang=true"));
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends, QList<int>({ResultLinkFailure}), 10000);
    // A failed package still gets its end frame. The second identity query, which would open the
    // language package, must not appear.
    QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1", "end"}));
    QCOMPARE(m_identities, 1);
    QVERIFY(!m_linkOpenAtEnd);
    // Reported straight after the end frame: no pause was taken.
    const double sinceEndFrame = double(m_endAtNs.load()) / 1e6 - m_monitor.requests().back().atMs;
    QVERIFY2(sinceEndFrame < VantorDevice::kBetweenPackagesPauseMs,
             qPrintable(QString::number(sinceEndFrame)));
}

// The same worker has to survive a lost monitor and run again. m_ends is not cleared in between,
// so the second wait expects both results in order.
void TestVantorDevice::nextUpdateAfterAFailure()
{
    m_monitor.setFault(1,
                       VirtualMonitor::Fault::WriteFailure); // unplugged during the identity query
    QVERIFY(makeDevice("updatelang=true"));
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends, QList<int>({ResultNoDevice}), 10000);
    QVERIFY(!m_device->connectDevice()); // still unplugged

    m_monitor.replug();
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends, QList<int>({ResultNoDevice, ResultOk}), 10000);
    QVERIFY(m_monitor.packageClosed(1));
    // One close for each of the two updates; the connectDevice() that failed between them adds
    // none.
    QCOMPARE(m_monitor.closeCount(), 2);
}

void TestVantorDevice::destructorJoinsTheThread()
{
    QVERIFY(makeDevice(""));
    // Fetched while the device exists; the reset below destroys it.
    QThread *worker = m_device->thread();
    QVERIFY(worker != QThread::currentThread());
    QVERIFY(worker->isRunning());
    std::atomic<bool> finished{false};
    // Direct, so the flag is set on the ending thread itself. A queued call would wait for this
    // thread's event loop, which doesn't run before the check. It also makes the flag cross
    // threads, hence the atomic.
    connect(
        worker, &QThread::finished, worker, [&finished] { finished = true; }, Qt::DirectConnection);
    m_session.reset();
    m_device = nullptr;
    QVERIFY(finished); // already over when the destructor returned
}

void TestVantorDevice::parentIsRefused()
{
    // With a parent the worker could not move to its thread and would run on the caller's.
    QVERIFY(makeDevice(""));
    QObject parent;
    // Also a check: Qt Test fails the function if the expected warning does not come.
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("parent was given")));
    // The packages come through a function that points into m_rig, so the rig has to outlive this
    // device; as a local it is gone before cleanup() runs.
    VantorDevice device(
        m_rig->config(), [this] { return &m_rig->packages(); }, &parent);
    QCOMPARE(device.parent(), nullptr);
    QVERIFY(device.thread() != QThread::currentThread());
    // A parent that had kept the device as a child would try to delete an object on the stack.
    QVERIFY(parent.children().isEmpty());
}

void TestVantorDevice::reportSaysWhatFailed_data()
{
    // Number of the request the fault hits, counted over the whole update; 0 means no fault. It
    // runs one ahead of the application's frame number, since the identity query comes first:
    // request 4 is data frame 3.
    QTest::addColumn<int>("request");
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("package");
    // Frame 0 stands for the identity stage, before the start frame; kNoFrame is for an update
    // without a failure.
    QTest::addColumn<int>("frame");
    // Counts only data the monitor has confirmed. If frame 3 is refused, just frame 2 counts, 1136
    // bytes; if frame 4 gets no answer, it is 2 x 1136 = 2272.
    QTest::addColumn<qint64>("appBytes");
    QTest::addColumn<qint64>("langBytes");
    QTest::addColumn<bool>("identityRead");
    QTest::addColumn<QString>("reason");
    using Fault = VirtualMonitor::Fault;
    const int none = int(Fault::None);
    const int noPackage = UpdateReport::kNoPackage;
    const int noFrame = UpdateReport::kNoFrame;
    // Application: identity, start 1, data 2..4 (3000 bytes), end; language: identity (7), start
    // 1 (8), data 2..3 (1500 bytes), end.
    QTest::newRow("success") << 0 << none << 0x12 << int(ResultOk) << noPackage << noFrame
                             << qint64(3000) << qint64(1500) << true << QString();
    QTest::newRow("identity refused") << 1 << int(Fault::Refuse) << 0x12 << int(ResultNoDevice) << 0
                                      << 0 << qint64(0) << qint64(0) << false << "status 0x01";
    QTest::newRow("identity too short")
        << 1 << int(Fault::ShortReply) << 0x12 << int(ResultNoDevice) << 0 << 0 << qint64(0)
        << qint64(0) << false << "reply of 32 byte(s), 44 needed";
    // The query itself succeeds, so identityRead is true, yet no start frame follows: 0x13 does
    // not go with hwtype 0x1200.
    QTest::newRow("model gate") << 0 << none << 0x13 << int(ResultModelMismatch) << 0 << 0
                                << qint64(0) << qint64(0) << true << "model byte 0x13";
    QTest::newRow("data frame 3 refused")
        << 4 << int(Fault::Refuse) << 0x12 << int(ResultDeviceRefused) << 0 << 3 << qint64(1136)
        << qint64(0) << true << "refused with status 0x01";
    QTest::newRow("data frame 2 reply without status")
        << 3 << int(Fault::TinyReply) << 0x12 << int(ResultLinkFailure) << 0 << 2 << qint64(0)
        << qint64(0) << true << "reply of 1 byte(s) has no status";
    // The test waits at most 10000 ms for the end, so the virtual monitor has to report this
    // timeout without really spending the 30000.
    QTest::newRow("data frame 4 unanswered")
        << 5 << int(Fault::NoReply) << 0x12 << int(ResultLinkFailure) << 0 << 4 << qint64(2272)
        << qint64(0) << true << "no reply within 30000 ms";
    // The six application requests and the second identity query come first, so request 8 is frame
    // 1 of package 1. The application's 3000 bytes stay in the report.
    QTest::newRow("language start refused")
        << 8 << int(Fault::Refuse) << 0x12 << int(ResultDeviceRefused) << 1 << 1 << qint64(3000)
        << qint64(0) << true << "refused with status 0x01";
}

void TestVantorDevice::reportSaysWhatFailed()
{
    QFETCH(int, request);
    QFETCH(int, fault);
    QFETCH(int, model);
    QFETCH(int, code);
    QFETCH(int, package);
    QFETCH(int, frame);
    QFETCH(qint64, appBytes);
    QFETCH(qint64, langBytes);
    QFETCH(bool, identityRead);
    QFETCH(QString, reason);

    VirtualMonitor::Identity identity;
    identity.model = std::uint8_t(model);
    m_monitor.setIdentity(identity);
    // Row value 0 must not reach setFault(), as requests are counted from 1.
    if (request > 0)
        m_monitor.setFault(request, VirtualMonitor::Fault(fault));
    QVERIFY(makeDevice("updateapp=true\r\nupdatelang=true"));
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends.size(), 1, 10000);
    QCOMPARE(m_reports.size(), 1);
    const UpdateReport &report = m_reports.first();
    QCOMPARE(report.code, code);
    QCOMPARE(m_ends.first(), code);
    QCOMPARE(report.failedPackage, package);
    QCOMPARE(report.failedFrame, frame);
    QCOMPARE(report.bytesSent[0], appBytes);
    QCOMPARE(report.bytesSent[1], langBytes);
    QCOMPARE(report.identityRead, identityRead);
    // The identity in the report is compared only if it was read; after a failed query there is
    // nothing to hold it against.
    if (identityRead) {
        QCOMPARE(int(report.identity.model), model);
        QCOMPARE(report.identity.serialText(), QString::fromStdString(identity.serial));
    }
    if (reason.isEmpty())
        QCOMPARE(report.reason, QString());
    else
        QVERIFY2(report.reason.contains(reason), qPrintable(report.reason));
}

void TestVantorDevice::stopEndsAfterTheFrameOnTheWire()
{
    QVERIFY(makeDevice("updateapp=true\r\nupdatelang=true"));
    // Asked for before the start, so the outcome doesn't depend on timing: the request must
    // survive the start and takes effect at the first point where the worker looks for it, after
    // the start frame's reply.
    m_device->requestStop();
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends, QList<int>({ResultStopped}), 10000);
    // The start frame got its reply, the package its end frame; the language never began.
    QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1", "end"}));
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QCOMPARE(m_reports.first().failedFrame, 1);
}

void TestVantorDevice::versionPolicy_data()
{
    QTest::addColumn<QByteArray>("buildVersion");
    // One byte for each part of the version: V2.3.6 is 0x020306, so a plain numeric comparison
    // puts versions in order.
    QTest::addColumn<quint32>("monitorVersion");
    QTest::addColumn<int>("flags");
    QTest::addColumn<int>("result");

    // Held as an int so that the rows can combine it with the other policy bits.
    const int compare = VantorDevice::CompareVersions;
    QTest::newRow("off: the same version is flashed")
        << QByteArray("V2.3.6") << 0x020306u << int(VantorDevice::VersionPolicyOff)
        << int(ResultOk);
    QTest::newRow("an older monitor is flashed")
        << QByteArray("V2.3.6") << 0x020305u << compare << int(ResultOk);
    QTest::newRow("the same version: current")
        << QByteArray("V2.3.6") << 0x020306u << compare << int(ResultCurrent);
    QTest::newRow("the same version, reinstall")
        << QByteArray("V2.3.6") << 0x020306u << (compare | VantorDevice::ReinstallCurrent)
        << int(ResultOk);
    // 0x020400 is greater than 0x020306: the higher middle part outweighs the lower last one.
    QTest::newRow("a newer monitor is refused")
        << QByteArray("V2.3.6") << 0x020400u << compare << int(ResultOlderPackage);
    QTest::newRow("a newer monitor, allowed")
        << QByteArray("V2.3.6") << 0x020400u << (compare | VantorDevice::AllowOlder)
        << int(ResultOk);
    // The two permissions are separate bits; reinstalling covers an equal version only, and
    // 0x030000 is newer.
    QTest::newRow("reinstall does not allow older")
        << QByteArray("V2.3.6") << 0x030000u << (compare | VantorDevice::ReinstallCurrent)
        << int(ResultOlderPackage);
    // Without the leading V the build version can't be compared, and the update goes ahead as if
    // the policy were off, even though the numbers are equal.
    QTest::newRow("a build version of another form: off")
        << QByteArray("2.3.6") << 0x020306u << compare << int(ResultOk);
}

void TestVantorDevice::versionPolicy()
{
    QFETCH(QByteArray, buildVersion);
    QFETCH(quint32, monitorVersion);
    QFETCH(int, flags);
    QFETCH(int, result);
    VirtualMonitor::Identity identity;
    identity.fwVersion = monitorVersion;
    m_monitor.setIdentity(identity);
    QVERIFY(makeDevice("updateapp=true\r\nupdatelang=true\r\nversion=" + buildVersion));
    // Set before the start, because the decision falls right after the identity query of the
    // update.
    m_device->setVersionPolicy(flags);
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends.size(), 1, 20000);
    QCOMPARE(m_ends.first(), result);
    const QStringList words = requestWords(m_monitor);
    if (result == ResultOk) {
        // The language is the last package, so its being closed shows that the update ran to the
        // end.
        QVERIFY(m_monitor.packageClosed(kLangBinType));
    } else {
        // Nothing but the question and the end frame that closes it reached the monitor.
        QCOMPARE(words, QStringList({"identity", "end"}));
        QVERIFY(m_reports.first().reason.contains(QStringLiteral("V2.3.6")));
    }
}

QTEST_GUILESS_MAIN(TestVantorDevice)
#include "tst_vantordevice.moc"
