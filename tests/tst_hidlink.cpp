/*
 * Runs HidLink against a VirtualMonitor that vmshim presents as a HID device, so no hardware is
 * needed. init() resets and attaches the monitor before each test, and cleanup() detaches it
 * afterwards. The tests then check both sides of a transfer: the count or error code HidLink
 * returns, and the reports, reads, opens and closes the monitor and the shim recorded. Transfers
 * are made of 64-byte reports, and faults are planted on the monitor by request number.
 */
#include "device/hidlink.h"

#include "hidshim.h"
#include "virtualmonitor.h"

#include <QtTest>

#include <cerrno>
#include <cstring>
#include <vector>

class TestHidLink : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void closedOrBadLength_data();
    void closedOrBadLength();
    void openOnceHowEverOftenAsked();
    void noMonitorMeansClosed();
    void frameGoesOutAsEighteenReports();
    void failingReportStopsTheWrite();
    void readWithoutReplyFails();
    void shortReportCountsOnlyItsBytes();
    void openFailures_data();
    void openFailures();
    void openByPathTakesThatMonitor();
    void closeReleasesTheHandle();

private:
    // One whole request and its reply: the identity query is a single report.
    static void askIdentity(HidLink &link)
    {
        // The first byte asks for the identity and the rest stay zero. Both calls return a count
        // of bytes, so 64 means one whole report.
        std::uint8_t query[64] = {0x43};
        QCOMPARE(link.write(query, 64, 8000), 64);
        std::uint8_t reply[64];
        QCOMPARE(link.read(reply, 64, 8000), 64);
    }

    // Qt Test uses one TestHidLink object for all the tests, so this monitor outlives each of them
    // and has to be reset in init().
    VirtualMonitor m_monitor;
};

void TestHidLink::init()
{
    m_monitor.reset();
    vmshim::attach(&m_monitor);
    // The shim's counters belong to the process; openOnceHowEverOftenAsked() compares an absolute
    // count and needs them to start at zero.
    vmshim::resetCounters();
}

void TestHidLink::cleanup()
{
    // Qt Test calls this after a failed test too, so devices attached by a test that stopped
    // halfway do not stay for the next one.
    vmshim::attach(nullptr);
}

// A closed link answers kNotOpen whatever the length, even 0. An open one gives the same code for
// a length that is not a multiple of 64, and 0 for zero or a negative multiple. 65 is refused
// although a report has that size with its id byte: callers pass data bytes only.
void TestHidLink::closedOrBadLength_data()
{
    QTest::addColumn<bool>("open");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("expected");
    QTest::newRow("closed, whole reports") << false << 64 << HidLink::kNotOpen;
    QTest::newRow("closed, zero length") << false << 0 << HidLink::kNotOpen;
    QTest::newRow("open, 100 bytes") << true << 100 << HidLink::kNotOpen;
    QTest::newRow("open, 65 bytes") << true << 65 << HidLink::kNotOpen;
    QTest::newRow("open, zero length") << true << 0 << 0;
    QTest::newRow("open, minus 64") << true << -64 << 0;
}

void TestHidLink::closedOrBadLength()
{
    QFETCH(bool, open);
    QFETCH(int, length);
    QFETCH(int, expected);

    HidLink link;
    if (open)
        QVERIFY(link.open());
    std::vector<std::uint8_t> buffer(256, 0);
    QCOMPARE(link.write(buffer.data(), length, 8000), expected);
    QCOMPARE(link.read(buffer.data(), length, 8000), expected);
    // A bad length must be refused before the first transfer: 100 bytes must not send one report
    // of 64 and then fail.
    QCOMPARE(m_monitor.reportsWritten(), 0);
    QVERIFY(m_monitor.reads().empty());
}

void TestHidLink::openOnceHowEverOftenAsked()
{
    HidLink link;
    QVERIFY(!link.isOpen());
    QVERIFY(link.open());
    QVERIFY(link.open());
    QVERIFY(link.isOpen());
    // The second open() succeeds on the handle already held, without another open in the shim.
    QCOMPARE(vmshim::openCalls(), 1);
    QCOMPARE(vmshim::lastNonblockingValue(), 0); // blocking mode
}

void TestHidLink::noMonitorMeansClosed()
{
    // The monitor stays attached but counts as unplugged.
    m_monitor.setPresent(false);
    HidLink link;
    QVERIFY(!link.open());
    QVERIFY(!link.isOpen());
    std::uint8_t report[64] = {};
    QCOMPARE(link.write(report, 64, 8000), HidLink::kNotOpen);
    QCOMPARE(link.read(report, 64, 8000), HidLink::kNotOpen);
}

