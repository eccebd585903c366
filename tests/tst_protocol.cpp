/*
 * Pins down, byte by byte, the messages exchanged with the device: the checksum, the identity
 * request and its reply, and the start, data and end frames of an update. Builders write into
 * buffers that mostly hold junk beforehand, so a byte they forget to set shows up. A frame is 1152
 * bytes: prepare() comes first with the package type, then setStart() or setData() fills in the
 * rest, and the last byte is a CRC over the 1151 before it. For replies the tests lay out raw
 * bytes and check what the parsers take from them.
 */
#include "device/crc8.h"
#include "device/deviceinfo.h"
#include "device/protocol.h"
#include "device/updateframe.h"

#include <QtTest>

#include <array>
#include <cstring>

using Frame = std::array<std::uint8_t, protocol::kFrameSize>;
using Report = std::array<std::uint8_t, protocol::kReportSize>;

namespace {

// The end is exclusive, as with iterators, so a range up to 1151 stops just before the checksum
// byte.
bool allZero(const std::uint8_t *begin, const std::uint8_t *end)
{
    return std::all_of(begin, end, [](std::uint8_t b) { return b == 0; });
}

} // namespace

class TestProtocol : public QObject
{
    Q_OBJECT

private slots:
    void crcVectors_data();
    void crcVectors();
    void identityRequest();
    void identityReply_data();
    void identityReply();
    void refusedIdentityLeavesRecordUntouched();
    void endFrameNeverVaries();
    void startFrame_data();
    void startFrame();
    void dataFrameWithShortRun();
    void dataFrameOverwritesPreviousContents();
    void frameReplyStatus_data();
    void frameReplyStatus();
};

void TestProtocol::crcVectors_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("crc");
    // An empty input and a single zero byte both give 0, so the CRC starts from 0 and nothing is
    // mixed in at the end.
    QTest::newRow("nothing") << QByteArray() << 0x00;
    QTest::newRow("check value") << QByteArray("123456789") << 0xF4;
    QTest::newRow("one zero byte") << QByteArray(1, '\0') << 0x00;
    QTest::newRow("0xFF") << QByteArray(1, '\xff') << 0xF3;
    // 2 + 1149 = 1151 bytes, the whole end frame without its checksum. The same 0x70 is expected
    // in endFrameNeverVaries().
    QTest::newRow("end frame body") << (QByteArray("\xac\x04", 2) + QByteArray(1149, '\0')) << 0x70;
}

void TestProtocol::crcVectors()
{
    QFETCH(QByteArray, data);
    QFETCH(int, crc);
    QCOMPARE(
        int(crc8(reinterpret_cast<const std::uint8_t *>(data.constData()), size_t(data.size()))),
        crc);
}

void TestProtocol::identityRequest()
{
    Report request;
    request.fill(0xEE);
    buildIdentityRequest(request.data());
    QCOMPARE(int(request[0]), 0x43);
    QVERIFY(allZero(request.data() + 1, request.data() + request.size()));
}

void TestProtocol::identityReply_data()
{
    QTest::addColumn<QByteArray>("serialField");
    QTest::addColumn<QByteArray>("serial");
    QTest::addColumn<int>("byte0");
    QTest::addColumn<int>("revisionByte");
    QTest::addColumn<QByteArray>("firmwareBytes");
    QTest::addColumn<uint>("fwVersion");

    // The firmware version is sent lowest byte first: 05 02 03 00 becomes 0x05 + (0x02 << 8) +
    // (0x03 << 16) = 0x030205. A nonzero fourth byte is kept as the top byte of the number.
    QTest::newRow("12-character serial")
        << QByteArray("AB1234567890") << QByteArray("AB1234567890") << 0x00 << 0x41
        << QByteArray::fromHex("05020300") << 0x030205u;
    QTest::newRow("empty serial") << QByteArray(12, '\0') << QByteArray() << 0x00 << 0x40
                                  << QByteArray::fromHex("06030200") << 0x020306u;
    // The length is given because the text has a zero inside; without it the array would end after
    // SN12 and the later memcpy of 12 bytes would read past it.
    QTest::newRow("serial ends at first zero")
        << QByteArray("SN12\0XYZ\0\0\0\0", 12) << QByteArray("SN12") << 0x00 << 0x41
        << QByteArray::fromHex("00000000") << 0u;
    QTest::newRow("junk in unused firmware byte")
        << QByteArray("X") + QByteArray(11, '\0') << QByteArray("X") << 0x00 << 0x41
        << QByteArray::fromHex("050203FF") << 0xFF030205u;
    // The revision is a signed byte, so 0xC1 must come out as -63.
    QTest::newRow("any byte 0") << QByteArray("S") + QByteArray(11, '\0') << QByteArray("S") << 0xA5
                                << 0xC1 << QByteArray::fromHex("01020300") << 0x030201u;
}

