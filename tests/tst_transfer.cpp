/*
 * Runs package installs against a simulated monitor and compares the frames it received, the
 * progress the worker signalled and the result code. init() attaches a freshly reset monitor to
 * the shim, setUp() builds the packages and connects a worker, and install() runs the transfer to
 * its end. A test that needs another identity or a fault sets it on the monitor before the
 * install, because faults are placed by request number, counted from the identity query.
 */
#include "device/hidlink.h"
#include "device/protocol.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "fixtures.h"
#include "hidshim.h"
#include "monitortrace.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QtEndian>
#include <QtTest>

#include <memory>

using Progress = QList<QVariantList>;

namespace {

// One expected updateProgress signal, in the argument order of the slot in setUp(), so that
// recorded and expected entries compare element by element.
QVariantList progress(int binType, int state, int written, int total)
{
    return {binType, state, written, total};
}

// Names consecutive data frames: dataFrames(2, 3) gives data:2, data:3 and data:4. Callers begin
// at 2 because the start frame has number 1.
QStringList dataFrames(int first, int count)
{
    QStringList words;
    for (int i = 0; i < count; ++i)
        words << QStringLiteral("data:%1").arg(first + i);
    return words;
}

} // namespace

// Installs single packages on a virtual monitor, calling the worker's transfer directly on the
// test thread so every signal arrives in order and synchronously.
class TestTransfer : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void workedExample();
    void payloadSizes_data();
    void payloadSizes();
    void shippedPackages_data();
    void shippedPackages();
    void modelGate_data();
    void modelGate();
    void revisionGate_data();
    void revisionGate();
    void refusedDataFrame();
    void noReplyToStartFrame();
    void unplugInsideFrame();
    void identityQueryFails_data();
    void identityQueryFails();

private:
    // Builds the configuration, the package set and a connected worker; false (with the reason
    // logged) when any of them failed, so the caller's QVERIFY ends the test.
    [[nodiscard]] bool setUp(const QByteArray &configLines, const QByteArray &appFile,
                             const QByteArray &langFile = fixtures::package(100));
    int install(int binType);

    VirtualMonitor m_monitor;
    // Declared before m_device, so the worker made from this rig is destroyed first.
    std::unique_ptr<UpdateRig> m_rig;
    std::unique_ptr<VantorDevice> m_device;
    Progress m_progress;
};

void TestTransfer::init()
{
    m_monitor.reset();
    vmshim::attach(&m_monitor);
    m_progress.clear();
}

void TestTransfer::cleanup()
{
    // The worker goes before the rig and before the detach, so whatever it does to its link while
    // being destroyed still meets the virtual monitor.
    m_device.reset();
    m_rig.reset();
    vmshim::attach(nullptr);
}

bool TestTransfer::setUp(const QByteArray &configLines, const QByteArray &appFile,
                         const QByteArray &langFile)
{
    m_rig = UpdateRig::fromContent("updateapp=true\r\nupdatelang=true\r\n" + configLines, appFile,
                                   langFile);
    if (!m_rig->isValid()) {
        qWarning("fixture refused: %s", qPrintable(m_rig->problem()));
        return false;
    }
    m_device = m_rig->makeDevice();
    connect(
        m_device.get(), &VantorDevice::updateProgress, this,
        [this](int binType, int state, int written, int total) {
            m_progress << progress(binType, state, written, total);
        },
        Qt::DirectConnection);
    if (!m_device->connectDevice()) {
        qWarning("the virtual monitor did not open");
        return false;
    }
    return true;
}

int TestTransfer::install(int binType)
{
    return m_device->installPackage(binType);
}