void TestHidLink::frameGoesOutAsEighteenReports()
{
    m_monitor.setRecordReports(true);
    std::vector<std::uint8_t> frame(1152);
    // The values run from 1 to 251 and then repeat. As 251 is prime, the 18 reports all start at a
    // different value, so a swapped or repeated one shows, and no data byte can pass for the zero
    // id byte.
    for (size_t i = 0; i < frame.size(); ++i)
        frame[i] = std::uint8_t(i % 251 + 1);
    HidLink link;
    QVERIFY(link.open());
    // 18 reports of 64 bytes make 1152. The id bytes are not counted, or the result would be 18 *
    // 65 = 1170.
    QCOMPARE(link.write(frame.data(), 1152, 8000), 1152);

    const auto reports = m_monitor.writtenReports();
    QCOMPARE(int(reports.size()), 18);
    for (size_t r = 0; r < reports.size(); ++r) {
        // The link puts a zero report id before each 64 bytes. Report r carries frame bytes r * 64
        // to r * 64 + 63, so the last one, 17, ends at byte 1151.
        QCOMPARE(int(reports[r].size()), 65);
        QCOMPARE(int(reports[r][0]), 0);
        QVERIFY(std::equal(reports[r].begin() + 1, reports[r].end(), frame.begin() + long(r * 64)));
    }
}

void TestHidLink::failingReportStopsTheWrite()
{
    // The monitor takes an identity query (1 report) as request 1; the frame is request 2.
    m_monitor.setFault(2, VirtualMonitor::Fault::WriteFailure, 5);
    HidLink link;
    QVERIFY(link.open());
    askIdentity(link);
    // A failed QCOMPARE inside askIdentity() returns only from that helper, so the test has to
    // stop itself.
    if (QTest::currentTestFailed())
        return;

    std::vector<std::uint8_t> frame(1152, 0);
    // The identity query has already added a report to the count, so only the difference belongs
    // to the frame.
    const int before = m_monitor.reportsWritten();
    // The result is the error code, not the 320 bytes that did go out.
    QCOMPARE(link.write(frame.data(), 1152, 8000), HidLink::kWriteFailed);
    QCOMPARE(m_monitor.reportsWritten() - before, 5); // reports 0..4 went out, then nothing
    QVERIFY(link.isOpen()); // the stale handle stays until the owner closes it
}

void TestHidLink::readWithoutReplyFails()
{
    HidLink link;
    QVERIFY(link.open());
    std::uint8_t buffer[128];
    // Nothing was written, so the monitor has no reply to give.
    QCOMPARE(link.read(buffer, 64, 1234), HidLink::kReadFailed);
    QCOMPARE(link.read(buffer, 128, 30000), HidLink::kReadFailed);
    const auto reads = m_monitor.reads();
    QCOMPARE(int(reads.size()), 2); // the second read stops at its first report
    // The caller's timeout has to reach the device unchanged.
    QCOMPARE(reads[0].timeoutMs, 1234);
    QCOMPARE(reads[1].timeoutMs, 30000);
}

void TestHidLink::shortReportCountsOnlyItsBytes()
{
    m_monitor.setFault(1, VirtualMonitor::Fault::ShortReply);
    HidLink link;
    QVERIFY(link.open());
    // askIdentity() cannot be used here, as it insists on a full 64-byte reply.
    std::uint8_t query[64] = {0x43};
    QCOMPARE(link.write(query, 64, 8000), 64);
    // Junk from an earlier reply must not show behind the short one.
    std::uint8_t reply[64];
    std::memset(reply, 0xEE, sizeof reply);
    // The count is what arrived, 32, yet the link also clears bytes 32 to 63 of the buffer.
    QCOMPARE(link.read(reply, 64, 8000), 32);
    for (int i = 32; i < 64; ++i)
        QCOMPARE(int(reply[i]), 0);
}