void TestProtocol::identityReply()
{
    QFETCH(QByteArray, serialField);
    QFETCH(QByteArray, serial);
    QFETCH(int, byte0);
    QFETCH(int, revisionByte);
    QFETCH(QByteArray, firmwareBytes);
    QFETCH(uint, fwVersion);

    Report reply;
    reply.fill(0x5A); // the bytes nobody reads carry junk
    reply[0] = std::uint8_t(byte0);
    // Byte 1 is the status. Zero lets the reply be parsed; refusedIdentityLeavesRecordUntouched()
    // sets it to 1.
    reply[1] = 0;
    reply[7] = 0x12;
    std::memcpy(reply.data() + 8, serialField.constData(), 12);
    reply[20] = std::uint8_t(revisionByte);
    std::memcpy(reply.data() + 40, firmwareBytes.constData(), 4);

    DeviceInfo info;
    QVERIFY(parseIdentityReply(reply.data(), &info));
    QCOMPARE(int(info.model), 0x12);
    QCOMPARE(QByteArray(info.serial), serial);
    // A 12-character serial fills its whole field and is followed directly by the revision byte,
    // so the closing zero cannot come from the reply.
    QCOMPARE(int(info.serial[DeviceInfo::kSerialLength]), 0);
    QCOMPARE(int(info.hwRevision), int(std::int8_t(revisionByte)));
    QCOMPARE(uint(info.fwVersion), fwVersion);
    // Bits 16 to 23 must still give the third version byte, 0x03, when the top byte is 0xFF.
    QCOMPARE(uint((info.fwVersion >> 16) & 0xFF), (fwVersion >> 16) & 0xFF);
}

void TestProtocol::refusedIdentityLeavesRecordUntouched()
{
    Report reply{};
    reply[1] = 1;
    reply[7] = 0x99;
    DeviceInfo info;
    info.model = 0x12;
    std::strcpy(info.serial, "KEEP");
    QVERIFY(!parseIdentityReply(reply.data(), &info));
    QCOMPARE(int(info.model), 0x12);
    QCOMPARE(QByteArray(info.serial), QByteArray("KEEP"));
}

void TestProtocol::endFrameNeverVaries()
{
    Frame frame;
    frame.fill(0x77);
    UpdateFrame::buildEnd(frame.data());
    QCOMPARE(int(frame[0]), 0xAC);
    QCOMPARE(int(frame[1]), 0x04);
    QVERIFY(allZero(frame.data() + 2, frame.data() + 1151));
    QCOMPARE(int(frame[1151]), 0x70);
}

void TestProtocol::startFrame_data()
{
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QByteArray>("sizeField");
    QTest::addColumn<int>("binType");
    // The size field holds the payload size less 128, highest byte first: 300000 - 128 = 299872 =
    // 0x00049360. An empty payload therefore gives -128, which is FFFFFF80 in two's complement.
    QTest::newRow("300000 bytes") << 300000 << QByteArray::fromHex("00049360") << 0;
    QTest::newRow("empty payload is minus 128") << 0 << QByteArray::fromHex("FFFFFF80") << 1;
    QTest::newRow("shipped application") << 913920 << QByteArray::fromHex("000DF180") << 0;
}

