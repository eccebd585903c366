#include "device/hidlink.h"
#include "device/protocol.h"
#include "session/updatesession.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "fixtures.h"
#include "hidshim.h"
#include "monitortrace.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QtTest>

#include <atomic>
#include <memory>

using Fault = VirtualMonitor::Fault;

namespace {

using protocol::kFrameContentSize;

constexpr int kFrameReports = protocol::kFrameSize / protocol::kReportSize;
constexpr int kMiddleReport = 9;
constexpr int kLastReport = kFrameReports - 1;
constexpr int kDataFrames = 5;
// Five data frames each; the language package's last one carries a single byte.
constexpr int kAppPayloadSize = (kDataFrames - 1) * kFrameContentSize + 300;
constexpr int kLangPayloadSize = (kDataFrames - 1) * kFrameContentSize + 1;
constexpr int kRunTimeoutMs = 10000;

// Places of one package, as indexes into its request list.
enum Place { Identity = 0, Start = 1, FirstData = 2, MiddleData = 4, LastData = 6, End = 7 };

// identity, start:1, data:2 .. data:6, end
QStringList packageWords()
{
    QStringList words = {"identity", "start:1"};
    for (int sequence = 2; sequence < 2 + kDataFrames; ++sequence)
        words << QStringLiteral("data:%1").arg(sequence);
    return words << "end";
}

// What one report of a written request looks like from its first report.
QString reportWord(const std::vector<unsigned char> &report)
{
    if (report.size() < 3)
        return QStringLiteral("short");
    // report[0] is the report ID.
    if (report[1] == protocol::kIdentityCommand)
        return QStringLiteral("identity");
    if (report[1] == protocol::kFrameMarker && report[2] == protocol::kCommandEnd)
        return QStringLiteral("end");
    return QStringLiteral("frame");
}

} // namespace

// Every fault the monitor can show, at every place of both packages, run through the worker on
// its own thread the way the window drives it.
class TestFaultMatrix : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void faults_data();
    void faults();

private:
    // Waits until every signal the worker emitted so far has reached this thread.
    void drainWorker();

    VirtualMonitor m_monitor;
    std::unique_ptr<UpdateRig> m_rig;
    std::unique_ptr<UpdateSession> m_session;
    VantorDevice *m_device = nullptr; // the session's worker
    QObject *m_receiver = nullptr;    // context on the test thread for the queued connections

    QList<int> m_ends;
    int m_identities = 0;
    // Written on the worker thread at the moment updateEnd is emitted.
    std::atomic<bool> m_linkOpenAtEnd{true};
    std::atomic<int> m_closesAtEnd{-1};
};

void TestFaultMatrix::initTestCase()
{
    m_rig = UpdateRig::fromContent("hwtype=0x1200\r\nupdateapp=true\r\nupdatelang=true",
                                   fixtures::package(kAppPayloadSize, 57, fixtures::kAppMarker),
                                   fixtures::package(kLangPayloadSize, 7, fixtures::kLangMarker));
    QVERIFY2(m_rig->isValid(), qPrintable(m_rig->problem()));
}

void TestFaultMatrix::init()
{
    m_monitor.reset();
    m_monitor.setRecordReports(true);
    vmshim::attach(&m_monitor);
    m_ends.clear();
    m_identities = 0;
    m_linkOpenAtEnd = true;
    m_closesAtEnd = -1;

    m_session = m_rig->makeSession();
    m_device = m_session->worker();
    m_receiver = new QObject(this);
    VantorDevice *device = m_device;
    connect(
        device, &VantorDevice::updateEnd, m_receiver, [this](int code) { m_ends << code; },
        Qt::QueuedConnection);
    connect(
        device, &VantorDevice::devInfoChange, m_receiver, [this] { ++m_identities; },
        Qt::QueuedConnection);
    connect(
        device, &VantorDevice::updateEnd, device,
        [this, device] {
            m_linkOpenAtEnd = device->link()->isOpen();
            m_closesAtEnd = m_monitor.closeCount();
        },
        Qt::DirectConnection);
}

void TestFaultMatrix::cleanup()
{
    m_session.reset();
    m_device = nullptr;
    delete m_receiver;
    m_receiver = nullptr;
    vmshim::attach(nullptr);
}