void TestTransfer::workedExample()
{
    // 2500 payload bytes fill two frames of 1136 and leave 228 for a third, hence the written
    // counts 1136, 2272 and 2500 and the data frames 2 to 4.
    const QByteArray file = fixtures::package(2500, 57, fixtures::kAppMarker);
    QVERIFY(setUp("hwtype=0x1200", file));
    QCOMPARE(install(0), int(ResultOk));

    QCOMPARE(m_progress, Progress({progress(0, 0, 0, 2500), progress(0, 1, 1136, 2500),
                                   progress(0, 1, 2272, 2500), progress(0, 1, 2500, 2500),
                                   progress(0, 2, 2500, 2500)}));
    QCOMPARE(requestWords(m_monitor),
             QStringList({"identity", "start:1", "data:2", "data:3", "data:4", "end"}));
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QCOMPARE(toByteArray(m_monitor.receivedPayload(0)), file.mid(128));
    QByteArray expectedHeader = file.left(128);
    // The first four header bytes do not arrive as they stand in the file: the monitor must see
    // the big-endian number 2372, the payload size less 128.
    qToBigEndian<quint32>(2500 - 128, expectedHeader.data());
    QCOMPARE(toByteArray(m_monitor.receivedHeader(0)), expectedHeader);
    QVERIFY(m_monitor.packageClosed(0));
    QVERIFY(m_device->link()->isOpen()); // closing is the worker's business, not the transfer's
}

void TestTransfer::payloadSizes_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<int>("dataFrames");
    QTest::addColumn<int>("lastWritten");
    // No data frame at all: the end frame follows the start frame directly.
    QTest::newRow("empty") << 0 << 0 << 0;
    QTest::newRow("one byte") << 1 << 1 << 1;
    QTest::newRow("one full frame") << 1136 << 1 << 1136;
    QTest::newRow("one byte more") << 1137 << 2 << 1137;
}

void TestTransfer::payloadSizes()
{
    QFETCH(int, payloadSize);
    QFETCH(int, dataFrames);
    QFETCH(int, lastWritten);

    const QByteArray file = fixtures::package(payloadSize, 7, fixtures::kLangMarker);
    // Package 1 is the language file, so the application package is only filler here.
    QVERIFY(setUp("hwtype=0x1200", fixtures::package(10), file));
    QCOMPARE(install(1), int(ResultOk));

    // The leading :: reaches the helper function, which the fetched variable of the same name
    // hides.
    QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1"}) +
                                          ::dataFrames(2, dataFrames) + QStringList({"end"}));
    QCOMPARE(violationTexts(m_monitor), QStringList());
    QCOMPARE(m_monitor.announcedPayloadSize(1), payloadSize);
    QCOMPARE(toByteArray(m_monitor.receivedPayload(1)), file.mid(128));
    QCOMPARE(m_progress.first(), progress(1, 0, 0, payloadSize));
    QCOMPARE(m_progress.last(), progress(1, 2, payloadSize, payloadSize));
    // Without data frames the entry before the last is the opening one, so there is no written
    // count to look at.
    if (dataFrames > 0)
        QCOMPARE(m_progress.at(m_progress.size() - 2), progress(1, 1, lastWritten, payloadSize));
    QCOMPARE(m_progress.size(), dataFrames + 2);
}

void TestTransfer::shippedPackages_data()
{
    QTest::addColumn<int>("binType");
    QTest::addColumn<int>("dataFrames");
    QTest::addColumn<int>("lastFrameBytes");
    // 804 * 1136 + 576 makes an application payload of 913,920 bytes, and 387 * 1136 + 688 a
    // language payload of 440,320.
    QTest::newRow("application") << 0 << 805 << 576;
    QTest::newRow("language") << 1 << 388 << 688;
}

void TestTransfer::shippedPackages()
{
    QFETCH(int, binType);
    QFETCH(int, dataFrames);
    QFETCH(int, lastFrameBytes);

    QFile app(QStringLiteral(UPDATER_APP_PACKAGE));
    QFile lang(QStringLiteral(UPDATER_LANG_PACKAGE));
    QVERIFY(app.open(QIODevice::ReadOnly));
    QVERIFY(lang.open(QIODevice::ReadOnly));
    const QByteArray files[] = {app.readAll(), lang.readAll()};
    QVERIFY(setUp("hwtype=0x1200", files[0], files[1]));
    QCOMPARE(install(binType), int(ResultOk));

    QCOMPARE(violationTexts(m_monitor), QStringList());
    // The identity query, the start frame and the end frame are the three requests besides the
    // data frames.
    QCOMPARE(int(m_monitor.requests().size()), dataFrames + 3);
    QVERIFY(toByteArray(m_monitor.receivedPayload(binType)) == files[binType].mid(128));
    // Bytes 0 to 3 are left out because the transfer rewrites them; the other 124 must arrive
    // unchanged.
    QVERIFY(toByteArray(m_monitor.receivedHeader(binType)).mid(4) == files[binType].mid(4, 124));
    QVERIFY(m_monitor.packageClosed(binType));
    const int total = files[binType].size() - 128;
    QCOMPARE(m_progress.size(), dataFrames + 2);
    // Element 2 of an entry is the written count. The entry before the last belongs to the final
    // data frame and the one before that to its predecessor, so their difference is the size of
    // the last frame.
    const int lastWritten = m_progress.at(m_progress.size() - 2).at(2).toInt();
    const int beforeLast = m_progress.at(m_progress.size() - 3).at(2).toInt();
    QCOMPARE(lastWritten, total);
    QCOMPARE(lastWritten - beforeLast, lastFrameBytes);
}