void TestProtocol::startFrame()
{
    QFETCH(int, payloadSize);
    QFETCH(QByteArray, sizeField);
    QFETCH(int, binType);

    std::array<std::uint8_t, protocol::kHeaderSize> header;
    // Each header byte gets its own nonzero value, 0x80 to 0xFF, so a copy that is shifted or cut
    // short cannot pass.
    for (size_t i = 0; i < header.size(); ++i)
        header[i] = std::uint8_t(0x80 + i);
    Frame frame;
    frame.fill(0x77);
    UpdateFrame::prepare(frame.data(), binType);
    UpdateFrame::setStart(frame.data(), 1, header.data(), payloadSize);

    QCOMPARE(int(frame[0]), 0xAC);
    QCOMPARE(int(frame[1]), 1);
    QCOMPARE(int(frame[2]), 1);
    QCOMPARE(int(frame[3]), 0);
    QCOMPARE(int(frame[4]), binType);
    QCOMPARE(int(frame[5]), 0);
    QVERIFY(allZero(frame.data() + 6, frame.data() + 15));
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data() + 15), 4), sizeField);
    // The header's first four bytes are not sent; the size field stands in their place at 15 to
    // 18. The other 124 bytes fill 19 to 142, and zeros follow from 143.
    QVERIFY(std::equal(header.begin() + 4, header.end(), frame.begin() + 19));
    QVERIFY(allZero(frame.data() + 143, frame.data() + 1151));
    QCOMPARE(frame[1151], crc8(frame.data(), 1151));
}

void TestProtocol::dataFrameWithShortRun()
{
    // The last 228 bytes of a 2500-byte payload, as the third data frame (sequence 4).
    QByteArray payload(2500, Qt::Uninitialized);
    // The pattern repeats only every 256 bytes, so a run taken from a neighbouring offset would
    // differ.
    for (int i = 0; i < payload.size(); ++i)
        payload[i] = char(i * 7 + 1);
    Frame frame;
    UpdateFrame::prepare(frame.data(), 1);
    // Two full frames carry 2 * 1136 = 2272 bytes, which leaves 228. The start frame has sequence
    // 1, so the third data frame has 4. Its content ends at 15 + 228 = 243.
    UpdateFrame::setData(frame.data(), 4,
                         reinterpret_cast<const std::uint8_t *>(payload.constData()) + 2272, 228);

    QCOMPARE(int(frame[1]), 2);
    QCOMPARE(int(frame[2]), 4);
    QCOMPARE(int(frame[3]), 0);
    QCOMPARE(int(frame[4]), 1);
    QCOMPARE(QByteArray(reinterpret_cast<const char *>(frame.data() + 15), 228), payload.mid(2272));
    QVERIFY(allZero(frame.data() + 243, frame.data() + 1151));
    QCOMPARE(frame[1151], crc8(frame.data(), 1151));
}

void TestProtocol::dataFrameOverwritesPreviousContents()
{
    // The buffer is reused for every frame: a short frame after a full one must not carry its tail.
    const QByteArray full(protocol::kFrameContentSize, '\x5A');
    Frame frame;
    UpdateFrame::prepare(frame.data(), 0);
    // Sequence 0x1234 has two different bytes, which shows that the low one goes first. prepare()
    // is not called again before the second setData(), so setData() itself has to clear the old
    // tail.
    UpdateFrame::setData(frame.data(), 0x1234,
                         reinterpret_cast<const std::uint8_t *>(full.constData()), full.size());
    QCOMPARE(int(frame[2]), 0x34);
    QCOMPARE(int(frame[3]), 0x12);
    const char one = '\x01';
    UpdateFrame::setData(frame.data(), 0x1235, reinterpret_cast<const std::uint8_t *>(&one), 1);
    QCOMPARE(int(frame[15]), 1);
    QVERIFY(allZero(frame.data() + 16, frame.data() + 1151));
}

void TestProtocol::frameReplyStatus_data()
{
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("zero accepts") << 0 << true;
    QTest::newRow("one refuses") << 1 << false;
    QTest::newRow("0xFF refuses") << 0xFF << false;
}

void TestProtocol::frameReplyStatus()
{
    QFETCH(int, status);
    QFETCH(bool, accepted);
    Report reply;
    reply.fill(0xC3); // other bytes are not interpreted
    reply[1] = std::uint8_t(status);
    QCOMPARE(UpdateFrame::accepted(reply.data()), accepted);
}

QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
