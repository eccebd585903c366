/*
 * Tests the virtual monitor, the hidapi shim and the environment parser with the requests an
 * updater would send. Helpers build whole frames, cut them into 64-byte reports and reduce each
 * reply to a status, so that a test can compare a string such as "0 0 1" with what it expects.
 * Some tests talk to a VirtualMonitor directly through send(), others go through hid_* calls and
 * shimSend(). The shim's list of monitors is shared by the whole process, so a test that uses it
 * first sets the list itself and detaches its monitors before they are destroyed.
 */
#include "hidshim.h"
#include "preloadconfig.h"
#include "virtualmonitor.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cmath>
#include <future>
#include <map>
#include <memory>
#include <thread>

namespace {

using Bytes = std::vector<unsigned char>;
using Fault = VirtualMonitor::Fault;

constexpr int kReport = VirtualMonitor::kReportSize;
constexpr int kFrame = VirtualMonitor::kFrameSize;
constexpr int kContent = VirtualMonitor::kFrameContentSize;
// Length of the header that opens a start frame's content. It ends at frame byte 142 (15 + 128 -
// 1), so the fill that has to be zero begins at byte 143.
constexpr int kHeader = 128;
// Upper bounds handed to the reads, not times the tests spend: a read with nothing to deliver
// returns 0 at once, which noReplyReturnsAtOnce() checks.
constexpr int kReplyTimeoutMs = 8000;
constexpr int kDataReplyTimeoutMs = 30000;

// A single report, not a frame: the first byte marks it, the other 63 have to stay zero, and there
// is no CRC. wrongByte() relies on the monitor refusing a stray byte in it.
Bytes identityRequest()
{
    Bytes request(kReport);
    request[0] = 0x43;
    return request;
}

// Lays out a frame: marker, command, sequence and package type with the low byte first, zeros in
// bytes 6 to 14, content from byte 15, CRC in the last byte. The content may be at most kContent
// bytes, since 15 + 1136 + 1 fills the 1152 bytes exactly; shorter content leaves zero fill behind
// it, which the monitor checks.
Bytes frame(int command, int sequence, int binType, const Bytes &content)
{
    Bytes bytes(kFrame);
    bytes[0] = 0xAC;
    bytes[1] = static_cast<unsigned char>(command);
    bytes[2] = static_cast<unsigned char>(sequence & 0xFF);
    bytes[3] = static_cast<unsigned char>(sequence >> 8);
    bytes[4] = static_cast<unsigned char>(binType & 0xFF);
    bytes[5] = static_cast<unsigned char>(binType >> 8);
    std::copy(content.begin(), content.end(), bytes.begin() + 15);
    // Has to be the last write, because the CRC covers the 1151 bytes in front of it.
    bytes[kFrame - 1] = VirtualMonitor::crc8(bytes.data(), kFrame - 1);
    return bytes;
}

// The 128 values differ from one another, so a header stored shifted or with two bytes swapped
// does not compare equal.
Bytes testHeader()
{
    Bytes header(kHeader);
    for (int i = 0; i < kHeader; ++i)
        header[i] = static_cast<unsigned char>(i * 3 + 1);
    return header;
}

// The pattern repeats after 256 bytes, and a full frame of 1136 is not a multiple of that. The
// first frame of a payload therefore starts with 7 and the second with 151, so frames stored in
// the wrong order or twice show up in a comparison.
Bytes testPayload(int size)
{
    Bytes payload(size);
    for (int i = 0; i < size; ++i)
        payload[i] = static_cast<unsigned char>(i * 31 + 7);
    return payload;
}

// Overwrites the first four header bytes with the payload size less 128, high byte first. 2500
// bytes give 2372, so 00 00 09 44. Payloads below 128 wrap around as unsigned: 100 gives FF FF FF
// E4, which the monitor has to read back as 100. The start frame has sequence 1, so the data
// frames behind it begin at 2.
Bytes startFrame(int binType, int payloadSize, const Bytes &header = testHeader())
{
    Bytes content = header;
    const uint32_t field = static_cast<uint32_t>(payloadSize - 128);
    content[0] = static_cast<unsigned char>(field >> 24);
    content[1] = static_cast<unsigned char>(field >> 16);
    content[2] = static_cast<unsigned char>(field >> 8);
    content[3] = static_cast<unsigned char>(field);
    return frame(1, 1, binType, content);
}

Bytes dataFrame(int sequence, int binType, const Bytes &chunk)
{
    return frame(2, sequence, binType, chunk);
}

// Command 4 with everything else zero; its CRC is the 0x70 that crc8_data() expects for the same
// 1151 bytes.
Bytes endFrame()
{
    return frame(4, 0, 0, {});
}

// Outcome of one request. A failed write ends the exchange before the read, so failedReport is
// then set while readResult stays 0 and status stays -1. With failedReport at -1, readResult is
// what the read returned: 64 for a whole reply, less for a cut one, 0 for none.
struct Exchange
{
    int failedReport = -1; // index of the report whose write failed, -1 if all went out
    int readResult = 0;
    int status = -1;
};

// What the updater does: every report as a 65-byte buffer led by report ID 0, then one read.
Exchange send(VirtualMonitor &monitor, const Bytes &request, int timeoutMs = kReplyTimeoutMs)
{
    Exchange exchange;
    // Works on whole reports: one round for an identity request, 18 for a frame. A request whose
    // size is not a multiple of 64 would make the copy read past its end.
    for (size_t offset = 0; offset < request.size(); offset += kReport) {
        unsigned char buffer[kReport + 1] = {};
        std::copy(request.begin() + offset, request.begin() + offset + kReport, buffer + 1);
        if (monitor.writeReport(buffer, sizeof buffer) < 0) {
            // The index of the report, so a loss at the tenth report of a frame gives 9. Nothing
            // is read afterwards.
            exchange.failedReport = static_cast<int>(offset / kReport);
            return exchange;
        }
    }
    unsigned char reply[kReport] = {};
    exchange.readResult = monitor.readReport(reply, sizeof reply, timeoutMs);
    // The status is the second byte of the reply. A one-byte reply has none, and status stays -1
    // instead of showing the zero the buffer was filled with.
    if (exchange.readResult >= 2)
        exchange.status = reply[1];
    return exchange;
}

// -1 stands for a missing answer as well as for a failed write; tests that must tell them apart
// use send() and look at the whole Exchange.
int sendStatus(VirtualMonitor &monitor, const Bytes &request)
{
    return send(monitor, request).status;
}

// Runs a small script of requests and returns their statuses, space separated.
// I = identity, E = end, S<bin>/<size> = start, D<bin>/<seq>/<bytes> = data.
QString runScript(VirtualMonitor &monitor, const QString &script)
{
    // Sends the steps one after another and does not stop at a refusal, so the returned string has
    // a word for each step. "E E" on a fresh monitor gives "0 0", and a step without a reply gives
    // -1.
    QStringList statuses;
    for (const QString &step : script.split(' ', Qt::SkipEmptyParts)) {
        // The letter is cut off first: "D0/2/1136" leaves 0, 2 and 1136.
        const QStringList fields = step.mid(1).split('/');
        Bytes request;
        switch (step.at(0).toLatin1()) {
        case 'I':
            request = identityRequest();
            break;
        case 'E':
            request = endFrame();
            break;
        case 'S':
            request = startFrame(fields.at(0).toInt(), fields.at(1).toInt());
            break;
        case 'D':
            // The script names the package first and the sequence second, dataFrame() takes them
            // the other way round. The content starts at the beginning of the test pattern in each
            // step, so two data steps do not form one continuous testPayload().
            request = dataFrame(fields.at(1).toInt(), fields.at(0).toInt(),
                                testPayload(fields.at(2).toInt()));
            break;
        default:
            qFatal("bad script step %s", qPrintable(step));
        }
        statuses << QString::number(sendStatus(monitor, request));
    }
    return statuses.join(' ');
}

QString joined(const std::vector<std::string> &lines)
{
    QStringList list;
    for (const std::string &line : lines)
        list << QString::fromStdString(line);
    return list.join(" | ");
}

// An appearance delay no test outlives, and the bound for waits that end at once when all is well.
constexpr int kNeverMs = 60 * 60 * 1000;
constexpr int kWaitMs = 30000;

// Monitors attached through the shim, one word each, in listing order: ok, absent (not present),
// unplugged, denied (opens fail with EACCES), late (appears after an hour), foreign (another
// product ID). Monitor k (from 1) has the serial VMTEST00000k and the path vmon:k.
class ShimRig
{
public:
    explicit ShimRig(const QString &layout)
    {
        // Drops what an earlier test may have left and starts the numbering of paths again, so the
        // first monitor added below is vmon:1. The counters are cleared for the same reason: tests
        // compare them with exact values.
        vmshim::attach(nullptr);
        vmshim::resetCounters();
        for (const QString &word : layout.split(' ', Qt::SkipEmptyParts)) {
            // The shim is given the bare pointer, so the monitor must keep its address while the
            // vector grows. Holding it by unique_ptr ensures that.
            auto monitor = std::make_unique<VirtualMonitor>();
            VirtualMonitor::Identity identity;
            // Taken before the push_back below, so the size plus one is the number of the monitor
            // being made.
            identity.serial = serialOf(int(m_monitors.size()) + 1);
            monitor->setIdentity(identity);
            vmshim::DeviceOptions options;
            if (word == "absent")
                monitor->setPresent(false);
            else if (word == "unplugged")
                monitor->unplug();
            else if (word == "denied")
                options.openErrno = EACCES;
            else if (word == "late")
                options.appearAfterMs = kNeverMs;
            else if (word == "foreign")
                options.productId = 0x330C;
            else if (word != "ok")
                qFatal("bad monitor word %s", qPrintable(word));
            // Monitors that are absent, unplugged or late are attached as well and use up a path.
            // In "ok absent ok" the third monitor is therefore vmon:3 although two are listed.
            vmshim::add(monitor.get(), options);
            m_monitors.push_back(std::move(monitor));
        }
    }
    // The body runs before the members are destroyed, so the shim has let go of the monitors by
    // the time they are deleted.
    ~ShimRig() { vmshim::attach(nullptr); }
    ShimRig(const ShimRig &) = delete;
    ShimRig &operator=(const ShimRig &) = delete;

