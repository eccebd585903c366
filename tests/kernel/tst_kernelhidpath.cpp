// Runs inside the qemu guest that run-kernel-test.sh boots: the updater's worker, linked against
// the system's libhidapi-hidraw, updates the virtual monitor that uhidmonitor puts behind
// /dev/uhid, so every report crosses hidraw and the kernel's HID core both ways. The shipped
// packages and the shipped configuration lie next to this binary.

#include "config/config.h"
#include "device/protocol.h"
#include "session/updatesession.h"
#include "update/packageset.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "fixtures.h"
#include "updaterig.h"

#include <hidapi.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <cstdio>
#include <memory>

namespace {

constexpr int kCommandTimeoutMs = 10000;
constexpr int kDeviceAppearTimeoutMs = 10000;
// A whole update carries about 22000 reports through an emulated machine.
constexpr int kUpdateTimeoutMs = 150000;
constexpr int kPackageCount = 2;
constexpr int kFrameReports = protocol::kFrameSize / protocol::kReportSize;
constexpr const char *kSecondProcessArgument = "--second-process";

// The monitor's identity unless told otherwise (VirtualMonitor::Identity's defaults).
// Revisions from protocol::kFirstRevision up to 63 plus the limit are refused.
constexpr int kLastRevision = 127;
constexpr const char *kMonitorSerial = "VM2612160001";
constexpr quint32 kMonitorFirmware = 0x020305;

bool monitorListed()
{
    hid_device_info *list = hid_enumerate(protocol::kVendorId, protocol::kProductId);
    const bool listed = list != nullptr;
    hid_free_enumeration(list);
    return listed;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Frames a package takes when everything is accepted: identity, start, data frames, end.
int requestsFor(const QByteArray &packageFile)
{
    const int payload = packageFile.size() - protocol::kHeaderSize;
    return 3 + (payload + protocol::kFrameContentSize - 1) / protocol::kFrameContentSize;
}

// What the monitor received, read back from its dump.
struct Received
{
    QByteArray header[kPackageCount];
    QByteArray payload[kPackageCount];
    QStringList summary; // the lines of summary.txt

    QString value(const QString &key) const
    {
        const QString prefix = key + QLatin1Char('=');
        for (const QString &line : summary) {
            if (line.startsWith(prefix))
                return line.mid(prefix.size());
        }
        return QString();
    }
    QStringList requests() const { return summary.filter(QRegularExpression("^request=")); }
};

} // namespace

class TestKernelHidPath : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void enumeration();
    void wholeUpdate();
    void unplugAndReplug_data();
    void unplugAndReplug();
    void secondProcessLeavesTheMonitorAlone();

private:
    bool command(const QByteArray &line);
    // False (with the reason logged) when the packages were refused; call it in QVERIFY.
    [[nodiscard]] bool makeDevice(const QString &configPath);
    int update();
    Received dump();
    void checkPackagesArrived(const Received &received, bool app, bool lang);

    QProcess m_monitor;
    QTemporaryDir m_scratch;
    int m_dumps = 0;
    QByteArray m_files[kPackageCount];
    QString m_appPath;
    QString m_langPath;
    fixtures::Files m_configs;

    std::unique_ptr<UpdateRig> m_rig;
    std::unique_ptr<UpdateSession> m_device;
    QList<int> m_ends;
    QList<DeviceInfo> m_identities;
};

void TestKernelHidPath::initTestCase()
{
    const QDir here(QCoreApplication::applicationDirPath());
    m_appPath = here.filePath(QStringLiteral("app_aes.bin"));
    m_langPath = here.filePath(QStringLiteral("lang_aes.bin"));
    m_files[0] = readFile(m_appPath);
    m_files[1] = readFile(m_langPath);
    QVERIFY2(m_files[0].size() > protocol::kHeaderSize, qPrintable(m_appPath));
    QVERIFY2(m_files[1].size() > protocol::kHeaderSize, qPrintable(m_langPath));
    QVERIFY(m_scratch.isValid());

    QVERIFY2(!monitorListed(), "a monitor is listed before the virtual one was plugged in");
    m_monitor.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_monitor.start(here.filePath(QStringLiteral("uhidmonitor")), QStringList());
    QVERIFY2(m_monitor.waitForStarted(kCommandTimeoutMs), qPrintable(m_monitor.errorString()));
    QVERIFY(command("plug"));
    // The kernel adds the device on a work queue; hidraw's node follows a little later.
    QVERIFY(QTest::qWaitFor(monitorListed, kDeviceAppearTimeoutMs));
}