void TestTransfer::modelGate_data()
{
    QTest::addColumn<QByteArray>("hwtype");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("result");
    // The monitor's model is held against the high byte of hwtype: 0x1200 expects 0x12.
    QTest::newRow("matching model") << QByteArray("0x1200") << 0x12 << int(ResultOk);
    QTest::newRow("next model") << QByteArray("0x1200") << 0x13 << int(ResultModelMismatch);
    QTest::newRow("model zero") << QByteArray("0x1200") << 0x00 << int(ResultModelMismatch);
    QTest::newRow("0xEF is still a model")
        << QByteArray("0x1200") << 0xEF << int(ResultModelMismatch);
    // Models 0xF0 to 0xFF pass although this build expects 0x04; 0xEF above lies just outside that
    // range.
    for (int model = 0xF0; model <= 0xFF; ++model)
        QTest::addRow("any build takes 0x%02x", model)
            << QByteArray("0x0400") << model << int(ResultOk);
    QTest::newRow("low byte ignored by the gate") << QByteArray("0x0401") << 0x04 << int(ResultOk);
    QTest::newRow("empty build config expects 0") << QByteArray("") << 0x00 << int(ResultOk);
}

void TestTransfer::modelGate()
{
    QFETCH(QByteArray, hwtype);
    QFETCH(int, model);
    QFETCH(int, result);

    VirtualMonitor::Identity identity;
    identity.model = std::uint8_t(model);
    m_monitor.setIdentity(identity);
    QVERIFY(setUp("hwtype=" + hwtype, fixtures::package(100)));
    QCOMPARE(install(0), result);
    // 100 payload bytes fit into one data frame. A refused model gets the end frame right after
    // the identity reply, and no start frame.
    if (result == ResultOk)
        QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1", "data:2", "end"}));
    else
        QCOMPARE(requestWords(m_monitor), QStringList({"identity", "end"}));
    QCOMPARE(violationTexts(m_monitor), QStringList());
}

void TestTransfer::revisionGate_data()
{
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("result");
    QTest::newRow("limit 0 refuses nothing") << 0 << 64 << int(ResultOk);
    // Refusals begin at revision 64 and stop short of 64 + limit: with limit 2 they cover 64 and
    // 65, while 63 and 66 pass.
    QTest::newRow("limit 2, revision 64") << 2 << 64 << int(ResultHardwareRefused);
    QTest::newRow("limit 2, revision 65") << 2 << 65 << int(ResultHardwareRefused);
    QTest::newRow("limit 2, revision 66") << 2 << 66 << int(ResultOk);
    QTest::newRow("limit 2, revision 63") << 2 << 63 << int(ResultOk);
    QTest::newRow("limit 2, revision 0xC1 is negative") << 2 << 0xC1 << int(ResultOk);
    QTest::newRow("limit 200, revision 0x80 is negative") << 200 << 0x80 << int(ResultOk);
    // 64 + 200 is beyond a signed byte, so the highest positive revision, 127, is still refused;
    // 0x80 reads as -128 and falls below 64.
    QTest::newRow("limit 200, revision 0x7F") << 200 << 0x7F << int(ResultHardwareRefused);
    QTest::newRow("limit -3 refuses nothing") << -3 << 64 << int(ResultOk);
}

void TestTransfer::revisionGate()
{
    QFETCH(int, limit);
    QFETCH(int, revision);
    QFETCH(int, result);

    VirtualMonitor::Identity identity;
    // The cast makes the revision signed: 0xC1 becomes -63.
    identity.hwRevision = std::int8_t(revision);
    m_monitor.setIdentity(identity);
    QVERIFY(setUp("hwtype=0x1200\r\nhwlimit=" + QByteArray::number(limit), fixtures::package(100)));
    QCOMPARE(install(0), result);
    if (result != ResultOk) {
        QCOMPARE(requestWords(m_monitor), QStringList({"identity", "end"}));
        QVERIFY(m_progress.isEmpty());
    }
}