    // Counts from 1 like the paths and serials: rig[2] is vmon:2. Index 0 wraps to a huge value
    // and makes at() throw.
    VirtualMonitor &operator[](int k) { return *m_monitors.at(size_t(k - 1)); }
    int size() const { return int(m_monitors.size()); }
    // Gives the 12 characters an identity reply has room for as long as k is a single digit.
    static std::string serialOf(int k) { return "VMTEST00000" + std::to_string(k); }

private:
    std::vector<std::unique_ptr<VirtualMonitor>> m_monitors;
};

// Makes a missing string visible in a failure message instead of passing a null pointer on to Qt.
QString wide(const wchar_t *text)
{
    return text != nullptr ? QString::fromWCharArray(text) : QString("(null)");
}

// hid_enumerate's list as "path serial" words. Fields every entry must carry are checked on the
// way; what is wrong with them goes to `problems`.
QStringList enumerated(unsigned short vendor, unsigned short product, QStringList *problems)
{
    // problems must not be null. Entries come back in the order of the list, so a comparison with
    // the result also checks the listing order.
    QStringList found;
    hid_device_info *list = hid_enumerate(vendor, product);
    for (const hid_device_info *info = list; info != nullptr; info = info->next) {
        // Copies path and serial, because the list they belong to is freed before the function
        // returns.
        const QString name = QString("%1 %2").arg(info->path, wide(info->serial_number));
        found << name;
        if (info->vendor_id != vmshim::kVendorId)
            *problems << name + ": vendor";
        // A product of 0 asks for any product, so there is nothing to compare then. The vendor is
        // compared in any case, since the monitors attached by these tests share one vendor ID.
        if (product != 0 && info->product_id != product)
            *problems << name + ": product";
        if (wide(info->manufacturer_string).isEmpty() || wide(info->product_string).isEmpty())
            *problems << name + ": strings";
        if (info->interface_number != 0 || info->bus_type != HID_API_BUS_USB)
            *problems << name + ": interface";
    }
    // Also called with an empty list, for which hid_enumerate returns null.
    hid_free_enumeration(list);
    return found;
}

// Cuts each entry at its first space, so it works for paths without spaces. Problems found on the
// way are dropped here; tests that care call enumerated() themselves.
QStringList listedPaths()
{
    QStringList problems;
    QStringList paths;
    for (const QString &entry : enumerated(vmshim::kVendorId, vmshim::kProductId, &problems))
        paths << entry.section(' ', 0, 0);
    return paths;
}

// The request through the shim, as the updater sends it.
Exchange shimSend(hid_device *dev, const Bytes &request)
{
    // Does the same as send(), but with hid_write and hid_read_timeout on a handle, so the shim's
    // own bookkeeping is under test as well. A write of -1 at the first report is what a dead
    // handle gives.
    Exchange exchange;
    for (size_t offset = 0; offset < request.size(); offset += kReport) {
        unsigned char buffer[kReport + 1] = {};
        std::copy(request.begin() + offset, request.begin() + offset + kReport, buffer + 1);
        if (hid_write(dev, buffer, sizeof buffer) < 0) {
            exchange.failedReport = static_cast<int>(offset / kReport);
            return exchange;
        }
    }
    unsigned char reply[kReport] = {};
    exchange.readResult = hid_read_timeout(dev, reply, sizeof reply, kReplyTimeoutMs);
    if (exchange.readResult >= 2)
        exchange.status = reply[1];
    return exchange;
}

// Asks the monitor the handle leads to for its identity; false when no whole reply came.
bool shimIdentity(hid_device *dev, unsigned char (&reply)[kReport])
{
    // Keeps the whole reply, which shimSend() throws away. A short reply counts as failure, so the
    // callers can read at fixed offsets. Each call adds one request to the monitor's log, which
    // the tests that count requests have to allow for.
    Bytes request = identityRequest();
    unsigned char buffer[kReport + 1] = {};
    std::copy(request.begin(), request.end(), buffer + 1);
    return hid_write(dev, buffer, sizeof buffer) >= 0 &&
           hid_read_timeout(dev, reply, sizeof reply, kReplyTimeoutMs) == kReport;
}

// The serial in the identity reply of whatever monitor the handle leads to.
QString shimSerial(hid_device *dev)
{
    // Reads bytes 8 to 19 of the reply. The length is fixed at 12, so zero padding behind a
    // shorter serial would become part of the string; the tests that use it give their monitors 12
    // characters.
    unsigned char reply[kReport] = {};
    if (!shimIdentity(dev, reply))
        return QString("(no reply)");
    return QString::fromLatin1(reinterpret_cast<const char *>(reply + 8), 12);
}

// "NAME=value NAME=value" as an environment, and a lookup into one.
std::map<std::string, std::string> environmentFrom(const QString &text)
{
    std::map<std::string, std::string> environment;
    // Splits at the first equals sign and at spaces. "VMON_2_FAULTS=" yields a variable that is
    // set but empty, which the parser treats differently from one that is not there. Values cannot
    // contain spaces.
    for (const QString &item : text.split(' ', Qt::SkipEmptyParts))
        environment[item.section('=', 0, 0).toStdString()] = item.section('=', 1).toStdString();
    return environment;
}

PreloadConfig::Lookup lookupIn(const std::map<std::string, std::string> &environment)
{
    // Holds a reference to the map and returns pointers into it, so the map has to outlive the
    // lookup and stay unchanged during the parse.
    return [&environment](const char *name) {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
}

// One whole package through the shim, as the updater sends it: identity, start, data, end. The
// statuses, space separated.
QString shimUpdate(hid_device *dev, int binType, int payloadSize)
{
    // The number of statuses follows from the size: 1200 bytes need two data frames (1136 and 64)
    // and give five words, 2500 bytes need three (1136, 1136 and 228) and give six. A refusal does
    // not stop the transfer, it shows in its place in the string.
    const Bytes payload = testPayload(payloadSize);
    QStringList statuses;
    statuses << QString::number(shimSend(dev, identityRequest()).status);
    statuses << QString::number(shimSend(dev, startFrame(binType, payloadSize)).status);
    int sequence = 2;
    for (int sent = 0; sent < payloadSize; sent += kContent, ++sequence) {
        const int size = std::min(kContent, payloadSize - sent);
        const Bytes chunk(payload.begin() + sent, payload.begin() + sent + size);
        statuses << QString::number(shimSend(dev, dataFrame(sequence, binType, chunk)).status);
    }
    statuses << QString::number(shimSend(dev, endFrame()).status);
    return statuses.join(' ');
}

// The packages an update sends, "app", "lang" or "app lang", as package types.
QList<int> packagesOf(const QString &words)
{
    // "app lang" gives 0 and 1, in the order they are sent. A word other than lang counts as app,
    // so a misspelt row is not noticed here.
    QList<int> binTypes;
    for (const QString &word : words.split(' ', Qt::SkipEmptyParts))
        binTypes << (word == "lang" ? 1 : 0);
    return binTypes;
}

// The same words as a set of restart bits, in which the order no longer matters.
unsigned restartPackages(const QString &words)
{
    unsigned packages = 0;
    for (const int binType : packagesOf(words))
        packages |= binType == 1 ? VirtualMonitor::Restart::kLang : VirtualMonitor::Restart::kApp;
    return packages;
}

// "major.minor.patch" of the firmware in an identity reply read through the handle.
QString shimFirmware(hid_device *dev)
{
    unsigned char reply[kReport] = {};
    if (!shimIdentity(dev, reply))
        return QString("(no reply)");
    // The version sits in the reply with its lowest part first: byte 40 is the patch, 41 the minor
    // and 42 the major number.
    return QString("%1.%2.%3").arg(reply[42]).arg(reply[41]).arg(reply[40]);
}

// 0x00020305 becomes "2.3.5"; the top byte is not shown.
QString versionText(uint32_t version)
{
    return QString("%1.%2.%3")
        .arg((version >> 16) & 0xFF)
        .arg((version >> 8) & 0xFF)
        .arg(version & 0xFF);
}

// The restart events as words: "gone@<requests before it>", "back@<requests>:<firmware>".
QStringList restartWords(const VirtualMonitor &monitor)
{
    // The times of the events are left out, so the words can be compared exactly. One update of
    // five requests followed by a restart gives "gone@5" and "back@5:2.3.6".
    QStringList words;
    for (const VirtualMonitor::RestartEvent &event : monitor.restartEvents()) {
        if (event.step == VirtualMonitor::RestartStep::Gone)
            words << QString("gone@%1").arg(event.afterRequests);
        else
            words
                << QString("back@%1:%2").arg(event.afterRequests).arg(versionText(event.fwVersion));
    }
    return words;
}

} // namespace

// Lets Fault travel through the data tables: addColumn<Fault>() and QFETCH need it as a metatype.
// The macro specialises a Qt template and therefore has to stand outside the unnamed namespace and
// before the first use.
Q_DECLARE_METATYPE(Fault)

class TestVirtualMonitor : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls the private slots as tests in the order declared here. A slot ending in _data
    // is not a test: it fills the table for the slot of the same name, which then runs once per
    // row.
    void crc8_data();
    void crc8();
    void identityReply_data();
    void identityReply();
    void refusedIdentityCarriesNoIdentity();
    void wrongByte_data();
    void wrongByte();
    void badReportBuffer_data();
    void badReportBuffer();
    void requestBeforeReplyRead();
    void protocolOrder_data();
    void protocolOrder();
    void transfer_data();
    void transfer();
    void faults_data();
    void faults();
    void frameFaults_data();
    void frameFaults();
    void noReplyReturnsAtOnce();
    void unplugReplug();
    void reportIntervalPacesWrites();
    void shimOpen_data();
    void shimOpen();
    void shimRoutesCalls();
    void shimEnumerate_data();
    void shimEnumerate();
    void shimOpenChoice_data();
    void shimOpenChoice();
    void shimLateAppearance();
    void shimMonitorsIndependent_data();
    void shimMonitorsIndependent();
    void shimTransfersRunSideBySide();
    void restartAfterUpdate_data();
    void restartAfterUpdate();
    void restartOnlyAfterSuccess_data();
    void restartOnlyAfterSuccess();
    void updateAgainAfterRestart_data();
    void updateAgainAfterRestart();
    void preloadConfigRejects_data();
    void preloadConfigRejects();
    void preloadConfigApplies();
    void preloadConfigMonitors_data();
    void preloadConfigMonitors();
    void numberedSerial_data();
    void numberedSerial();
    void dumpFiles();
};

void TestVirtualMonitor::crc8_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    QTest::newRow("empty") << QByteArray() << 0x00;
    QTest::newRow("check string") << QByteArray("123456789") << 0xF4;
    // The end frame without its CRC byte. The result 0x70 comes back in wrongByte_data(), where
    // one flipped bit of that byte is reported as 0x71.
    QByteArray end(kFrame - 1, '\0');
    end[0] = char(0xAC);
    end[1] = 0x04;
    QTest::newRow("end frame") << end << 0x70;
}

void TestVirtualMonitor::crc8()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(int(VirtualMonitor::crc8(reinterpret_cast<const unsigned char *>(data.constData()),
                                      size_t(data.size()))),
             crc);
}

// The rows cover a full serial, short and empty ones that need padding, and a negative revision,
// which has to arrive as its byte value: -63 is 0xC1. The first row repeats the default identity,
// so a changed default is not noticed here but in the tests that rely on it.
void TestVirtualMonitor::identityReply_data()
{
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("hwRevision");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<uint>("fwVersion");
    QTest::newRow("defaults") << 0x12 << 0x41 << QByteArray("VM2612160001") << 0x00020305u;
    QTest::newRow("short serial, zero padded") << 0x13 << 0x42 << QByteArray("A1") << 0x00010009u;
    QTest::newRow("empty serial") << 0xF0 << 0x40 << QByteArray() << 0x00000000u;
    QTest::newRow("negative revision") << 0x12 << -63 << QByteArray("XYZ") << 0x00FFFFFFu;
}

void TestVirtualMonitor::identityReply()
{
    QFETCH(int, model);
    QFETCH(int, hwRevision);
    QFETCH(QByteArray, serial);
    QFETCH(uint, fwVersion);

    VirtualMonitor monitor;
    VirtualMonitor::Identity identity;
    identity.model = uint8_t(model);
    identity.hwRevision = int8_t(hwRevision);
    identity.serial = serial.toStdString();
    identity.fwVersion = fwVersion;
    monitor.setIdentity(identity);

    // The array starts with report ID 0, then the request's first byte; the rest is zero as the
    // request demands.
    unsigned char request[kReport + 1] = {0, 0x43};
    // The returned length includes the report ID: 65, not 64.
    QCOMPARE(monitor.writeReport(request, sizeof request), int(sizeof request));
    unsigned char reply[kReport] = {};
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), kReport);

    QCOMPARE(int(reply[1]), 0);
    QCOMPARE(int(reply[7]), model);
    // Serial bytes first, zeros up to the twelfth. For "A1" bytes 8 and 9 hold the text and bytes
    // 10 to 19 are zero.
    for (int i = 0; i < 12; ++i)
        QCOMPARE(int(reply[8 + i]), i < serial.size() ? int(uchar(serial[i])) : 0);
    // The field is signed in the identity and a plain byte in the reply, so the expected value is
    // cut to eight bits before the comparison.
    QCOMPARE(int(reply[20]), hwRevision & 0xFF);
    QCOMPARE(int(reply[40]), int(fwVersion & 0xFF));
    QCOMPARE(int(reply[41]), int((fwVersion >> 8) & 0xFF));
    QCOMPARE(int(reply[42]), int((fwVersion >> 16) & 0xFF));
    QCOMPARE(int(reply[43]), 0xFF);
    // The bytes the updater must ignore are never zero, so reading them by mistake shows up.
    for (int i : {0, 2, 3, 4, 5, 6}) {
        // Together with the two loops below and the comparisons above, this looks at each of the
        // 64 bytes of the reply once. A field added to the reply has to be taken out of one of
        // these loops.
        QVERIFY2(reply[i] != 0, qPrintable(QString("byte %1").arg(i)));
    }
    for (int i = 21; i < 40; ++i)
        QVERIFY2(reply[i] != 0, qPrintable(QString("byte %1").arg(i)));
    for (int i = 44; i < kReport; ++i)
        QVERIFY2(reply[i] != 0, qPrintable(QString("byte %1").arg(i)));
    QVERIFY(monitor.violations().empty());
}

void TestVirtualMonitor::refusedIdentityCarriesNoIdentity()
{
    VirtualMonitor monitor;
    // Faults are addressed by request number, counted from 1, so this hits the first request.
    monitor.setFault(1, Fault::Refuse);
    unsigned char request[kReport + 1] = {0, 0x43};
    monitor.writeReport(request, sizeof request);
    unsigned char reply[kReport] = {};
    // A refusal is still a reply of full length. What tells it apart is the status byte, and the
    // model and serial fields must not hold the real identity, so a reader that skips the status
    // gets a wrong monitor and not a plausible one.
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), kReport);
    QCOMPARE(int(reply[1]), 1);
    QVERIFY(reply[7] != 0x12);
    QVERIFY(std::string(reinterpret_cast<char *>(reply + 8), 12) != "VM2612160001");
}

// One byte of an otherwise correct request is changed (XOR mask). With fixCrc the CRC is
// recomputed afterwards, so the field check itself has to find it.
void TestVirtualMonitor::wrongByte_data()
{
    // The mask is applied by XOR, so the value in the expected text can be worked out: command 1
    // with mask 0x02 is 3, marker 0xAC with mask 0xFF is 0x53, and sequence 1 with a high byte of
    // 1 is 257. Rows that leave the CRC wrong and still expect a field message pin the order of
    // the checks: the field is named before the CRC.
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("mask");
    QTest::addColumn<bool>("fixCrc");
    QTest::addColumn<QString>("expected");

    QTest::newRow("start: marker") << "start" << 0 << 0x01 << false << "unknown first byte 0xAD";
    QTest::newRow("start: command") << "start" << 1 << 0x02 << true << "unknown command 0x03";
    QTest::newRow("start: sequence 2") << "start" << 2 << 0x03 << true << "sequence 2, expected 1";
    QTest::newRow("start: sequence high byte")
        << "start" << 3 << 0x01 << true << "sequence 257, expected 1";
    QTest::newRow("start: binType 2") << "start" << 4 << 0x02 << true << "package type 2";
    QTest::newRow("start: binType high byte") << "start" << 5 << 0x01 << true << "package type 256";
    QTest::newRow("start: byte 6") << "start" << 6 << 0x01 << true << "byte 6 is 0x01";
    QTest::newRow("start: byte 14") << "start" << 14 << 0x80 << true << "byte 14 is 0x80";
    // Sets the top bit of the size field, which after adding the 128 back is a size below zero.
    QTest::newRow("start: negative size") << "start" << 15 << 0x80 << true << "negative";
    // A header byte may have any value, so nothing but the CRC can find this change. The same
    // holds for the payload bytes further down.
    QTest::newRow("start: header byte") << "start" << 60 << 0x01 << false << "CRC";
    QTest::newRow("start: fill after header")
        << "start" << 143 << 0x01 << true << "byte 143 after the header";
    QTest::newRow("start: last fill byte")
        << "start" << 1150 << 0x40 << false << "byte 1150 after the header";
    QTest::newRow("start: CRC byte") << "start" << 1151 << 0x01 << false << "CRC";
    QTest::newRow("data: marker") << "data" << 0 << 0xFF << false << "unknown first byte 0x53";
    QTest::newRow("data: command") << "data" << 1 << 0x04 << true << "unknown command 0x06";
    QTest::newRow("data: sequence") << "data" << 2 << 0x01 << true << "sequence 3, expected 2";
    QTest::newRow("data: binType of the other package")
        << "data" << 4 << 0x01 << true << "package type 1 inside package 0";
    QTest::newRow("data: byte 10") << "data" << 10 << 0x10 << true << "byte 10 is 0x10";
    QTest::newRow("data: payload byte") << "data" << 500 << 0x01 << false << "CRC";
    QTest::newRow("data: CRC byte") << "data" << 1151 << 0xFF << false << "CRC";
    // The last data frame carries 228 bytes from offset 15, so byte 242 is still payload and byte
    // 243 is the first fill byte. The two rows on either side of that border expect different
    // messages.
    QTest::newRow("last data: first fill byte")
        << "last data" << 243 << 0x01 << true << "byte 243 after its 228 payload bytes";
    QTest::newRow("last data: fill byte")
        << "last data" << 1000 << 0x20 << false << "byte 1000 after its 228 payload bytes";
    QTest::newRow("last data: last payload byte") << "last data" << 242 << 0x01 << false << "CRC";
    QTest::newRow("end: command") << "end" << 1 << 0x01 << false << "unknown command 0x05";
    QTest::newRow("end: sequence") << "end" << 2 << 0x01 << false << "end frame byte 2";
    QTest::newRow("end: binType") << "end" << 4 << 0x01 << true << "end frame byte 4";
    QTest::newRow("end: content byte") << "end" << 700 << 0x01 << true << "end frame byte 700";
    // 0x70, the right CRC of an end frame, with its lowest bit flipped.
    QTest::newRow("end: CRC byte") << "end" << 1151 << 0x01 << false << "end frame CRC 0x71";
    QTest::newRow("identity: stray byte")
        << "identity" << 5 << 0x01 << false << "identity request byte 5";
    QTest::newRow("identity: last byte")
        << "identity" << 63 << 0x80 << false << "identity request byte 63";
}