void TestHidLink::openFailures_data()
{
    QTest::addColumn<bool>("present");
    // Listed by hid_enumerate under the monitor's ids. When it is, a failed open reads as a rights
    // problem whatever the errno; when it is not, only the errno can tell.
    QTest::addColumn<bool>("listed");
    QTest::addColumn<int>("openErrno");
    QTest::addColumn<bool>("byPath");
    QTest::addColumn<int>("failure");
    QTest::addColumn<QString>("hidError");
    // The failures travel as int, since a table column of the enum type would need it registered
    // with Qt's meta-type system.
    const int notFound = int(HidLink::OpenFailure::NotFound);
    const int denied = int(HidLink::OpenFailure::PermissionDenied);
    QTest::newRow("absent, by id") << false << false << 0 << false << notFound << QString();
    QTest::newRow("absent, by path") << false << false << 0 << true << notFound << QString();
    QTest::newRow("EACCES, by id")
        << true << true << EACCES << false << denied << "Permission denied";
    QTest::newRow("EACCES, by path")
        << true << true << EACCES << true << denied << "Permission denied";
    // An empty text skips the check of the error message, not the check of the failure kind.
    QTest::newRow("EPERM, by path") << true << true << EPERM << true << denied << QString();
    QTest::newRow("EACCES, by path, not listed")
        << true << false << EACCES << true << denied << "Permission denied";
    QTest::newRow("EPERM, by path, not listed")
        << true << false << EPERM << true << denied << "Operation not permitted";
    QTest::newRow("ENOENT, by path, not listed")
        << true << false << ENOENT << true << notFound << "No such file or directory";
}

void TestHidLink::openFailures()
{
    QFETCH(bool, present);
    QFETCH(bool, listed);
    QFETCH(int, openErrno);
    QFETCH(bool, byPath);
    QFETCH(int, failure);
    QFETCH(QString, hidError);

    if (!listed && present) {
        // A node hidapi lists under other ids only: reachable by its path, absent from the
        // monitor's listing.
        vmshim::attach(nullptr);
        // The monitor was detached first, so it is not listed twice. With a product id one higher,
        // a search by the monitor's ids misses it while its path still leads to it.
        vmshim::DeviceOptions options;
        options.productId = vmshim::kProductId + 1;
        vmshim::add(&m_monitor, options);
    }
    // Taken before setPresent(false), so the row for an absent monitor asks for a path that did
    // belong to one.
    const QByteArray path = QByteArray::fromStdString(vmshim::pathOf(&m_monitor));
    m_monitor.setPresent(present);
    vmshim::setOpenErrno(&m_monitor, openErrno);
    HidLink link;
    QVERIFY(!(byPath ? link.openPath(path) : link.open()));
    QCOMPARE(int(link.lastOpenFailure()), failure);
    QVERIFY(!link.isOpen());
    QVERIFY(link.path().isEmpty());
    if (!hidError.isEmpty())
        QVERIFY2(link.lastError().contains(hidError), qPrintable(link.lastError()));
    // A failed open must not have sent anything.
    QVERIFY(m_monitor.requests().empty());
}

void TestHidLink::openByPathTakesThatMonitor()
{
    VirtualMonitor second;
    second.reset();
    // With two monitors attached, only the path can tell which one is meant; the query below must
    // reach the second and leave the first untouched.
    vmshim::attachAll({&m_monitor, &second});
    const QByteArray path = QByteArray::fromStdString(vmshim::pathOf(&second));
    HidLink link;
    QVERIFY(link.openPath(path));
    QCOMPARE(link.path(), path);
    QCOMPARE(int(link.lastOpenFailure()), int(HidLink::OpenFailure::None));
    askIdentity(link);
    QCOMPARE(int(second.requests().size()), 1);
    QVERIFY(m_monitor.requests().empty());
    link.close();
    // The shim was given the address of a local monitor, so that one must be replaced before the
    // function ends; cleanup() runs too late for it.
    vmshim::attach(&m_monitor);
}

void TestHidLink::closeReleasesTheHandle()
{
    {
        // The inner block ends the link's life, so that the release by its destructor can be
        // counted after it.
        HidLink link;
        QVERIFY(link.open());
        link.close();
        QVERIFY(!link.isOpen());
        std::uint8_t buffer[64] = {};
        QCOMPARE(link.write(buffer, 64, 8000), HidLink::kNotOpen);
        QCOMPARE(link.read(buffer, 64, 8000), HidLink::kNotOpen);
        QCOMPARE(m_monitor.closeCount(), 1);
        QVERIFY(link.open()); // found afresh
    }
    QCOMPARE(m_monitor.closeCount(), 2); // the destructor releases a held handle
    QCOMPARE(m_monitor.openCount(), 2);
}

QTEST_GUILESS_MAIN(TestHidLink)
#include "tst_hidlink.moc"