void TestKernelHidPath::cleanupTestCase()
{
    if (m_monitor.state() == QProcess::Running) {
        command("quit");
        m_monitor.waitForFinished(kCommandTimeoutMs);
    }
    hid_exit();
}

void TestKernelHidPath::init()
{
    QVERIFY(command("reset"));
    m_ends.clear();
    m_identities.clear();
}

void TestKernelHidPath::cleanup()
{
    m_device.reset();
    m_rig.reset();
}

bool TestKernelHidPath::command(const QByteArray &line)
{
    m_monitor.write(line + '\n');
    while (!m_monitor.canReadLine()) {
        if (!m_monitor.waitForReadyRead(kCommandTimeoutMs)) {
            qWarning("uhidmonitor did not answer '%s'", line.constData());
            return false;
        }
    }
    const QByteArray reply = m_monitor.readLine().trimmed();
    if (reply != "ok")
        qWarning("uhidmonitor: '%s' gave '%s'", line.constData(), reply.constData());
    return reply == "ok";
}

bool TestKernelHidPath::makeDevice(const QString &configPath)
{
    m_device.reset();
    m_rig = std::make_unique<UpdateRig>(configPath, m_appPath, m_langPath);
    if (!m_rig->isValid()) {
        qWarning("packages refused: %s", qPrintable(m_rig->problem()));
        return false;
    }
    m_device = m_rig->makeSession();
    connect(m_device.get(), &UpdateSession::finished, this,
            [this](const UpdateReport &report) { m_ends << report.code; });
    connect(m_device.get(), &UpdateSession::identity, this,
            [this](const DeviceInfo &info) { m_identities << info; });
    return true;
}

// Runs one update as the window does; the result code, or -1 when no monitor could be opened or
// the update did not end in time.
int TestKernelHidPath::update()
{
    m_ends.clear();
    QElapsedTimer clock;
    clock.start();
    if (!UpdateRig::start(*m_device))
        return -1;
    if (!QTest::qWaitFor([this] { return !m_ends.isEmpty(); }, kUpdateTimeoutMs))
        return -1;
    qInfo("update ended with %d after %lld ms", m_ends.first(), clock.elapsed());
    return m_ends.first();
}

Received TestKernelHidPath::dump()
{
    Received received;
    const QString directory = m_scratch.filePath(QStringLiteral("dump-%1").arg(++m_dumps));
    if (!command("dump " + QFile::encodeName(directory)))
        return received;
    const QDir dir(directory);
    for (int binType = 0; binType < kPackageCount; ++binType) {
        received.header[binType] =
            readFile(dir.filePath(QStringLiteral("header-%1.bin").arg(binType)));
        received.payload[binType] =
            readFile(dir.filePath(QStringLiteral("payload-%1.bin").arg(binType)));
    }
    received.summary = QString::fromUtf8(readFile(dir.filePath(QStringLiteral("summary.txt"))))
                           .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    return received;
}

void TestKernelHidPath::checkPackagesArrived(const Received &received, bool app, bool lang)
{
    const bool wanted[kPackageCount] = {app, lang};
    QCOMPARE(received.value("violations"), QStringLiteral("0"));
    for (int binType = 0; binType < kPackageCount; ++binType) {
        if (!wanted[binType])
            continue;
        const QByteArray &file = m_files[binType];
        QCOMPARE(received.value(QStringLiteral("closed-%1").arg(binType)), QStringLiteral("1"));
        // Byte for byte; QVERIFY, since a failing QCOMPARE of a megabyte prints nothing useful.
        QVERIFY2(received.payload[binType] == file.mid(protocol::kHeaderSize),
                 qPrintable(QStringLiteral("package %1: payload of %2 bytes received, %3 sent")
                                .arg(binType)
                                .arg(received.payload[binType].size())
                                .arg(file.size() - protocol::kHeaderSize)));
        // The first four header bytes travel as the announced size, the rest as they are.
        QVERIFY(received.header[binType].size() == protocol::kHeaderSize);
        QVERIFY(received.header[binType].mid(4) == file.mid(4, protocol::kHeaderSize - 4));
        const quint32 announced = qFromBigEndian<quint32>(received.header[binType].constData());
        QCOMPARE(announced, quint32(file.size() - 2 * protocol::kHeaderSize));
    }
}