void TestVirtualMonitor::wrongByte()
{
    QFETCH(QString, target);
    QFETCH(int, offset);
    QFETCH(int, mask);
    QFETCH(bool, fixCrc);
    QFETCH(QString, expected);

    // The package is 2500 bytes: data frames 2 and 3 are full, frame 4 carries 228 bytes.
    constexpr int kPayloadSize = 2500;
    const Bytes payload = testPayload(kPayloadSize);
    // Cuts out the piece of the payload that belongs to the data frame with sequence index + 2;
    // index 2 gives the remaining 228 bytes.
    const auto chunk = [&payload](int index) {
        const int first = index * kContent;
        const int size = std::min(kContent, kPayloadSize - first);
        return Bytes(payload.begin() + first, payload.begin() + first + size);
    };

    VirtualMonitor monitor;
    Bytes good;
    if (target == "identity") {
        good = identityRequest();
    } else if (target == "start") {
        good = startFrame(0, kPayloadSize);
    } else if (target == "data") {
        // A data frame is judged against the package in progress, so the monitor is first brought
        // to the point where the frame in good is the one it waits for. Without that, the frame
        // would be refused for a missing start and the changed byte would not be what is tested.
        QCOMPARE(sendStatus(monitor, startFrame(0, kPayloadSize)), 0);
        good = dataFrame(2, 0, chunk(0));
    } else if (target == "last data") {
        QCOMPARE(sendStatus(monitor, startFrame(0, kPayloadSize)), 0);
        QCOMPARE(sendStatus(monitor, dataFrame(2, 0, chunk(0))), 0);
        QCOMPARE(sendStatus(monitor, dataFrame(3, 0, chunk(1))), 0);
        good = dataFrame(4, 0, chunk(2));
    } else {
        good = endFrame();
    }
    QVERIFY(monitor.violations().empty());
    // Counted after the preparation, which differs between the targets.
    const size_t before = monitor.requests().size();

    Bytes bad = good;
    bad[offset] ^= static_cast<unsigned char>(mask);
    // The size test leaves out the identity request, which is one report long and has no CRC byte.
    if (fixCrc && bad.size() == size_t(kFrame))
        bad[kFrame - 1] = VirtualMonitor::crc8(bad.data(), kFrame - 1);

    QCOMPARE(sendStatus(monitor, bad), 1);
    const std::vector<std::string> violations = monitor.violations();
    // One refused request leaves one entry, even if the changed byte also spoils the CRC.
    QCOMPARE(int(violations.size()), 1);
    QVERIFY2(QString::fromStdString(violations[0]).contains(expected), violations[0].c_str());
    QVERIFY(!monitor.requests().back().problem.empty());

    // A refused request changes nothing: the correct one is still the one expected next.
    QCOMPARE(sendStatus(monitor, good), 0);
    QCOMPARE(int(monitor.violations().size()), 1);
    // The refused request is logged as well as the accepted one.
    QCOMPARE(monitor.requests().size(), before + 2);
}

void TestVirtualMonitor::badReportBuffer_data()
{
    QTest::addColumn<int>("report");
    QTest::addColumn<int>("length");
    QTest::addColumn<int>("reportId");
    QTest::addColumn<QString>("expected");
    // One row for each way a write can be malformed, at the first, a middle and the last report of
    // a frame, so the check is seen to work for reports that do not start a request too.
    QTest::newRow("first report, report ID 1") << 0 << 65 << 1 << "report 0 has report ID 0x01";
    QTest::newRow("middle report, 64 bytes") << 7 << 64 << 0 << "report 7 written as 64 bytes";
    QTest::newRow("last report, 66 bytes") << 17 << 66 << 0 << "report 17 written as 66 bytes";
}

void TestVirtualMonitor::badReportBuffer()
{
    QFETCH(int, report);
    QFETCH(int, length);
    QFETCH(int, reportId);
    QFETCH(QString, expected);

    VirtualMonitor monitor;
    const Bytes start = startFrame(0, 100);
    for (int i = 0; i < VirtualMonitor::kFrameReports; ++i) {
        // One byte larger than a proper buffer, since one row writes 66 bytes.
        unsigned char buffer[kReport + 2] = {};
        std::copy(start.begin() + i * kReport, start.begin() + (i + 1) * kReport, buffer + 1);
        const int size = i == report ? length : kReport + 1;
        if (i == report)
            buffer[0] = static_cast<unsigned char>(reportId);
        // The write itself succeeds and returns the length it was given. The complaint comes
        // later, as the status of the reply to the whole frame, just as for a wrong byte.
        QCOMPARE(monitor.writeReport(buffer, size_t(size)), size);
    }
    unsigned char reply[kReport] = {};
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), kReport);
    QCOMPARE(int(reply[1]), 1);
    QCOMPARE(int(monitor.violations().size()), 1);
    QVERIFY2(QString::fromStdString(monitor.violations()[0]).contains(expected),
             monitor.violations()[0].c_str());
    // -1 means no start frame was taken: the refusal has to keep the announced size from being
    // stored.
    QCOMPARE(monitor.announcedPayloadSize(0), -1);
}

// Two requests are written without a read in between. Both get a reply, delivered in the order
// asked: the first is accepted, the second refused because the first answer had not been fetched.
void TestVirtualMonitor::requestBeforeReplyRead()
{
    VirtualMonitor monitor;
    unsigned char request[kReport + 1] = {0, 0x43};
    monitor.writeReport(request, sizeof request);
    monitor.writeReport(request, sizeof request);
    unsigned char reply[kReport] = {};
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), kReport);
    QCOMPARE(int(reply[1]), 0);
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), kReport);
    QCOMPARE(int(reply[1]), 1);
    QCOMPARE(int(monitor.violations().size()), 1);
    QVERIFY(QString::fromStdString(monitor.violations()[0]).contains("still unread"));
}

void TestVirtualMonitor::protocolOrder_data()
{
    QTest::addColumn<QString>("script");
    QTest::addColumn<QString>("statuses");
    // At most one violation is expected per row, and the text is a part of its message. statuses
    // has one word for each step of the script.
    QTest::addColumn<QString>("violation"); // empty: none expected
    QTest::addColumn<bool>("closed0");

    QTest::newRow("data without start") << "D0/2/100"
                                        << "1"
                                        << "without a start frame" << false;
    // An end frame finishes the package even when data is missing, so the next data frame finds no
    // package to belong to.
    QTest::newRow("data after the end frame") << "S0/3000 D0/2/1136 E D0/3/1136"
                                              << "0 0 0 1"
                                              << "without a start frame" << false;
    // 3000 bytes need three data frames, so the package is still open here and the sequence is the
    // only thing wrong. The row after it repeats a frame for the same reason.
    QTest::newRow("skipped sequence") << "S0/3000 D0/2/1136 D0/4/1136"
                                      << "0 0 1"
                                      << "sequence 4, expected 3" << false;
    QTest::newRow("repeated sequence") << "S0/3000 D0/2/1136 D0/2/1136"
                                       << "0 0 1"
                                       << "sequence 2, expected 3" << false;
    // The sequence 3 would be right; the frame is refused because the 100 announced bytes have
    // already arrived.
    QTest::newRow("data after the payload is complete")
        << "S0/100 D0/2/100 D0/3/100"
        << "0 0 1"
        << "payload of 100 bytes was complete" << false;
    QTest::newRow("data after an empty package") << "S0/0 D0/2/1"
                                                 << "0 1"
                                                 << "payload of 0 bytes was complete" << false;
    QTest::newRow("data of the other package") << "S0/3000 D1/2/1136"
                                               << "0 1"
                                               << "package type 1 inside package 0" << false;
    // The end frame is accepted with status 0 and without a violation, but the package does not
    // count as closed. A program has to look at more than the last status, and so do the tests.
    QTest::newRow("end before the payload is complete") << "I S0/3000 D0/2/1136 E"
                                                        << "0 0 0 0"
                                                        << "" << false;
    QTest::newRow("end without start") << "E E"
                                       << "0 0"
                                       << "" << false;
    QTest::newRow("complete package") << "I S0/1200 D0/2/1136 D0/3/64 E"
                                      << "0 0 0 0 0"
                                      << "" << true;
    // A size of 0 is complete without a data frame, so the end frame closes it at once.
    QTest::newRow("empty package") << "I S0/0 E"
                                   << "0 0 0"
                                   << "" << true;
    // An identity request in the middle of a package neither ends it nor moves the sequence on.
    QTest::newRow("identity between frames") << "S0/1136 I D0/2/1136 I E"
                                             << "0 0 0 0 0"
                                             << "" << true;
    // A second start frame throws away the unfinished package: the size is now 100 and the
    // sequence begins at 2 again.
    QTest::newRow("restarted package") << "S0/3000 D0/2/1136 S0/100 D0/2/100 E"
                                       << "0 0 0 0 0"
                                       << "" << true;
    QTest::newRow("both packages") << "I S0/10 D0/2/10 E I S1/20 D1/2/20 E"
                                   << "0 0 0 0 0 0 0 0"
                                   << "" << true;
}

void TestVirtualMonitor::protocolOrder()
{
    QFETCH(QString, script);
    QFETCH(QString, statuses);
    QFETCH(QString, violation);
    QFETCH(bool, closed0);

    VirtualMonitor monitor;
    QCOMPARE(runScript(monitor, script), statuses);
    const std::vector<std::string> violations = monitor.violations();
    if (violation.isEmpty()) {
        QVERIFY2(violations.empty(), qPrintable(joined(violations)));
    } else {
        QCOMPARE(int(violations.size()), 1);
        QVERIFY2(QString::fromStdString(violations[0]).contains(violation), violations[0].c_str());
    }
    // Looks at package 0 in each row, also in those that send frames of package 1.
    QCOMPARE(monitor.packageClosed(0), closed0);
}

void TestVirtualMonitor::transfer_data()
{
    QTest::addColumn<int>("binType");
    QTest::addColumn<int>("payloadSize");
    // The sizes lie around the borders of a frame: none, one byte, exactly one frame, one byte
    // over (a second frame with a single byte), a mixed case and several full frames without a
    // rest.
    QTest::newRow("app, empty") << 0 << 0;
    QTest::newRow("app, 1 byte") << 0 << 1;
    QTest::newRow("app, one full frame") << 0 << 1136;
    QTest::newRow("app, one byte more") << 0 << 1137;
    QTest::newRow("app, 2500 bytes") << 0 << 2500;
    QTest::newRow("lang, three full frames") << 1 << 3 * 1136;
}

void TestVirtualMonitor::transfer()
{
    QFETCH(int, binType);
    QFETCH(int, payloadSize);

    VirtualMonitor monitor;
    const Bytes header = testHeader();
    const Bytes payload = testPayload(payloadSize);

    QCOMPARE(sendStatus(monitor, identityRequest()), 0);
    QCOMPARE(sendStatus(monitor, startFrame(binType, payloadSize, header)), 0);
    int sequence = 2;
    // For a payload of 0 the loop does not run, and the end frame follows the start frame
    // directly.
    for (int sent = 0; sent < payloadSize; sent += kContent, ++sequence) {
        const int size = std::min(kContent, payloadSize - sent);
        const Bytes chunk(payload.begin() + sent, payload.begin() + sent + size);
        QCOMPARE(sendStatus(monitor, dataFrame(sequence, binType, chunk)), 0);
    }
    QCOMPARE(sendStatus(monitor, endFrame()), 0);

    QVERIFY2(monitor.violations().empty(), qPrintable(joined(monitor.violations())));
    Bytes expectedHeader = header;
    // Works out the size field a second time, independently of startFrame(). For an empty payload
    // it is 0 - 128, so FF FF FF 80.
    const uint32_t field = uint32_t(payloadSize - 128);
    for (int i = 0; i < 4; ++i)
        expectedHeader[i] = static_cast<unsigned char>(field >> (24 - 8 * i));
    QVERIFY(monitor.receivedHeader(binType) == expectedHeader);
    QVERIFY(monitor.receivedPayload(binType) == payload);
    QCOMPARE(monitor.announcedPayloadSize(binType), payloadSize);
    QVERIFY(monitor.packageClosed(binType));
    // Checks that the two packages are kept apart: nothing of this transfer may show up under the
    // other type.
    QVERIFY(!monitor.packageClosed(1 - binType));
    QCOMPARE(monitor.announcedPayloadSize(1 - binType), -1);

    // Rounds up: 1136 bytes need one frame, 1137 need two, and 0 need none. The three further
    // requests are identity, start and end.
    const int dataFrames = (payloadSize + kContent - 1) / kContent;
    const std::vector<VirtualMonitor::Request> requests = monitor.requests();
    QCOMPARE(int(requests.size()), dataFrames + 3);
    QCOMPARE(requests.front().kind, VirtualMonitor::RequestKind::Identity);
    QCOMPARE(requests[1].kind, VirtualMonitor::RequestKind::Start);
    QCOMPARE(requests[1].sequence, 1);
    QCOMPARE(requests[1].binType, binType);
    for (int i = 0; i < dataFrames; ++i) {
        QCOMPARE(requests[2 + i].kind, VirtualMonitor::RequestKind::Data);
        QCOMPARE(requests[2 + i].sequence, 2 + i);
    }
    QCOMPARE(requests.back().kind, VirtualMonitor::RequestKind::End);
    for (const VirtualMonitor::Request &request : requests)
        QVERIFY(request.answered && request.status == 0);
    // The identity takes one report, each frame 18. 2500 bytes make three data frames, so 1 + 5 *
    // 18 = 91 reports.
    QCOMPARE(monitor.reportsWritten(), 1 + (dataFrames + 2) * VirtualMonitor::kFrameReports);
}