void TestTransfer::refusedDataFrame()
{
    // identity = 1, start = 2, data frame k = 2 + k
    m_monitor.setFault(5, VirtualMonitor::Fault::Refuse);
    QVERIFY(setUp("hwtype=0x1200", fixtures::package(10 * 1136)));
    QCOMPARE(install(0), int(ResultDeviceRefused));
    // Only the end frame follows the refusal; of the ten data frames, data:5 to data:11 are not
    // sent.
    QCOMPARE(requestWords(m_monitor),
             QStringList({"identity", "start:1", "data:2", "data:3", "data:4", "end"}));
    // The count includes the refused frame, so a written count does not mean that the monitor
    // accepted those bytes.
    QCOMPARE(m_progress.last(), progress(0, 1, 3 * 1136, 10 * 1136)); // frame 3's progress stands
}

void TestTransfer::noReplyToStartFrame()
{
    m_monitor.setFault(2, VirtualMonitor::Fault::NoReply);
    QVERIFY(setUp("hwtype=0x1200", fixtures::package(5000)));
    QCOMPARE(install(0), int(ResultLinkFailure));
    QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1", "end"}));
    const auto reads = m_monitor.reads();
    // One read for each request: the missing answer does not keep the end frame from being sent
    // and its reply from being awaited.
    QCOMPARE(int(reads.size()), 3);
    QCOMPARE(reads[0].timeoutMs, 8000);  // identity
    QCOMPARE(reads[1].timeoutMs, 30000); // start frame, unanswered
    QCOMPARE(reads[1].result, 0);
    QCOMPARE(reads[2].timeoutMs, 8000); // end frame
    // The opening signal stands alone, as no data frame was reached.
    QCOMPARE(m_progress, Progress({progress(0, 0, 0, 5000)}));
}

void TestTransfer::unplugInsideFrame()
{
    m_monitor.setRecordReports(true);
    m_monitor.setFault(4, VirtualMonitor::Fault::WriteFailure, 9); // data frame 2, report 9
    QVERIFY(setUp("hwtype=0x1200", fixtures::package(5000)));
    QCOMPARE(install(0), int(ResultLinkFailure));

    // Neither the broken frame nor the end frame counts as a request, since both stopped partway
    // through their reports.
    QCOMPARE(requestWords(m_monitor), QStringList({"identity", "start:1", "data:2"}));
    QCOMPARE(int(m_monitor.reads().size()), 3); // nothing read for the broken frame
    // The end frame was still tried: its first report is the last thing written.
    const auto reports = m_monitor.writtenReports();
    // The identity query takes 1 report, the start frame and the first data frame 18 each, the
    // broken frame gets as far as its tenth, and the end frame adds 1.
    QCOMPARE(int(reports.size()), 1 + 18 + 18 + 10 + 1);
    QCOMPARE(int(reports.back()[1]), 0xAC);
    QCOMPARE(int(reports.back()[2]), 0x04);
}

void TestTransfer::identityQueryFails_data()
{
    QTest::addColumn<int>("fault");
    // The fault travels as an int, so the enum needs no metatype declaration.
    QTest::newRow("refused") << int(VirtualMonitor::Fault::Refuse);
    QTest::newRow("no reply") << int(VirtualMonitor::Fault::NoReply);
    QTest::newRow("unplugged") << int(VirtualMonitor::Fault::WriteFailure);
}

void TestTransfer::identityQueryFails()
{
    QFETCH(int, fault);
    m_monitor.setRecordReports(true);
    m_monitor.setFault(1, VirtualMonitor::Fault(fault));
    QVERIFY(setUp("hwtype=0x1200", fixtures::package(100)));
    QCOMPARE(install(0), int(ResultNoDevice));
    // The query fits into one report, so a count of 1 also shows that no end frame was tried,
    // unlike after the later failures.
    QCOMPARE(int(m_monitor.writtenReports().size()), 1); // the query, not one frame byte
    QVERIFY(m_progress.isEmpty());
}

QTEST_GUILESS_MAIN(TestTransfer)
#include "tst_transfer.moc"