void TestKernelHidPath::enumeration()
{
    hid_device_info *list = hid_enumerate(protocol::kVendorId, protocol::kProductId);
    QVERIFY(list != nullptr);
    const hid_device_info info = *list;
    const bool single = list->next == nullptr;
    const QString serial = QString::fromWCharArray(info.serial_number);
    const QString product = QString::fromWCharArray(info.product_string);
    const QByteArray path(info.path);
    hid_free_enumeration(list);

    QVERIFY(single);
    QVERIFY2(path.startsWith("/dev/hidraw"), path.constData());
    // Not bus_type: hidapi 0.13 fills it in only for a device with a USB parent, which a uhid
    // device lacks; it lists the device at all only because the kernel reports the USB bus.
    // hidapi read these from the report descriptor the kernel parsed.
    QCOMPARE(info.usage_page, ushort(0xFF00));
    QCOMPARE(info.usage, ushort(0x01));
    QCOMPARE(serial, QString::fromLatin1(kMonitorSerial));
    QCOMPARE(product, QStringLiteral("Vantor virtual monitor"));
}

void TestKernelHidPath::wholeUpdate()
{
    QVERIFY(makeDevice(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config.ini"))));
    QVERIFY(m_rig->config().updateAppAndLang());
    // A monitor of the build's hardware type, with a revision the build takes, whatever variant
    // this is.
    const int model = (m_rig->config().hwType() >> 8) & 0xFF;
    const int revision = protocol::kFirstRevision + std::max(m_rig->config().hwLimit(), 0);
    QVERIFY2(revision <= kLastRevision, "no hardware revision passes this build's limit");
    QVERIFY(command(QStringLiteral("identity %1 %2").arg(model).arg(revision).toLatin1()));
    QCOMPARE(update(), int(ResultOk));

    // The identity reply crossed hidraw intact, one per package.
    QCOMPARE(m_identities.size(), 2);
    QCOMPARE(int(m_identities[1].model), model);
    QCOMPARE(int(m_identities[1].hwRevision), revision);
    QCOMPARE(QByteArray(m_identities[1].serial), QByteArray(kMonitorSerial));
    QCOMPARE(m_identities[1].fwVersion & 0xFFFFFF, kMonitorFirmware);

    const Received received = dump();
    checkPackagesArrived(received, true, true);
    const QStringList requests = received.requests();
    QCOMPARE(requests.size(), requestsFor(m_files[0]) + requestsFor(m_files[1]));
    QCOMPARE(requests.filter(QRegularExpression(" status=[^0]")), QStringList());
    QCOMPARE(requests.first(), QStringLiteral("request=identity seq=-1 bin=-1 status=0"));
    QCOMPARE(requests.last(), QStringLiteral("request=end seq=0 bin=0 status=0"));
    // One open of the hidraw node for the whole update, closed when it ended.
    QCOMPARE(received.value("opens"), QStringLiteral("1"));
    QCOMPARE(received.value("closes"), QStringLiteral("1"));
}

void TestKernelHidPath::unplugAndReplug_data()
{
    QTest::addColumn<QByteArray>("configLines");
    QTest::addColumn<int>("request"); // from 1, over identity queries and frames alike
    QTest::addColumn<int>("report");  // from 0, within that request
    QTest::addColumn<int>("result");

    const QByteArray both = "hwtype=0x1200\r\nupdateapp=true\r\nupdatelang=true";
    const QByteArray langOnly = "hwtype=0x1200\r\nupdatelang=true";
    // Request 12 is the application's data frame 11 (identity, start, data 2..).
    QTest::newRow("application start frame, its first report")
        << both << 2 << 0 << int(ResultLinkFailure);
    QTest::newRow("application data frame, mid-frame") << both << 12 << 9 << int(ResultLinkFailure);
    QTest::newRow("language data frame, its last report")
        << langOnly << 30 << kFrameReports - 1 << int(ResultLinkFailure);
    QTest::newRow("language identity query") << langOnly << 1 << 0 << int(ResultNoDevice);
}

void TestKernelHidPath::unplugAndReplug()
{
    QFETCH(QByteArray, configLines);
    QFETCH(int, request);
    QFETCH(int, report);
    QFETCH(int, result);

    QVERIFY(makeDevice(m_configs.config(configLines)));
    QVERIFY(command(QStringLiteral("unplug-at %1 %2").arg(request).arg(report).toLatin1()));
    QCOMPARE(update(), result);

    // Unplugged: hidraw's node is gone, so neither hidapi nor the worker finds a monitor.
    QVERIFY(!monitorListed());
    QCOMPARE(m_device->open(), ResultMonitorNotFound);
    const Received cut = dump();
    QCOMPARE(cut.value("violations"), QStringLiteral("0"));
    // Every request before the unplug arrived whole and was answered.
    QCOMPARE(cut.value("requests"), QString::number(request - 1));

    QVERIFY(command("plug"));
    QVERIFY(QTest::qWaitFor(monitorListed, kDeviceAppearTimeoutMs));
    QCOMPARE(update(), int(ResultOk));
    checkPackagesArrived(dump(), m_rig->config().updateApp(), m_rig->config().updateLang());
}

void TestKernelHidPath::secondProcessLeavesTheMonitorAlone()
{
    QVERIFY(makeDevice(
        QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral("config.ini"))));
    hid_device_info *list = hid_enumerate(protocol::kVendorId, protocol::kProductId);
    QVERIFY(list != nullptr);
    const QByteArray path(list->path);
    hid_free_enumeration(list);
    // This process takes the monitor as an update would, and keeps it.
    QCOMPARE(m_device->open(path), ResultOk);

    QProcess second;
    second.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    second.start(QCoreApplication::applicationFilePath(),
                 {QLatin1String(kSecondProcessArgument), QString::fromLocal8Bit(path)});
    QVERIFY(second.waitForFinished(kCommandTimeoutMs));
    const QByteArray said = second.readAllStandardOutput();
    // hidraw lets the second process open the node: only the lock keeps it from writing.
    QVERIFY2(said.contains("raw-open=1"), said.constData());
    QCOMPARE(second.exitCode(), int(ResultInUse));
    QCOMPARE(dump().value("requests"), QStringLiteral("0"));

    // The holder's own update is untouched.
    const int model = (m_rig->config().hwType() >> 8) & 0xFF;
    const int revision = protocol::kFirstRevision + std::max(m_rig->config().hwLimit(), 0);
    QVERIFY(command(QStringLiteral("identity %1 %2").arg(model).arg(revision).toLatin1()));
    m_device->start();
    QVERIFY(QTest::qWaitFor([this] { return !m_ends.isEmpty(); }, kUpdateTimeoutMs));
    QCOMPARE(m_ends.first(), int(ResultOk));
    checkPackagesArrived(dump(), true, true);
}

// The second updater process: the session's verdict on a monitor another process holds, as the
// exit code, after showing that the kernel itself would have let it in.
int secondProcess(int argc, char **argv, const QByteArray &path)
{
    QCoreApplication app(argc, argv);
    hid_device *raw = hid_open_path(path.constData());
    std::printf("raw-open=%d\n", raw ? 1 : 0);
    std::fflush(stdout);
    if (raw)
        hid_close(raw);
    const QDir here(QCoreApplication::applicationDirPath());
    UpdateRig rig(here.filePath(QStringLiteral("config.ini")),
                  here.filePath(QStringLiteral("app_aes.bin")),
                  here.filePath(QStringLiteral("lang_aes.bin")));
    const std::unique_ptr<UpdateSession> session = rig.makeSession();
    return session->open(path);
}

int main(int argc, char **argv)
{
    if (argc == 3 && qstrcmp(argv[1], kSecondProcessArgument) == 0)
        return secondProcess(argc, argv, argv[2]);
    QCoreApplication app(argc, argv);
    TestKernelHidPath test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_kernelhidpath.moc"