// Five requests that do not depend on each other: identity, end, identity, end, identity.
void TestVirtualMonitor::faults_data()
{
    QTest::addColumn<int>("request");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("report");
    // An odd number is an identity request of one report, an even one an end frame of 18. The
    // report column matters for the unplug alone: 9 lets nine reports through and fails the tenth,
    // 17 fails the last one.
    QTest::newRow("refuse identity 1") << 1 << Fault::Refuse << 0;
    QTest::newRow("refuse end 4") << 4 << Fault::Refuse << 0;
    QTest::newRow("no reply to identity 3") << 3 << Fault::NoReply << 0;
    QTest::newRow("no reply to end 2") << 2 << Fault::NoReply << 0;
    QTest::newRow("short reply to identity 5") << 5 << Fault::ShortReply << 0;
    QTest::newRow("short reply to end 2") << 2 << Fault::ShortReply << 0;
    QTest::newRow("unplug at identity 1") << 1 << Fault::WriteFailure << 0;
    QTest::newRow("unplug at end 2, first report") << 2 << Fault::WriteFailure << 0;
    QTest::newRow("unplug at end 2, report 9") << 2 << Fault::WriteFailure << 9;
    QTest::newRow("unplug at end 4, last report") << 4 << Fault::WriteFailure << 17;
    QTest::newRow("unplug at identity 5") << 5 << Fault::WriteFailure << 0;
}

void TestVirtualMonitor::faults()
{
    QFETCH(int, request);
    QFETCH(Fault, fault);
    QFETCH(int, report);

    VirtualMonitor monitor;
    monitor.setFault(request, fault, report);
    // Opened once with the monitor still plugged in, so that the refused open at the end is due to
    // the fault.
    QVERIFY(monitor.open());

    int expectedReports = 0;
    for (int number = 1; number <= 5; ++number) {
        const bool identity = number % 2 == 1;
        const int reports = identity ? 1 : VirtualMonitor::kFrameReports;
        const Exchange exchange = send(monitor, identity ? identityRequest() : endFrame());
        const QByteArray where = "request " + QByteArray::number(number);

        // A lost monitor stays lost: requests after the faulty one fail at their first report, so
        // the expected index is the configured one first and 0 from then on.
        if (fault == Fault::WriteFailure && number >= request) {
            // The failing report, then every later write, read and open.
            QVERIFY2(exchange.failedReport == (number == request ? report : 0), where);
            // Reports that got through before the failure are counted although their request was
            // not completed. With the unplug at request 2, report 9, the total is 1 + 9 = 10.
            if (number == request)
                expectedReports += report;
            unsigned char reply[kReport];
            QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), -1);
            continue;
        }
        expectedReports += reports;
        QVERIFY2(exchange.failedReport == -1, where);
        if (number == request && fault == Fault::NoReply) {
            QVERIFY2(exchange.readResult == 0, where);
        } else if (number == request && fault == Fault::ShortReply) {
            // Half a reply: 32 bytes, with the status byte still in it and good. Just the length
            // gives it away.
            QVERIFY2(exchange.readResult == 32 && exchange.status == 0, where);
        } else {
            QVERIFY2(exchange.readResult == kReport, where);
            QVERIFY2(exchange.status == (number == request && fault == Fault::Refuse ? 1 : 0),
                     where);
        }
    }

    QCOMPARE(monitor.reportsWritten(), expectedReports);
    QVERIFY(monitor.violations().empty());
    const std::vector<VirtualMonitor::Request> requests = monitor.requests();
    if (fault == Fault::WriteFailure) {
        // The request that was cut off does not appear in the log, so the log ends with the one
        // before it.
        QCOMPARE(int(requests.size()), request - 1);
        QVERIFY(!monitor.isPlugged());
        QVERIFY(!monitor.open());
        return;
    }
    QCOMPARE(int(requests.size()), 5);
    QVERIFY(monitor.isPlugged());
    for (int i = 0; i < 5; ++i) {
        const bool hit = i + 1 == request;
        // A short reply counts as answered. An unanswered request keeps status 0, because the
        // monitor accepted it and merely stayed silent.
        QCOMPARE(requests[i].answered, !(hit && fault == Fault::NoReply));
        QCOMPARE(requests[i].status, hit && fault == Fault::Refuse ? 1 : 0);
    }
}

// A refused data frame is not taken, an unanswered one is.
void TestVirtualMonitor::frameFaults_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("payloadAfter");
    QTest::addColumn<int>("nextSequence");
    // After a refusal the monitor has stored nothing and waits for sequence 2 again. When the
    // reply was lost or cut, the frame is already stored, and sending it again would be a repeated
    // sequence.
    QTest::newRow("refused") << Fault::Refuse << 0 << 2;
    QTest::newRow("unanswered") << Fault::NoReply << 1136 << 3;
    QTest::newRow("short reply") << Fault::ShortReply << 1136 << 3;
}

void TestVirtualMonitor::frameFaults()
{
    QFETCH(Fault, fault);
    QFETCH(int, payloadAfter);
    QFETCH(int, nextSequence);

    VirtualMonitor monitor;
    // Request 1 is the start frame, so request 2 is the first data frame.
    monitor.setFault(2, fault);
    const Bytes payload = testPayload(2 * kContent);
    const Bytes first(payload.begin(), payload.begin() + kContent);
    const Bytes second(payload.begin() + kContent, payload.end());
    QCOMPARE(sendStatus(monitor, startFrame(0, int(payload.size()))), 0);
    // The result is not looked at, since it differs with the fault; what counts is how much
    // payload arrived.
    send(monitor, dataFrame(2, 0, first), kDataReplyTimeoutMs);
    QCOMPARE(int(monitor.receivedPayload(0).size()), payloadAfter);

    // Goes on as the row says: it repeats the first half after a refusal and sends the second half
    // otherwise. Either way the payload must be complete at the end, with no piece missing or
    // doubled.
    QCOMPARE(sendStatus(monitor, dataFrame(nextSequence, 0, nextSequence == 2 ? first : second)),
             0);
    if (nextSequence == 2)
        QCOMPARE(sendStatus(monitor, dataFrame(3, 0, second)), 0);
    QCOMPARE(sendStatus(monitor, endFrame()), 0);
    QVERIFY(monitor.receivedPayload(0) == payload);
    QVERIFY(monitor.packageClosed(0));
    // A configured refusal is not a mistake of the sender, so it leaves no violation behind.
    QVERIFY(monitor.violations().empty());
}

void TestVirtualMonitor::noReplyReturnsAtOnce()
{
    VirtualMonitor monitor;
    monitor.setFault(1, Fault::NoReply);
    QElapsedTimer timer;
    timer.start();
    const Exchange exchange = send(monitor, startFrame(0, 10), kDataReplyTimeoutMs);
    unsigned char reply[kReport];
    // Expects 0, not -1: the monitor is there and has nothing to say.
    QCOMPARE(monitor.readReport(reply, sizeof reply, 1234), 0); // nothing asked since
    // The two timeouts add up to more than 31 seconds. Staying under one second shows that they
    // are recorded and not waited out, which keeps the whole test program quick.
    QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
    QCOMPARE(exchange.readResult, 0);

    const std::vector<VirtualMonitor::ReadCall> reads = monitor.reads();
    QCOMPARE(int(reads.size()), 2);
    // The log keeps the timeout as the caller passed it, so a test can check how long a program
    // was prepared to wait.
    QCOMPARE(reads[0].timeoutMs, kDataReplyTimeoutMs);
    QCOMPARE(reads[0].result, 0);
    QCOMPARE(reads[1].timeoutMs, 1234);
    QVERIFY(!monitor.requests().at(0).answered);
    QCOMPARE(monitor.announcedPayloadSize(0), 10); // taken, just not answered
}

void TestVirtualMonitor::unplugReplug()
{
    VirtualMonitor monitor;
    QVERIFY(monitor.open());
    // A reply left unread is lost with the device.
    unsigned char identity[kReport + 1] = {0, 0x43};
    // Leaves a reply waiting on purpose; the unplug has to discard it.
    QCOMPARE(monitor.writeReport(identity, sizeof identity), kReport + 1);
    monitor.unplug();
    QVERIFY(!monitor.isPlugged());
    // The request was complete and is logged, but its reply was not fetched before the unplug, so
    // it does not count as answered.
    QVERIFY(!monitor.requests().at(0).answered);
    QCOMPARE(monitor.writeReport(identity, sizeof identity), -1);
    unsigned char reply[kReport];
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), -1);
    QVERIFY(!monitor.open());
    monitor.close();

    monitor.replug();
    QVERIFY(monitor.isPlugged());
    QVERIFY(monitor.open());
    // After the replug a read finds nothing, which is 0; an error or the old reply would both be
    // wrong.
    QCOMPARE(monitor.readReport(reply, sizeof reply, kReplyTimeoutMs), 0);
    // Half a start frame is on the wire when the cable goes again.
    const Bytes start = startFrame(0, 100);
    // Five of the 18 reports of a start frame. If they survived the unplug, the next report would
    // be taken as the sixth and the identity request below would get no answer of its own.
    for (int i = 0; i < 5; ++i) {
        unsigned char buffer[kReport + 1] = {};
        std::copy(start.begin() + i * kReport, start.begin() + (i + 1) * kReport, buffer + 1);
        QCOMPARE(monitor.writeReport(buffer, sizeof buffer), kReport + 1);
    }
    monitor.unplug();
    monitor.replug();
    // The torn frame is gone: the next report starts a fresh request.
    QCOMPARE(sendStatus(monitor, identityRequest()), 0);
    QCOMPARE(sendStatus(monitor, start), 0);
    // The identity before the first unplug, then the identity and the start frame after the
    // second. The torn frame is not among them.
    QCOMPARE(int(monitor.requests().size()), 3);
    // The open refused while unplugged is not counted.
    QCOMPARE(monitor.openCount(), 2);
    QCOMPARE(monitor.closeCount(), 1);
    QVERIFY2(monitor.violations().empty(), qPrintable(joined(monitor.violations())));
}

void TestVirtualMonitor::reportIntervalPacesWrites()
{
    constexpr int kIntervalUs = 2000;
    constexpr double kIntervalMs = kIntervalUs / 1000.0;
    constexpr int kEndFrameReports = kFrame / kReport;
    constexpr int kFrames = 20;
    // Which tick of the bus's grid a moment (ms since reset()) falls in.
    const auto tick = [](double atMs) { return qint64(std::floor(atMs / kIntervalMs)); };

    VirtualMonitor monitor;
    monitor.setReportIntervalUs(kIntervalUs);
    QElapsedTimer timer;
    timer.start();
    for (int frame = 0; frame < 2; ++frame)
        QCOMPARE(send(monitor, endFrame()).status, 0);
    // A busy machine can only make the bus later, never earlier.
    const qint64 elapsedMs = timer.elapsed();
    // Two frames of 18 reports at 2 ms each make 72 ms. The two reply reads take ticks as well,
    // but are left out of the bound, which gives room for a start in the middle of a tick and for
    // the timer's whole milliseconds.
    QVERIFY2(elapsedMs >= 2 * kEndFrameReports * kIntervalMs,
             qPrintable(QString::number(elapsedMs)));
    // Each report write and the reply read take a tick of their own, in order: the read comes a
    // tick after the frame's last report, the next frame's last report its 18 reports later.
    const auto requests = monitor.requests();
    const auto reads = monitor.reads();
    QCOMPARE(int(requests.size()), 2);
    QCOMPARE(int(reads.size()), 2);
    for (int frame = 0; frame < 2; ++frame) {
        QVERIFY2(tick(reads.at(frame).atMs) > tick(requests.at(frame).atMs),
                 qPrintable(QStringLiteral("frame %1: read at %2 ms, last report at %3 ms")
                                .arg(frame)
                                .arg(reads.at(frame).atMs)
                                .arg(requests.at(frame).atMs)));
    }
    // If the first reply is read in tick 19, the 18 reports of the next frame take ticks 20 to 37,
    // so its last report cannot come before tick 37.
    QVERIFY2(tick(requests.at(1).atMs) >= tick(reads.at(0).atMs) + kEndFrameReports,
             qPrintable(QStringLiteral("second frame's last report at %1 ms, first read at %2 ms")
                            .arg(requests.at(1).atMs)
                            .arg(reads.at(0).atMs)));

    // Without an interval nothing waits for a tick: a frame's reply can be read in the tick its
    // last report arrived in, which the paced bus never allows. One frame of twenty is enough.
    monitor.setReportIntervalUs(0);
    for (int frame = 0; frame < kFrames; ++frame)
        QCOMPARE(send(monitor, endFrame()).status, 0);
    const auto allRequests = monitor.requests();
    const auto allReads = monitor.reads();
    QCOMPARE(int(allRequests.size()), 2 + kFrames);
    QCOMPARE(int(allReads.size()), 2 + kFrames);
    int sameTick = 0;
    // Skips the two paced frames at the front of both logs. Each comparison adds 0 or 1.
    for (int frame = 2; frame < 2 + kFrames; ++frame)
        sameTick += tick(allReads.at(frame).atMs) == tick(allRequests.at(frame).atMs);
    QVERIFY(sameTick > 0);
}

void TestVirtualMonitor::shimOpen_data()
{
    QTest::addColumn<bool>("attach");
    QTest::addColumn<bool>("present");
    QTest::addColumn<bool>("plugged");
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<QString>("serial"); // "-" = none given
    QTest::addColumn<bool>("opens");
    // One condition is changed per row, starting from a monitor that opens, so a row that fails
    // points at the condition it is named after.
    QTest::newRow("attached monitor") << true << true << true << 0xC257 << 0x330B << "-" << true;
    QTest::newRow("matching serial")
        << true << true << true << 0xC257 << 0x330B << "VM2612160001" << true;
    QTest::newRow("other serial") << true << true << true << 0xC257 << 0x330B << "X" << false;
    QTest::newRow("nothing attached") << false << true << true << 0xC257 << 0x330B << "-" << false;
    QTest::newRow("not present") << true << false << true << 0xC257 << 0x330B << "-" << false;
    QTest::newRow("unplugged") << true << true << false << 0xC257 << 0x330B << "-" << false;
    QTest::newRow("other vendor") << true << true << true << 0xC258 << 0x330B << "-" << false;
    QTest::newRow("other product") << true << true << true << 0xC257 << 0x330C << "-" << false;
}