void TestFaultMatrix::drainWorker()
{
    // The worker handles this after startUpdate has returned, and its answer is queued behind
    // anything startUpdate emitted.
    bool drained = false;
    QObject *receiver = m_receiver;
    QMetaObject::invokeMethod(
        m_device,
        [receiver, &drained] {
            QMetaObject::invokeMethod(
                receiver, [&drained] { drained = true; }, Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
    QTRY_VERIFY_WITH_TIMEOUT(drained, kRunTimeoutMs);
}

void TestFaultMatrix::faults_data()
{
    QTest::addColumn<int>("request"); // 1-based over the whole update, as the monitor counts
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("code");
    QTest::addColumn<QStringList>("requests");   // what the monitor received, in order
    QTest::addColumn<QStringList>("lostWrites"); // requests attempted after the unplug
    QTest::addColumn<int>("failingReportIndex"); // among all reports written; -1 without unplug

    const QStringList package = packageWords();
    const QStringList whole = package + package;
    const int perPackage = int(package.size());

    struct PlaceName
    {
        Place place;
        const char *name;
    };
    const PlaceName places[] = {{Identity, "identity"},    {Start, "start frame"},
                                {FirstData, "first data"}, {MiddleData, "middle data"},
                                {LastData, "last data"},   {End, "end frame"}};
    struct FaultName
    {
        Fault fault;
        int report;
        const char *name;
    };
    const FaultName faults[] = {
        {Fault::Refuse, 0, "refusal"},
        {Fault::NoReply, 0, "no reply"},
        {Fault::WriteFailure, 0, "write failure at first report"},
        {Fault::WriteFailure, kMiddleReport, "write failure at middle report"},
        {Fault::WriteFailure, kLastReport, "write failure at last report"},
        {Fault::ShortReply, 0, "short reply"},
        {Fault::TinyReply, 0, "reply without status"}};
    const char *packageNames[] = {"application", "language"};

    // Reports written before request n (1-based) of a run without faults.
    const auto reportsBefore = [&whole](int n) {
        int reports = 0;
        for (int i = 0; i < n - 1; ++i)
            reports += whole[i] == "identity" ? 1 : kFrameReports;
        return reports;
    };

    for (int binType = 0; binType < 2; ++binType) {
        for (const PlaceName &place : places) {
            for (const FaultName &fault : faults) {
                const bool identity = place.place == Identity;
                const bool unplug = fault.fault == Fault::WriteFailure;
                // The identity query is one report: first, middle and last are the same one.
                if (identity && unplug && fault.report != 0)
                    continue;
                const int request = binType * perPackage + place.place + 1;
                const QStringList before = whole.mid(0, request - 1);

                int code = ResultOk;
                QStringList requests = whole;
                QStringList lost;
                if (place.place == End) {
                    // The end frame's outcome changes nothing, but an unplug there leaves the
                    // language package without a monitor.
                    if (unplug) {
                        requests = before;
                        if (binType == 0) {
                            code = ResultNoDevice;
                            lost << "identity";
                        }
                    }
                } else if (fault.fault == Fault::ShortReply && !identity) {
                    // The monitor's short reply is 32 bytes. A frame's status byte sits in the
                    // first two, so the frame still reads as accepted.
                } else if (identity) {
                    // The identity fields reach to byte 43, so a 32-byte (or 1-byte) identity
                    // reply fails the query like a refusal does.
                    code = ResultNoDevice;
                    requests = unplug ? before : before + QStringList{"identity"};
                } else {
                    // A 1-byte reply has no status: no acknowledgement, a link failure.
                    code = fault.fault == Fault::Refuse ? ResultDeviceRefused : ResultLinkFailure;
                    if (unplug) {
                        requests = before;
                        lost << "end";
                    } else {
                        requests = before + QStringList{whole[request - 1], "end"};
                    }
                }

                QTest::addRow("%s %s, %s", packageNames[binType], place.name, fault.name)
                    << request << int(fault.fault) << fault.report << code << requests << lost
                    << (unplug ? reportsBefore(request) + fault.report : -1);
            }
        }
    }
}

void TestFaultMatrix::faults()
{
    QFETCH(int, request);
    QFETCH(int, fault);
    QFETCH(int, report);
    QFETCH(int, code);
    QFETCH(QStringList, requests);
    QFETCH(QStringList, lostWrites);
    QFETCH(int, failingReportIndex);

    m_monitor.setFault(request, Fault(fault), report);
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends.size(), 1, kRunTimeoutMs);
    drainWorker();

    QCOMPARE(m_ends, QList<int>({code}));
    QCOMPARE(requestWords(m_monitor), requests);
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QVERIFY(!m_linkOpenAtEnd);
    QCOMPARE(m_closesAtEnd.load(), 1);

    // One identity notice per whole identity reply the monitor accepted and delivered; a short
    // one lacks the identity fields.
    int deliveredIdentities = 0;
    const auto trace = m_monitor.requests();
    for (size_t i = 0; i < trace.size(); ++i) {
        const VirtualMonitor::Request &seen = trace[i];
        const bool shortReply =
            (Fault(fault) == Fault::ShortReply || Fault(fault) == Fault::TinyReply) &&
            int(i) + 1 == request;
        if (seen.kind == VirtualMonitor::RequestKind::Identity && seen.status == 0 &&
            seen.answered && !shortReply)
            ++deliveredIdentities;
    }
    QCOMPARE(m_identities, deliveredIdentities);

    // A failed application package never reaches the language package.
    const int perPackage = int(packageWords().size());
    if (code != ResultOk && request <= perPackage)
        QCOMPARE(m_monitor.announcedPayloadSize(1), -1);

    // After an unplug the writes fail: the monitor records none of them as requests, so check
    // what the updater tried to send from the raw reports.
    const auto reports = m_monitor.writtenReports();
    if (failingReportIndex >= 0) {
        QVERIFY(failingReportIndex < int(reports.size()));
        QStringList attempted;
        for (size_t i = size_t(failingReportIndex) + 1; i < reports.size(); ++i)
            attempted << reportWord(reports[i]);
        // Each attempt stops at its first failed report.
        QCOMPARE(attempted, lostWrites);
    }

    // The worker takes the next update as if nothing had happened.
    const int firstRun = int(m_monitor.requests().size());
    m_monitor.clearFaults();
    m_monitor.replug();
    QVERIFY(UpdateRig::start(*m_session));
    QTRY_COMPARE_WITH_TIMEOUT(m_ends.size(), 2, kRunTimeoutMs);
    drainWorker();
    QCOMPARE(m_ends, QList<int>({code, ResultOk}));
    QCOMPARE(requestWords(m_monitor).mid(firstRun), packageWords() + packageWords());
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QVERIFY(m_monitor.packageClosed(0));
    QVERIFY(m_monitor.packageClosed(1));
    QCOMPARE(toByteArray(m_monitor.receivedPayload(0)), fixtures::payload(kAppPayloadSize));
    QCOMPARE(toByteArray(m_monitor.receivedPayload(1)), fixtures::payload(kLangPayloadSize));
    QVERIFY(!m_linkOpenAtEnd);
    QCOMPARE(m_closesAtEnd.load(), 2);
}

QTEST_GUILESS_MAIN(TestFaultMatrix)
#include "tst_faultmatrix.moc"