void TestVirtualMonitor::shimOpen()
{
    QFETCH(bool, attach);
    QFETCH(bool, present);
    QFETCH(bool, plugged);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(QString, serial);
    QFETCH(bool, opens);

    VirtualMonitor monitor;
    monitor.setPresent(present);
    if (!plugged)
        monitor.unplug();
    vmshim::attach(attach ? &monitor : nullptr);
    vmshim::resetCounters();
    // A named string, because hid_open gets a pointer into it.
    const std::wstring wide = serial.toStdWString();
    hid_device *dev =
        hid_open(static_cast<unsigned short>(vendor), static_cast<unsigned short>(product),
                 serial == "-" ? nullptr : wide.c_str());
    QCOMPARE(dev != nullptr, opens);
    // The call is counted whether or not it succeeds; the monitor's own count below moves with a
    // successful open alone.
    QCOMPARE(vmshim::openCalls(), 1);
    QCOMPARE(monitor.openCount(), opens ? 1 : 0);
    if (dev != nullptr)
        hid_close(dev);
    // The monitor is a local variable, so the shim must not keep it after this function.
    vmshim::attach(nullptr);
}

void TestVirtualMonitor::shimRoutesCalls()
{
    VirtualMonitor monitor;
    vmshim::attach(&monitor);
    vmshim::resetCounters();
    QCOMPARE(vmshim::attached(), &monitor);
    // Shows that the counters were reset: -1 stands for no call yet, which a real argument of 0
    // could not express.
    QCOMPARE(vmshim::lastNonblockingValue(), -1);
    QCOMPARE(hid_init(), 0);

    hid_device *dev = hid_open(0xC257, 0x330B, nullptr);
    QVERIFY(dev != nullptr);
    // A second open of the same monitor gives a handle of its own, and closing that one must leave
    // the first usable.
    hid_device *second = hid_open(0xC257, 0x330B, nullptr);
    QVERIFY(second != nullptr && second != dev);
    hid_close(second);
    QCOMPARE(hid_set_nonblocking(dev, 0), 0);
    QCOMPARE(vmshim::lastNonblockingValue(), 0);

    unsigned char request[kReport + 1] = {0, 0x43};
    QCOMPARE(hid_write(dev, request, sizeof request), kReport + 1);
    unsigned char reply[kReport] = {};
    QCOMPARE(hid_read_timeout(dev, reply, sizeof reply, kReplyTimeoutMs), kReport);
    QCOMPARE(int(reply[7]), 0x12);
    // In blocking mode the shim passes -1 as the timeout, and the read still returns, because no
    // reply is on its way. In nonblocking mode below, the same call arrives with a timeout of 0.
    QCOMPARE(hid_read(dev, reply, sizeof reply), 0); // nothing pending, blocking mode
    QCOMPARE(monitor.reads().back().timeoutMs, -1);
    QCOMPARE(hid_set_nonblocking(dev, 1), 0);
    QCOMPARE(hid_read(dev, reply, sizeof reply), 0);
    QCOMPARE(monitor.reads().back().timeoutMs, 0);

    hid_close(dev);
    QCOMPARE(monitor.openCount(), 2);
    QCOMPARE(monitor.closeCount(), 2);
    QCOMPARE(vmshim::openCalls(), 2);
    QVERIFY(monitor.violations().empty());

    // A closed handle reaches nothing, and the misuse is on record.
    QCOMPARE(hid_write(dev, request, sizeof request), -1);
    QCOMPARE(hid_read_timeout(dev, reply, sizeof reply, 10), -1);
    QCOMPARE(monitor.reportsWritten(), 1);
    QCOMPARE(int(monitor.violations().size()), 2);
    QVERIFY(QString::fromStdString(monitor.violations()[0]).contains("hid_write on a handle"));
    QVERIFY(hid_error(nullptr) != nullptr);
    QCOMPARE(hid_exit(), 0);
    vmshim::attach(nullptr);
}

void TestVirtualMonitor::shimEnumerate_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("vendor");
    QTest::addColumn<int>("product");
    QTest::addColumn<QStringList>("listed");
    // The number in a path is given when the monitor is attached, so leaving one out of the list
    // does not renumber the others.
    const QString one = "vmon:1 VMTEST000001";
    const QString two = "vmon:2 VMTEST000002";
    const QString three = "vmon:3 VMTEST000003";
    QTest::newRow("one monitor") << "ok" << 0xC257 << 0x330B << QStringList{one};
    QTest::newRow("three, in the order attached")
        << "ok ok ok" << 0xC257 << 0x330B << QStringList{one, two, three};
    QTest::newRow("absent one left out")
        << "ok absent ok" << 0xC257 << 0x330B << QStringList{one, three};
    QTest::newRow("unplugged one left out")
        << "unplugged ok" << 0xC257 << 0x330B << QStringList{two};
    // A refusal concerns opening alone. The program sees the monitor and finds out when it tries.
    QTest::newRow("denied one still listed")
        << "denied ok" << 0xC257 << 0x330B << QStringList{one, two};
    QTest::newRow("late one left out") << "late ok" << 0xC257 << 0x330B << QStringList{two};
    QTest::newRow("nothing attached") << "" << 0xC257 << 0x330B << QStringList();
    QTest::newRow("other product left out") << "foreign ok" << 0xC257 << 0x330B << QStringList{two};
    // 0 matches anything, for the vendor as well as the product. These rows are the ones that
    // bring up the monitor with the other product ID.
    QTest::newRow("0/0 lists every device") << "foreign ok" << 0 << 0 << QStringList{one, two};
    QTest::newRow("vendor only") << "foreign ok" << 0xC257 << 0 << QStringList{one, two};
    QTest::newRow("other vendor") << "ok" << 0xC258 << 0 << QStringList();
}

void TestVirtualMonitor::shimEnumerate()
{
    QFETCH(QString, layout);
    QFETCH(int, vendor);
    QFETCH(int, product);
    QFETCH(QStringList, listed);

    ShimRig rig(layout);
    QStringList problems;
    QCOMPARE(enumerated(static_cast<unsigned short>(vendor), static_cast<unsigned short>(product),
                        &problems),
             listed);
    QVERIFY2(problems.isEmpty(), qPrintable(problems.join(", ")));
    QCOMPARE(vmshim::enumerateCalls(), 1);
    // An empty result is reported as an error with its own text, while a list with entries leaves
    // "Success". Read right after the call, before another one can change it.
    const QString error = wide(hid_error(nullptr));
    QVERIFY2(listed.isEmpty() ? error.contains("No HID devices") : error == "Success",
             qPrintable(error));
    for (int k = 1; k <= rig.size(); ++k)
        QCOMPARE(rig[k].openCount(), 0); // listing opens nothing
}

// how: path, ids (hid_open without a serial) or serial (hid_open with `target` as the serial).
void TestVirtualMonitor::shimOpenChoice_data()
{
    // The path vmon:<k> and the serial ending in k both name monitor k, so opened tells which one
    // has to answer. For failures, error is the expected errno and text a part of the hid_error
    // message.
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("how");
    QTest::addColumn<QString>("target");
    QTest::addColumn<int>("opened"); // the monitor the handle leads to, 0 = the open fails
    QTest::addColumn<int>("error");  // errno after a failed open
    QTest::addColumn<QString>("text");

    QTest::newRow("path of the first") << "ok ok"
                                       << "path"
                                       << "vmon:1" << 1 << 0 << "";
    QTest::newRow("path of the second") << "ok ok"
                                        << "path"
                                        << "vmon:2" << 2 << 0 << "";
    QTest::newRow("unknown path")
        << "ok"
        << "path"
        << "vmon:7" << 0 << ENOENT
        << "Failed to open a device with path 'vmon:7': No such file or directory";
    QTest::newRow("path of a denied one")
        << "ok denied"
        << "path"
        << "vmon:2" << 0 << EACCES
        << "Failed to open a device with path 'vmon:2': Permission denied";
    QTest::newRow("path of an absent one")
        << "absent"
        << "path"
        << "vmon:1" << 0 << ENOENT << "No such file or directory";
    QTest::newRow("path of an unplugged one")
        << "unplugged"
        << "path"
        << "vmon:1" << 0 << ENOENT << "No such file or directory";
    // An absent, an unplugged and a late monitor are indistinguishable from an unknown path: all
    // give ENOENT.
    QTest::newRow("path of one not there yet")
        << "late"
        << "path"
        << "vmon:1" << 0 << ENOENT << "No such file or directory";
    QTest::newRow("ids: first listed") << "late ok ok"
                                       << "ids"
                                       << "" << 2 << 0 << "";
    // Opening by IDs takes the first listed monitor and reports its refusal. It does not try the
    // next one, although monitor 2 could be opened.
    QTest::newRow("ids: first listed is denied") << "denied ok"
                                                 << "ids"
                                                 << "" << 0 << EACCES << "Permission denied";
    QTest::newRow("ids: nothing listed") << "absent"
                                         << "ids"
                                         << "" << 0 << ENOENT << "No HID devices";
    QTest::newRow("serial of the second") << "ok ok"
                                          << "serial"
                                          << "VMTEST000002" << 2 << 0 << "";
    QTest::newRow("serial nobody has") << "ok ok"
                                       << "serial"
                                       << "VMTEST000009" << 0 << ENOENT << "not found";
    // The serial is found, so the reason given is the missing permission and not a missing device.
    QTest::newRow("serial of a denied one") << "ok denied"
                                            << "serial"
                                            << "VMTEST000002" << 0 << EACCES << "Permission denied";
}

void TestVirtualMonitor::shimOpenChoice()
{
    QFETCH(QString, layout);
    QFETCH(QString, how);
    QFETCH(QString, target);
    QFETCH(int, opened);
    QFETCH(int, error);
    QFETCH(QString, text);

    ShimRig rig(layout);
    const std::wstring serial = target.toStdWString();
    errno = EBUSY; // a stale value the open must not leave behind
    hid_device *dev = how == "path" ? hid_open_path(target.toUtf8().constData())
                      : how == "ids"
                          ? hid_open(vmshim::kVendorId, vmshim::kProductId, nullptr)
                          : hid_open(vmshim::kVendorId, vmshim::kProductId, serial.c_str());
    // Saved at once, since the calls that follow may change errno.
    const int openErrno = errno;
    const QString openError = wide(hid_error(nullptr));
    QCOMPARE(vmshim::openCalls(), 1);
    if (opened == 0) {
        QVERIFY(dev == nullptr);
        QCOMPARE(openErrno, error);
        QVERIFY2(openError.contains(text), qPrintable(openError));
    } else {
        QVERIFY(dev != nullptr);
        QCOMPARE(openError, QString("Success"));
        // Asks the monitor itself who it is, so a handle that leads to the wrong one is caught.
        // This identity request is the single request counted below.
        QCOMPARE(shimSerial(dev), QString::fromStdString(ShimRig::serialOf(opened)));
        hid_close(dev);
    }
    // The monitors that were not chosen must have seen neither an open nor a request.
    for (int k = 1; k <= rig.size(); ++k) {
        QCOMPARE(rig[k].openCount(), k == opened ? 1 : 0);
        QCOMPARE(int(rig[k].requests().size()), k == opened ? 1 : 0);
    }
}

void TestVirtualMonitor::shimLateAppearance()
{
    constexpr int kAppearMs = 300;
    ShimRig rig("ok");
    VirtualMonitor late;
    vmshim::DeviceOptions options;
    options.appearAfterMs = kAppearMs;
    // Started before the monitor is attached, so the timer runs ahead of the delay. While it shows
    // less than 300 ms, the monitor has to be hidden; when the monitor is listed, it has to show
    // at least 300 ms.
    QElapsedTimer sinceAttach;
    sinceAttach.start();
    QCOMPARE(vmshim::add(&late, options), std::string("vmon:2"));
    // List, open and errno are collected first and judged afterwards. On a slow machine the delay
    // may already be over, and then the results say nothing.
    const QStringList early = listedPaths();
    hid_device *earlyOpen = hid_open_path("vmon:2");
    const int earlyErrno = errno;
    // Only what happened before its time can be held against it.
    if (sinceAttach.elapsed() < kAppearMs) {
        QCOMPARE(early, QStringList{"vmon:1"});
        QVERIFY(earlyOpen == nullptr);
        QCOMPARE(earlyErrno, ENOENT);
    }
    if (earlyOpen != nullptr)
        hid_close(earlyOpen);

    // Polled as an updater waiting for a monitor would poll.
    QTRY_VERIFY_WITH_TIMEOUT(listedPaths().contains("vmon:2"), kWaitMs);
    QVERIFY2(sinceAttach.elapsed() >= kAppearMs,
             qPrintable(QString::number(sinceAttach.elapsed())));
    QCOMPARE(listedPaths(), (QStringList{"vmon:1", "vmon:2"}));
    hid_device *dev = hid_open_path("vmon:2");
    QVERIFY(dev != nullptr);
    hid_close(dev);

    // Hidden again on demand, and shown at once.
    vmshim::setAppearAfterMs(&late, kNeverMs);
    QCOMPARE(listedPaths(), QStringList{"vmon:1"});
    vmshim::setAppearAfterMs(&late, 0);
    QCOMPARE(listedPaths(), (QStringList{"vmon:1", "vmon:2"}));
    // The second removal returns false because the monitor is no longer attached. late is declared
    // after rig and destroyed before it, so it has to be off the list by then.
    QVERIFY(vmshim::remove(&late));
    QVERIFY(!vmshim::remove(&late));
    QCOMPARE(listedPaths(), QStringList{"vmon:1"});
    QCOMPARE(vmshim::pathOf(&late), std::string());
}

// A fault on monitor 1 at its second request; monitor 2 goes on as if nothing happened.
void TestVirtualMonitor::shimMonitorsIndependent_data()
{
    QTest::addColumn<Fault>("fault");
    QTest::newRow("refuse") << Fault::Refuse;
    QTest::newRow("no reply") << Fault::NoReply;
    QTest::newRow("short reply") << Fault::ShortReply;
    QTest::newRow("tiny reply") << Fault::TinyReply;
    QTest::newRow("unplug") << Fault::WriteFailure;
}

void TestVirtualMonitor::shimMonitorsIndependent()
{
    QFETCH(Fault, fault);

    ShimRig rig("ok ok");
    // Request 2 is the one of the second round, so the first round shows both monitors working and
    // the third shows whether monitor 1 recovers.
    rig[1].setFault(2, fault);
    hid_device *first = hid_open_path("vmon:1");
    hid_device *second = hid_open_path("vmon:2");
    QVERIFY(first != nullptr && second != nullptr);

    for (int round = 1; round <= 3; ++round) {
        const QByteArray where = "round " + QByteArray::number(round);
        const Exchange hit = shimSend(first, identityRequest());
        const Exchange other = shimSend(second, identityRequest());
        QVERIFY2(other.readResult == kReport && other.status == 0, where);
        if (round == 1) {
            QVERIFY2(hit.readResult == kReport && hit.status == 0, where);
        } else if (fault == Fault::WriteFailure) {
            // Applies to rounds 2 and 3: an unplugged monitor does not come back, whereas the
            // other faults hit a single request.
            QVERIFY2(hit.failedReport == 0, where);
        } else if (round == 2) {
            // The length alone tells the faults apart: nothing, half a reply, one byte, or a full
            // reply for the refusal, whose status is checked separately below.
            const int expectedRead = fault == Fault::NoReply      ? 0
                                     : fault == Fault::ShortReply ? 32
                                     : fault == Fault::TinyReply  ? 1
                                                                  : kReport;
            QVERIFY2(hit.readResult == expectedRead, where);
            QVERIFY2(fault != Fault::Refuse || hit.status == 1, where);
        } else {
            QVERIFY2(hit.readResult == kReport && hit.status == 0, where);
        }
    }

    QCOMPARE(int(rig[2].requests().size()), 3);
    QVERIFY(rig[2].violations().empty());
    // Errors are kept per handle: the failure on the first must not show on the second.
    QCOMPARE(wide(hid_error(second)), QString("Success"));
    if (fault == Fault::WriteFailure) {
        // Just the request of round 1. The write that failed did not complete a request, and
        // neither did the one after it.
        QCOMPARE(int(rig[1].requests().size()), 1);
        QVERIFY2(wide(hid_error(first)).contains("write failed"),
                 qPrintable(wide(hid_error(first))));
        QCOMPARE(listedPaths(), QStringList{"vmon:2"}); // gone from the bus, the other is not
    } else {
        QCOMPARE(int(rig[1].requests().size()), 3);
        QCOMPARE(listedPaths(), (QStringList{"vmon:1", "vmon:2"}));
    }
    hid_close(first);
    hid_close(second);
    QCOMPARE(rig[1].closeCount(), 1);
    QCOMPARE(rig[2].closeCount(), 1);
}

// Monitor 1 is held on its bus in the middle of a request; a whole transfer to monitor 2, bus
// waits and all, has to get through meanwhile. Behind one shared lock it could not.
void TestVirtualMonitor::shimTransfersRunSideBySide()
{
    constexpr int kIntervalUs = 1000;
    ShimRig rig("ok ok");
    rig[1].setReportIntervalUs(kIntervalUs);
    rig[2].setReportIntervalUs(kIntervalUs);
    hid_device *first = hid_open_path("vmon:1");
    hid_device *second = hid_open_path("vmon:2");
    QVERIFY(first != nullptr && second != nullptr);

    // Paused before the thread starts, so its first report is already held.
    rig[1].setBusPaused(true);
    // -2 is neither a status from a reply nor the -1 of a missing one, so a thread that has not
    // finished can be recognised.
    std::atomic<int> firstStatus{-2};
    std::thread held([&] { firstStatus = shimSend(first, endFrame()).status; });
    // Whatever happens below, monitor 1 is let go and its thread ended.
    struct Release
    {
        // Covers the early return of a failing check as well: destroying a thread that was not
        // joined would end the whole test program, and joining it with the bus still paused would
        // hang.
        VirtualMonitor &monitor;
        std::thread &thread;
        ~Release()
        {
            monitor.setBusPaused(false);
            thread.join();
        }
    } release{rig[1], held};
    // Makes sure the thread has really reached the bus. Without this wait the transfer to monitor
    // 2 could be over before monitor 1 is held, and the test would prove nothing.
    QTRY_VERIFY_WITH_TIMEOUT(rig[1].busWaiters() == 1, kWaitMs);

    std::future<QString> transfer = std::async(std::launch::async, [second] {
        const Bytes payload = testPayload(100);
        QStringList statuses;
        // Identity, start, one data frame and end: the 100 bytes fit into a single frame, so four
        // statuses are expected.
        for (const Bytes &request :
             {identityRequest(), startFrame(0, 100), dataFrame(2, 0, payload), endFrame()})
            statuses << QString::number(shimSend(second, request).status);
        return statuses.join(' ');
    });
    const bool done =
        transfer.wait_for(std::chrono::milliseconds(kWaitMs)) == std::future_status::ready;
    // Sampled while monitor 1 is still paused, and compared further down. After the release both
    // values change.
    const int firstReportsMeanwhile = rig[1].reportsWritten();
    const int firstWaitersMeanwhile = rig[1].busWaiters();
    // Has to come before the first check. If the transfer were stuck behind monitor 1, a failing
    // check would destroy the future first, and a future from std::async waits for its task;
    // release, which would free the bus, is destroyed later.
    rig[1].setBusPaused(false);
    QVERIFY2(done, "monitor 2 was held up behind monitor 1");
    QCOMPARE(transfer.get(), QString("0 0 0 0"));
    QCOMPARE(firstReportsMeanwhile, 0);
    QCOMPARE(firstWaitersMeanwhile, 1);
    QVERIFY(rig[2].packageClosed(0));
    QVERIFY(rig[2].receivedPayload(0) == testPayload(100));

    // The held thread now sends its 18 reports at the pace of the bus, so its status arrives a
    // little later.
    QTRY_COMPARE_WITH_TIMEOUT(firstStatus.load(), 0, kWaitMs);
    QCOMPARE(rig[1].reportsWritten(), VirtualMonitor::kFrameReports);
    QVERIFY(rig[1].violations().empty() && rig[2].violations().empty());
    hid_close(first);
    hid_close(second);
}

// kNoRestart: none configured. Each row runs one update ("app" or "app lang") through a handle on
// vmon:1 and looks at what the host sees afterwards.
constexpr int kNoRestart = -2;

void TestVirtualMonitor::restartAfterUpdate_data()
{
    QTest::addColumn<int>("restartMs");    // kNoRestart, VirtualMonitor::Restart::kNeverBack or ms
    QTest::addColumn<QString>("firmware"); // after the restart; "old": the one it had
    QTest::addColumn<QString>("after");    // packages that make the update
    QTest::addColumn<QString>("update");   // packages sent
    QTest::addColumn<QString>("newPath");  // "": comes back under vmon:1
    QTest::addColumn<QString>("expectedFirmware");

    const int never = VirtualMonitor::Restart::kNeverBack;
    // The default firmware is 2.3.5, so an expected 2.3.5 means that nothing new was booted. This
    // row gives a restart firmware as well, but without a configured restart it must have no
    // effect.
    QTest::newRow("no restart configured: stays, old firmware") << kNoRestart << "2.3.6"
                                                                << "app"
                                                                << "app"
                                                                << ""
                                                                << "2.3.5";
    QTest::newRow("back after 300 ms with the new firmware") << 300 << "2.3.6"
                                                             << "app"
                                                             << "app"
                                                             << ""
                                                             << "2.3.6";
    QTest::newRow("back at once with its old firmware") << 0 << "old"
                                                        << "app"
                                                        << "app"
                                                        << ""
                                                        << "2.3.5";
    QTest::newRow("back under another path") << 300 << "4.0.1"
                                             << "app"
                                             << "app"
                                             << "/dev/hidraw7"
                                             << "4.0.1";
    // The first package must not trigger the restart; the test checks between the two that the
    // monitor is still there.
    QTest::newRow("after both packages, not after the first") << 300 << "2.3.6"
                                                              << "app lang"
                                                              << "app lang"
                                                              << ""
                                                              << "2.3.6";
    QTest::newRow("after the language package alone") << 0 << "2.3.6"
                                                      << "lang"
                                                      << "lang"
                                                      << ""
                                                      << "2.3.6";
    QTest::newRow("never back") << never << "2.3.6"
                                << "app"
                                << "app"
                                << ""
                                << "";
}

void TestVirtualMonitor::restartAfterUpdate()
{
    QFETCH(int, restartMs);
    QFETCH(QString, firmware);
    QFETCH(QString, after);
    QFETCH(QString, update);
    QFETCH(QString, newPath);
    QFETCH(QString, expectedFirmware);

    VirtualMonitor monitor;
    VirtualMonitor::Identity identity;
    identity.serial = "VMTEST000001";
    monitor.setIdentity(identity);
    if (restartMs != kNoRestart) {
        VirtualMonitor::Restart restart;
        restart.enabled = true;
        restart.goneMs = restartMs;
        if (firmware != "old") {
            const QStringList parts = firmware.split('.');
            // Packs the three parts one byte each: 4.0.1 becomes 0x00040001.
            restart.firmware =
                uint32_t(parts[0].toInt() << 16 | parts[1].toInt() << 8 | parts[2].toInt());
        }
        restart.afterPackages = restartPackages(after);
        monitor.setRestart(restart);
    }
    // Starts the numbering again, so that add() returns vmon:1.
    vmshim::attach(nullptr);
    vmshim::DeviceOptions options;
    if (!newPath.isEmpty())
        options.pathsAfterRestart = {newPath.toStdString()};
    QCOMPARE(vmshim::add(&monitor, options), std::string("vmon:1"));
    struct Detach
    {
        // Declared after the monitor and therefore run before its destruction, on each of the
        // returns below and after a failing check.
        ~Detach() { vmshim::attach(nullptr); }
    } detach;

    hid_device *dev = hid_open_path("vmon:1");
    QVERIFY(dev != nullptr);
    const QList<int> packages = packagesOf(update);
    QElapsedTimer sinceEnd;
    for (int i = 0; i < packages.size(); ++i) {
        const QByteArray where = "package " + QByteArray::number(packages[i]);
        // 1200 bytes give five statuses: identity, start, two data frames and end. The last 0
        // shows that the end frame is still answered before the monitor goes away.
        QVERIFY2(shimUpdate(dev, packages[i], 1200) == "0 0 0 0 0", where);
        sinceEnd.start();
        // Asking for the serial adds a request, so an update of both packages ends at 5 + 1 + 5 =
        // 11 requests, one with a single package at 5.
        if (i + 1 < packages.size()) {
            // Not the end of the update yet: still there, on the same handle.
            QVERIFY2(restartWords(monitor).isEmpty(), where);
            QVERIFY2(shimSerial(dev) == "VMTEST000001", where);
        }
    }
    const int requests = int(monitor.requests().size());

    if (restartMs == kNoRestart) {
        QCOMPARE(restartWords(monitor), QStringList());
        QCOMPARE(listedPaths(), QStringList{"vmon:1"});
        QCOMPARE(shimFirmware(dev), expectedFirmware);
        hid_close(dev);
        QVERIFY2(monitor.violations().empty(), qPrintable(joined(monitor.violations())));
        return;
    }

    // The end frame was acknowledged, then the monitor went: the handle is dead for good.
    QCOMPARE(restartWords(monitor).value(0), QString("gone@%1").arg(requests));
    unsigned char request[kReport + 1] = {0, 0x43};
    unsigned char reply[kReport] = {};
    QCOMPARE(hid_write(dev, request, sizeof request), -1);
    QCOMPARE(hid_read_timeout(dev, reply, sizeof reply, kReplyTimeoutMs), -1);
    QVERIFY2(wide(hid_error(dev)) != "Success", qPrintable(wide(hid_error(dev))));
    // Only what happened before its time was up can be held against it.
    if (restartMs == VirtualMonitor::Restart::kNeverBack || sinceEnd.elapsed() < restartMs) {
        QCOMPARE(listedPaths(), QStringList());
        QVERIFY(monitor.isGone());
        // Cleared first, so that ENOENT can be credited to this open.
        errno = 0;
        QVERIFY(hid_open_path("vmon:1") == nullptr);
        QCOMPARE(errno, ENOENT);
    }
    if (restartMs == VirtualMonitor::Restart::kNeverBack) {
        QCOMPARE(restartWords(monitor), QStringList{QString("gone@%1").arg(requests)});
        QCOMPARE(monitor.comebacks(), 0);
        hid_close(dev);
        return;
    }

    const QString path = newPath.isEmpty() ? QString("vmon:1") : newPath;
    QStringList problems;
    // Polls until the monitor is listed under the expected path. Problems from all polls gather in
    // one list, which is checked once afterwards.
    QTRY_COMPARE_WITH_TIMEOUT(enumerated(vmshim::kVendorId, vmshim::kProductId, &problems),
                              QStringList{path + " VMTEST000001"}, kWaitMs);
    QCOMPARE(problems, QStringList());
    QCOMPARE(QString::fromStdString(vmshim::pathOf(&monitor)), path);
    const std::vector<VirtualMonitor::RestartEvent> events = monitor.restartEvents();
    QCOMPARE(int(events.size()), 2);
    // Uses the monitor's own event times, which do not depend on how often the list was polled. A
    // late comeback is allowed, an early one is not.
    QVERIFY2(events[1].atMs - events[0].atMs >= restartMs,
             qPrintable(QString::number(events[1].atMs - events[0].atMs)));
    // Both events carry the same number of requests, since the attempts through the dead handle in
    // between did not reach the monitor.
    QCOMPARE(restartWords(monitor).value(1),
             QString("back@%1:%2").arg(requests).arg(expectedFirmware));

    // Back: the old handle stays dead, a new one reaches the new firmware under the new path.
    QCOMPARE(hid_write(dev, request, sizeof request), -1);
    // Once the monitor has moved, its former path leads nowhere.
    if (!newPath.isEmpty()) {
        errno = 0;
        QVERIFY(hid_open_path("vmon:1") == nullptr);
        QCOMPARE(errno, ENOENT);
    }
    hid_device *again = hid_open_path(path.toLatin1().constData());
    QVERIFY(again != nullptr);
    QCOMPARE(shimSerial(again), QString("VMTEST000001"));
    QCOMPARE(shimFirmware(again), expectedFirmware);
    QCOMPARE(versionText(monitor.identity().fwVersion), expectedFirmware);
    // Closing the dead handle leaves the live one alone, a reply in flight included.
    unsigned char query[kReport + 1] = {0, 0x43};
    // Leaves a reply waiting on the new handle while the old one is closed. The read afterwards
    // has to get it in full, so closing a dead handle must not clear the state of the monitor that
    // came back.
    QCOMPARE(hid_write(again, query, sizeof query), kReport + 1);
    hid_close(dev);
    QCOMPARE(hid_read_timeout(again, reply, sizeof reply, kReplyTimeoutMs), kReport);
    hid_close(again);
    QVERIFY2(monitor.violations().empty(), qPrintable(joined(monitor.violations())));
}

// Updates that did not succeed: the monitor has nothing new to boot and stays.
void TestVirtualMonitor::restartOnlyAfterSuccess_data()
{
    QTest::addColumn<QString>("script"); // runScript's steps
    QTest::addColumn<QString>("statuses");
    QTest::addColumn<Fault>("fault");
    QTest::addColumn<int>("faultAt");
    // The faults count requests from 1: the data frame is the third step, the end frame the
    // fourth. The end frame in this row is accepted, but the package lacks its data. Rows without
    // a fault pass Fault::None for request 0.
    QTest::newRow("refused data frame, then the end frame") << "I S0/1200 D0/2/1136 E"
                                                            << "0 0 1 0" << Fault::Refuse << 3;
    QTest::newRow("payload short of what the start frame announced")
        << "I S0/2500 D0/2/1136 E"
        << "0 0 0 0" << Fault::None << 0;
    // An accepted end frame on its own is no update, because no package was started before it.
    QTest::newRow("end frame alone, as after a refused model") << "I E"
                                                               << "0 0" << Fault::None << 0;
    QTest::newRow("end frame refused") << "I S0/100 D0/2/100 E"
                                       << "0 0 0 1" << Fault::Refuse << 4;
    // The script shows -1 for the missing answer. An end frame that was taken but not acknowledged
    // does not start the restart either.
    QTest::newRow("end frame never answered") << "I S0/100 D0/2/100 E"
                                              << "0 0 0 -1" << Fault::NoReply << 4;
}

void TestVirtualMonitor::restartOnlyAfterSuccess()
{
    QFETCH(QString, script);
    QFETCH(QString, statuses);
    QFETCH(Fault, fault);
    QFETCH(int, faultAt);

    VirtualMonitor monitor;
    VirtualMonitor::Restart restart;
    restart.enabled = true;
    // Would make a wrong restart plain to see: the monitor would be gone for good, and the checks
    // below would find it unplugged.
    restart.goneMs = VirtualMonitor::Restart::kNeverBack;
    restart.afterPackages = VirtualMonitor::Restart::kApp;
    monitor.setRestart(restart);
    monitor.setFault(faultAt, fault);
    QCOMPARE(runScript(monitor, script), statuses);
    QCOMPARE(restartWords(monitor), QStringList());
    QVERIFY(monitor.isPlugged());
    // An answered identity request shows that the monitor is still working, not just marked as
    // plugged in.
    QCOMPARE(runScript(monitor, "I"), QString("0"));

    // The same monitor restarts once an update does go through.
    monitor.clearFaults();
    // Sends a package whose 100 bytes fit in one frame, without an identity request in front. That
    // is enough to make an update, and isGone() shows that the restart setting had been in force
    // all along.
    QCOMPARE(runScript(monitor, "S0/100 D0/2/100 E"), QString("0 0 0"));
    QVERIFY(monitor.isGone());
    QVERIFY(!monitor.open());
}

// Two updates in a row, each followed by a restart: the second goes through as the first did,
// the trace and the summary tell both restarts apart.
void TestVirtualMonitor::updateAgainAfterRestart_data()
{
    QTest::addColumn<QString>("firmware");  // "old" or the version it boots after each update
    QTest::addColumn<QStringList>("paths"); // after the first and the second restart
    QTest::addColumn<QStringList>("expectedPaths");
    QTest::addColumn<QString>("expectedFirmware");
    QTest::newRow("same path, new firmware")
        << "2.3.6" << QStringList() << (QStringList{"vmon:1", "vmon:1"}) << "2.3.6";
    QTest::newRow("a new path each time, old firmware")
        << "old" << (QStringList{"vmon:5", "vmon:6"}) << (QStringList{"vmon:5", "vmon:6"})
        << "2.3.5";
    // A list with one entry serves the first restart and the later ones; two entries are used one
    // after the other.
    QTest::newRow("one new path for every restart")
        << "2.3.6" << QStringList{"vmon:5"} << (QStringList{"vmon:5", "vmon:5"}) << "2.3.6";
}

void TestVirtualMonitor::updateAgainAfterRestart()
{
    QFETCH(QString, firmware);
    QFETCH(QStringList, paths);
    QFETCH(QStringList, expectedPaths);
    QFETCH(QString, expectedFirmware);

    VirtualMonitor monitor;
    VirtualMonitor::Restart restart;
    restart.enabled = true;
    // Comes back without a delay, so the test waits no longer than needed for either restart.
    restart.goneMs = 0;
    if (firmware != "old")
        restart.firmware = 0x00020306;
    restart.afterPackages = VirtualMonitor::Restart::kApp;
    monitor.setRestart(restart);
    vmshim::attach(nullptr);
    vmshim::DeviceOptions options;
    for (const QString &path : paths)
        options.pathsAfterRestart.push_back(path.toStdString());
    vmshim::add(&monitor, options);
    struct Detach
    {
        ~Detach() { vmshim::attach(nullptr); }
    } detach;

    std::string path = "vmon:1";
    for (int round = 0; round < 2; ++round) {
        const QByteArray where = "update " + QByteArray::number(round + 1);
        hid_device *dev = hid_open_path(path.c_str());
        QVERIFY2(dev != nullptr, where);
        // Three data frames for 2500 bytes, so six requests per update. The second round is
        // complete in the same way, which shows that the sequence and the package state begin
        // afresh after a restart.
        QVERIFY2(shimUpdate(dev, 0, 2500) == "0 0 0 0 0 0", where);
        hid_close(dev);
        // Waits for the path the monitor should have now, and the next round opens it there.
        QTRY_COMPARE_WITH_TIMEOUT(listedPaths(), QStringList{expectedPaths[round]}, kWaitMs);
        path = expectedPaths[round].toStdString();
        // What was received before the restart can still be looked at afterwards.
        QVERIFY2(monitor.receivedPayload(0) == testPayload(2500), where);
        QVERIFY2(monitor.packageClosed(0), where);
    }
    QCOMPARE(monitor.comebacks(), 2);
    // Counts run on across restarts: six requests before the first and twelve before the second,
    // with no request between gone and back.
    QCOMPARE(restartWords(monitor), (QStringList{"gone@6", "back@6:" + expectedFirmware, "gone@12",
                                                 "back@12:" + expectedFirmware}));
    QVERIFY2(monitor.violations().empty(), qPrintable(joined(monitor.violations())));

    // The summary puts each restart between the requests it came between.
    const QStringList lines = QString::fromStdString(monitor.summary()).split('\n');
    const QStringList update = {"request=identity seq=-1 bin=-1 status=0",
                                "request=start seq=1 bin=0 status=0",
                                "request=data seq=2 bin=0 status=0",
                                "request=data seq=3 bin=0 status=0",
                                "request=data seq=4 bin=0 status=0",
                                "request=end seq=0 bin=0 status=0",
                                "restart=gone",
                                "restart=back fw=" + expectedFirmware};
    // Skips the lines at the top of the summary, which hold totals and package states.
    const int first = int(lines.indexOf(update.first()));
    QVERIFY(first >= 0);
    // Two updates of eight lines each, compared as one block of 16, so nothing may stand between
    // the requests and their restart. The line after the block is the number of opens, one per
    // round.
    QCOMPARE(lines.mid(first, 2 * update.size()), update + update);
    QCOMPARE(lines.value(first + 2 * update.size()), QString("opens=2"));
}

void TestVirtualMonitor::preloadConfigRejects_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("others"); // further variables, "NAME=value" separated by spaces
    // Each row sets one unusable variable; others holds valid settings that make the row possible,
    // such as a count. A new check in the parser should get a row here.
    QTest::newRow("absent yes") << "VMON_ABSENT"
                                << "yes"
                                << "";
    QTest::newRow("model too big") << "VMON_MODEL"
                                   << "0x100"
                                   << "";
    QTest::newRow("model not a number") << "VMON_MODEL"
                                        << "twelve"
                                        << "";
    QTest::newRow("revision trailing text") << "VMON_HWREV"
                                            << "0x41x"
                                            << "";
    QTest::newRow("serial of 13") << "VMON_SERIAL"
                                  << "ABCDEFGHIJKLM"
                                  << "";
    QTest::newRow("firmware of two parts") << "VMON_FW"
                                           << "2.3"
                                           << "";
    // One above the largest part that fits into its byte.
    QTest::newRow("firmware part 256") << "VMON_FW"
                                       << "2.256.5"
                                       << "";
    QTest::newRow("fault at request 0") << "VMON_FAULTS"
                                        << "0:refuse"
                                        << "";
    QTest::newRow("unknown fault") << "VMON_FAULTS"
                                   << "1:refuse,2:explode"
                                   << "";
    QTest::newRow("report for a refusal") << "VMON_FAULTS"
                                          << "1:refuse:3"
                                          << "";
    // A frame has 18 reports, numbered from 0, so 17 is the last valid number.
    QTest::newRow("report 18") << "VMON_FAULTS"
                               << "2:unplug:18"
                               << "";
    // The final comma stands for a second, empty entry, which is refused and not skipped.
    QTest::newRow("trailing comma") << "VMON_FAULTS"
                                    << "1:refuse,"
                                    << "";
    QTest::newRow("negative interval") << "VMON_REPORT_INTERVAL_US"
                                       << "-1"
                                       << "";
    QTest::newRow("count 0") << "VMON_COUNT"
                             << "0"
                             << "";
    QTest::newRow("count 17") << "VMON_COUNT"
                              << "17"
                              << "";
    QTest::newRow("count with text") << "VMON_COUNT"
                                     << "2x"
                                     << "";
    // Without VMON_COUNT there is one monitor, so settings for a second one cannot take effect and
    // are reported.
    QTest::newRow("monitor 2 without a count") << "VMON_2_SERIAL"
                                               << "B"
                                               << "";
    QTest::newRow("monitor 3 of 2") << "VMON_3_DENY"
                                    << "1"
                                    << "VMON_COUNT=2";
    // Monitors count from 1, so index 0 is a mistake whatever the count.
    QTest::newRow("monitor 0") << "VMON_0_MODEL"
                               << "0x12"
                               << "VMON_COUNT=2";
    QTest::newRow("monitor 40 of 16") << "VMON_40_PATH"
                                      << "x"
                                      << "VMON_COUNT=16";
    QTest::newRow("per-monitor model too big") << "VMON_2_MODEL"
                                               << "0x100"
                                               << "VMON_COUNT=2";
    QTest::newRow("per-monitor serial of 13") << "VMON_1_SERIAL"
                                              << "ABCDEFGHIJKLM"
                                              << "";
    QTest::newRow("per-monitor unknown fault") << "VMON_2_FAULTS"
                                               << "1:boom"
                                               << "VMON_COUNT=2 VMON_FAULTS=1:refuse";
    QTest::newRow("per-monitor firmware") << "VMON_2_FW"
                                          << "1.2.3.4"
                                          << "VMON_COUNT=2";
    QTest::newRow("per-monitor interval") << "VMON_2_REPORT_INTERVAL_US"
                                          << "10000001"
                                          << "VMON_COUNT=2";
    QTest::newRow("deny yes") << "VMON_1_DENY"
                              << "yes"
                              << "";
    QTest::newRow("global deny 2") << "VMON_DENY"
                                   << "2"
                                   << "";
    QTest::newRow("per-monitor absent") << "VMON_2_ABSENT"
                                        << "true"
                                        << "VMON_COUNT=2";
    QTest::newRow("negative appearance") << "VMON_1_APPEAR_MS"
                                         << "-1"
                                         << "";
    QTest::newRow("appearance over ten minutes") << "VMON_APPEAR_MS"
                                                 << "600001"
                                                 << "";
    // Set but empty, which is different from leaving the variable out: that would keep the default
    // vmon:1.
    QTest::newRow("empty path") << "VMON_1_PATH"
                                << ""
                                << "";
    // Monitor 1 was not given a path; its default is enough to clash.
    QTest::newRow("two monitors, one path") << "VMON_2_PATH"
                                            << "vmon:1"
                                            << "VMON_COUNT=2";
    QTest::newRow("restart time not a number") << "VMON_RESTART_MS"
                                               << "soon"
                                               << "";
    QTest::newRow("restart time negative") << "VMON_RESTART_MS"
                                           << "-5"
                                           << "";
    QTest::newRow("restart time over ten minutes") << "VMON_RESTART_MS"
                                                   << "600001"
                                                   << "";
    // The same version check as for VMON_FW, reached through the restart settings.
    QTest::newRow("restart firmware of two parts") << "VMON_RESTART_FIRMWARE"
                                                   << "2.3"
                                                   << "VMON_RESTART_MS=100";
    QTest::newRow("restart after an unknown package") << "VMON_RESTART_AFTER"
                                                      << "both"
                                                      << "VMON_RESTART_MS=100";
    QTest::newRow("restart after one package twice") << "VMON_RESTART_AFTER"
                                                     << "app,app"
                                                     << "VMON_RESTART_MS=100";
    QTest::newRow("restart after nothing") << "VMON_2_RESTART_AFTER"
                                           << ""
                                           << "VMON_COUNT=2";
    // The empty entry lies in the middle of the list, where the final-separator case of split()
    // plays no part.
    QTest::newRow("restart path list with a hole") << "VMON_RESTART_PATH"
                                                   << "vmon:5,,vmon:6"
                                                   << "VMON_RESTART_MS=100";
    QTest::newRow("restart of a monitor the count does not make") << "VMON_3_RESTART_MS"
                                                                  << "100"
                                                                  << "VMON_COUNT=2";
}

void TestVirtualMonitor::preloadConfigRejects()
{
    QFETCH(QString, name);
    QFETCH(QString, value);
    QFETCH(QString, others);
    std::map<std::string, std::string> environment = environmentFrom(others);
    // Entered directly and not through environmentFrom(), so the value reaches the parser exactly
    // as the row has it.
    environment[name.toStdString()] = value.toStdString();
    PreloadConfig config;
    std::string error;
    QVERIFY(!PreloadConfig::parse(lookupIn(environment), config, error));
    // Demands name and value together, so a complaint about another variable in the row does not
    // pass.
    QVERIFY2(QString::fromStdString(error).contains(name + "='" + value + "'"), error.c_str());
}

void TestVirtualMonitor::preloadConfigApplies()
{
    const std::map<std::string, std::string> environment = {
        {"VMON_MODEL", "0x13"},
        {"VMON_HWREV", "0xC1"},
        {"VMON_SERIAL", "ABC"},
        {"VMON_FW", "1.20.3"},
        {"VMON_FAULTS", "2:refuse,4:unplug:17,3:noreply"},
        {"VMON_REPORT_INTERVAL_US", "1000"},
        {"VMON_DUMP_DIR", "/tmp/somewhere"},
    };
    const auto lookup = [&environment](const char *name) {
        const auto found = environment.find(name);
        return found == environment.end() ? nullptr : found->second.c_str();
    };
    PreloadConfig config;
    std::string error;
    QVERIFY2(PreloadConfig::parse(lookup, config, error), error.c_str());
    QVERIFY(!config.absent);
    QCOMPARE(config.reportIntervalUs, 1000);
    QCOMPARE(config.dumpDir, std::string("/tmp/somewhere"));
    QCOMPARE(int(config.faults.size()), 3);
    // The entries keep the order in which they were written, not the order of their request
    // numbers, so index 1 is the fault for request 4.
    QCOMPARE(config.faults[1].request, 4);
    QCOMPARE(config.faults[1].fault, Fault::WriteFailure);
    QCOMPARE(config.faults[1].report, 17);

    VirtualMonitor monitor;
    config.reportIntervalUs = 0; // keep the test fast; the value was checked above
    config.apply(monitor);
    const VirtualMonitor::Identity identity = monitor.identity();
    QCOMPARE(int(identity.model), 0x13);
    // 0xC1 is above 127 and comes out of the signed field as -63.
    QCOMPARE(int(identity.hwRevision), -63);
    QCOMPARE(identity.serial, std::string("ABC"));
    QCOMPARE(identity.fwVersion, 0x00011403u);
    // Shows the faults in action: the second request is refused, the third gets no reply. The
    // unplug at request 4 is not reached.
    QCOMPARE(runScript(monitor, "I I I"), QString("0 1 -1"));
    QCOMPARE(monitor.requests().at(2).answered, false);

    PreloadConfig absent;
    QVERIFY(PreloadConfig::parse(
        [](const char *name) { return std::string(name) == "VMON_ABSENT" ? "1" : nullptr; }, absent,
        error));
    // Applied to the monitor just used, whose settings and log came from the first configuration,
    // so apply() has to work on one that is not new.
    absent.apply(monitor);
    QVERIFY(!monitor.open());
}

// Each monitor as "path serial" plus whatever is not a default: model, firmware, absent, denied,
// appear=<ms>, faults=<count>, interval=<us>, restart=<ms|never>/<firmware|old>/<packages>,
// after-restart=<paths>, dump=<directory>.
void TestVirtualMonitor::preloadConfigMonitors_data()
{
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QStringList>("monitors");
    QTest::newRow("nothing set: one default monitor") << "" << QStringList{"vmon:1 VM2612160001"};
    // Without a count the dump goes into the directory itself, and the serial is used as given.
    QTest::newRow("no count: the global settings, one dump as before")
        << "VMON_SERIAL=ABC VMON_MODEL=0x13 VMON_FAULTS=2:refuse VMON_DUMP_DIR=/d"
        << QStringList{"vmon:1 ABC model=0x13 faults=1 dump=/d"};
    QTest::newRow("no count: monitor 1 settings apply")
        << "VMON_1_DENY=1 VMON_1_APPEAR_MS=250 VMON_1_PATH=/dev/hidraw7 VMON_DUMP_DIR=/d"
        << QStringList{"/dev/hidraw7 VM2612160001 denied appear=250 dump=/d"};
    // A count of 1 changes the directory to /d/1 but does not number the serial; that starts with
    // two monitors.
    QTest::newRow("count 1: serial kept, a dump directory of its own")
        << "VMON_COUNT=1 VMON_SERIAL=ABC VMON_DUMP_DIR=/d" << QStringList{"vmon:1 ABC dump=/d/1"};
    QTest::newRow("count 3: numbered serials, the globals everywhere")
        << "VMON_COUNT=3 VMON_FW=1.2.3 VMON_FAULTS=2:refuse,3:noreply VMON_DUMP_DIR=/d"
        << QStringList{"vmon:1 VM2612160001 fw=010203 faults=2 dump=/d/1",
                       "vmon:2 VM2612160002 fw=010203 faults=2 dump=/d/2",
                       "vmon:3 VM2612160003 fw=010203 faults=2 dump=/d/3"};
    // Monitor 2 sets its model back to the default and its fault list to nothing, so neither is
    // printed for it. Monitor 1 keeps both from the globals. Serial and path numbers run on
    // regardless of what is overridden.
    QTest::newRow("count 3: each monitor overridden")
        << "VMON_COUNT=3 VMON_MODEL=0x13 VMON_FAULTS=1:refuse VMON_1_ABSENT=1 "
           "VMON_1_PATH=/dev/hidraw7 VMON_2_MODEL=0x12 VMON_2_DENY=1 VMON_2_FAULTS= "
           "VMON_3_SERIAL=OWN VMON_3_APPEAR_MS=500 VMON_3_REPORT_INTERVAL_US=250 "
           "VMON_3_FW=9.8.7 VMON_3_HWREV=0x42"
        << QStringList{"/dev/hidraw7 VM2612160001 model=0x13 absent faults=1",
                       "vmon:2 VM2612160002 denied",
                       "vmon:3 OWN model=0x13 fw=090807 rev=0x42 "
                       "appear=500 faults=1 interval=250"};
    // Monitor 2 takes back the global ABSENT with 0; the other globals stay in force for it.
    QTest::newRow("global refusal and delay reach every monitor")
        << "VMON_COUNT=2 VMON_DENY=1 VMON_APPEAR_MS=100 VMON_ABSENT=1 VMON_2_ABSENT=0"
        << QStringList{"vmon:1 VM2612160001 absent denied appear=100",
                       "vmon:2 VM2612160002 denied appear=100"};
    QTest::newRow("a path another monitor would have by default is taken with it")
        << "VMON_COUNT=2 VMON_1_PATH=vmon:9"
        << QStringList{"vmon:9 VM2612160001", "vmon:2 VM2612160002"};
    // The packages are printed in a fixed order, so lang,app in the variable reads app+lang here.
    QTest::newRow("no count: a restart that never ends, old firmware")
        << "VMON_RESTART_MS=never VMON_RESTART_AFTER=lang,app"
        << QStringList{"vmon:1 VM2612160001 restart=never/old/app+lang"};
    QTest::newRow("minus one is never too")
        << "VMON_RESTART_MS=-1" << QStringList{"vmon:1 VM2612160001 restart=never/old/app+lang"};
    // Enabled comes from RESTART_MS alone. The other restart settings are accepted without it, and
    // the path list shows because it is printed on its own.
    QTest::newRow("restart settings without a restart time: no restart")
        << "VMON_RESTART_FIRMWARE=2.3.6 VMON_RESTART_AFTER=app VMON_RESTART_PATH=vmon:7"
        << QStringList{"vmon:1 VM2612160001 after-restart=vmon:7"};
    // An empty RESTART_MS switches the restart off for monitor 2, which therefore shows nothing of
    // it. Monitor 3 goes back to its old firmware and needs the app package alone.
    QTest::newRow("count 3: the global restart, taken back for one, overridden for another")
        << "VMON_COUNT=3 VMON_RESTART_MS=500 VMON_RESTART_FIRMWARE=2.3.6 VMON_2_RESTART_MS= "
           "VMON_3_RESTART_MS=0 VMON_3_RESTART_FIRMWARE=old VMON_3_RESTART_AFTER=app "
           "VMON_3_RESTART_PATH=/dev/hidraw8,/dev/hidraw9"
        << QStringList{"vmon:1 VM2612160001 restart=500/2.3.6/app+lang", "vmon:2 VM2612160002",
                       "vmon:3 VM2612160003 restart=0/old/app "
                       "after-restart=/dev/hidraw8,/dev/hidraw9"};
}

void TestVirtualMonitor::preloadConfigMonitors()
{
    QFETCH(QString, environment);
    QFETCH(QStringList, monitors);

    const std::map<std::string, std::string> variables = environmentFrom(environment);
    PreloadConfig config;
    std::string error;
    QVERIFY2(PreloadConfig::parse(lookupIn(variables), config, error), error.c_str());
    // Compares with freshly built settings and not with written-out values, so a changed default
    // does not make each row print it.
    const PreloadMonitorConfig defaults;
    QStringList described;
    for (int i = 0; i < int(config.monitors.size()); ++i) {
        const PreloadMonitorConfig &monitor = config.monitors[size_t(i)];
        QStringList words{QString::fromStdString(monitor.path),
                          QString::fromStdString(monitor.identity.serial)};
        if (monitor.identity.model != defaults.identity.model)
            words << QString("model=0x%1").arg(monitor.identity.model, 2, 16, QChar('0'));
        if (monitor.identity.fwVersion != defaults.identity.fwVersion)
            words << QString("fw=%1").arg(monitor.identity.fwVersion, 6, 16, QChar('0'));
        if (monitor.identity.hwRevision != defaults.identity.hwRevision)
            words
                << QString("rev=0x%1").arg(uint8_t(monitor.identity.hwRevision), 2, 16, QChar('0'));
        if (monitor.absent)
            words << "absent";
        if (monitor.denied)
            words << "denied";
        if (monitor.appearAfterMs != 0)
            words << QString("appear=%1").arg(monitor.appearAfterMs);
        if (!monitor.faults.empty())
            words << QString("faults=%1").arg(monitor.faults.size());
        if (monitor.reportIntervalUs != 0)
            words << QString("interval=%1").arg(monitor.reportIntervalUs);
        const VirtualMonitor::Restart &restart = monitor.restart;
        if (restart.enabled) {
            QStringList after;
            // Tests the bits one by one, which gives the fixed order app, lang.
            if (restart.afterPackages & VirtualMonitor::Restart::kApp)
                after << "app";
            if (restart.afterPackages & VirtualMonitor::Restart::kLang)
                after << "lang";
            words << QString("restart=%1/%2/%3")
                         .arg(restart.goneMs == VirtualMonitor::Restart::kNeverBack
                                  ? QString("never")
                                  : QString::number(restart.goneMs))
                         .arg(restart.firmware ? versionText(*restart.firmware) : QString("old"))
                         .arg(after.join('+'));
        }
        if (!monitor.pathsAfterRestart.empty()) {
            QStringList paths;
            for (const std::string &path : monitor.pathsAfterRestart)
                paths << QString::fromStdString(path);
            words << "after-restart=" + paths.join(',');
        }
        // dumpDirOf() counts monitors from 1, the loop from 0.
        if (!config.dumpDirOf(i + 1).empty())
            words << QString("dump=%1").arg(QString::fromStdString(config.dumpDirOf(i + 1)));
        described << words.join(' ');
    }
    // Compares the whole list, so a monitor too many or too few fails as well.
    QCOMPARE(described, monitors);
}

void TestVirtualMonitor::numberedSerial_data()
{
    QTest::addColumn<QString>("base");
    QTest::addColumn<int>("k");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("serial");
    QTest::newRow("default, 2 of 3") << "VM2612160001" << 2 << 3 << "VM2612160002";
    QTest::newRow("default, 1 of 3") << "VM2612160001" << 1 << 3 << "VM2612160001";
    // With a count of two digits, two characters of the base are replaced; the row after it shows
    // that monitor 1 of 12 gets 01 and not just 1.
    QTest::newRow("default, 12 of 12") << "VM2612160001" << 12 << 12 << "VM2612160012";
    QTest::newRow("two digits for every monitor of 12")
        << "VMTEST000011" << 1 << 12 << "VMTEST000001";
    // The replaced digits have no say in the result: 42 becomes 41 because the last character
    // gives way to a 1.
    QTest::newRow("last digits replaced") << "VMTEST000042" << 1 << 2 << "VMTEST000041";
    QTest::newRow("no digits at all") << "ABC" << 3 << 4 << "AB3";
    // The number is kept whole even when it is longer than the base, so nothing of the base is
    // left.
    QTest::newRow("shorter than the number") << "A" << 5 << 16 << "05";
    QTest::newRow("empty") << "" << 2 << 2 << "2";
}

void TestVirtualMonitor::numberedSerial()
{
    QFETCH(QString, base);
    QFETCH(int, k);
    QFETCH(int, count);
    QFETCH(QString, serial);
    QCOMPARE(QString::fromStdString(PreloadConfig::numberedSerial(base.toStdString(), k, count)),
             serial);
}

void TestVirtualMonitor::dumpFiles()
{
    QTemporaryDir directory;
    QVERIFY(directory.isValid());
    VirtualMonitor monitor;
    // The last step belongs to package 1, for which no start frame was sent. It is refused and
    // gives the dump one violation to show.
    QCOMPARE(runScript(monitor, "I S0/1200 D0/2/1136 D0/3/64 E D1/2/5"), QString("0 0 0 0 0 1"));
    QVERIFY(monitor.dumpTo(directory.path().toStdString()));

    QFile summary(directory.filePath("summary.txt"));
    QVERIFY(summary.open(QIODevice::ReadOnly));
    // The text is compared in full, so the names, the order and the line ends of the summary are
    // all fixed by this test. The script runs without open(), hence opens=0, and reports is 1 for
    // the identity plus 18 for each of the five frames, 91 in all.
    const QString expected = "requests=6\n"
                             "violations=1\n"
                             "violation=request 6: data frame without a start frame\n"
                             "closed-0=1\n"
                             "closed-1=0\n"
                             "request=identity seq=-1 bin=-1 status=0\n"
                             "request=start seq=1 bin=0 status=0\n"
                             "request=data seq=2 bin=0 status=0\n"
                             "request=data seq=3 bin=0 status=0\n"
                             "request=end seq=0 bin=0 status=0\n"
                             "request=data seq=2 bin=1 status=1\n"
                             "opens=0\n"
                             "closes=0\n"
                             "reports=91\n";
    QCOMPARE(QString::fromLatin1(summary.readAll()), expected);

    const auto contents = [&directory](const char *name) {
        QFile file(directory.filePath(name));
        // Tells a file that is not there from one that is empty, which matters for package 1
        // below.
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("missing");
    };
    const Bytes payload = testPayload(1136);
    Bytes expectedPayload = payload;
    // The second data step of the script carried 64 bytes from the start of the pattern, so the
    // expected file is not simply the pattern continued to 1200 bytes.
    expectedPayload.insert(expectedPayload.end(), payload.begin(), payload.begin() + 64);
    const QByteArray payload0 = contents("payload-0.bin");
    QCOMPARE(Bytes(payload0.begin(), payload0.end()), expectedPayload);
    QCOMPARE(contents("header-0.bin").size(), 128);
    // For a package that was not transferred the files exist and are empty.
    QCOMPARE(contents("header-1.bin"), QByteArray());
    QCOMPARE(contents("payload-1.bin"), QByteArray());
}

// Runs the tests without a graphical environment. An event loop is still available, and the QTRY_
// macros use it while they wait.
QTEST_GUILESS_MAIN(TestVirtualMonitor)
#include "tst_virtualmonitor.moc"
