// Versions as the build's configuration and the monitor's identity give them, and their order:
// the version policy and the check after a restart rest on both.

#include "device/deviceinfo.h"
#include "device/firmwareversion.h"

#include <QtTest>

class TestFirmwareVersion : public QObject
{
    Q_OBJECT

private slots:
    // Texts that must be refused have an empty second column; for the others it holds the text the
    // parsed version gives back.
    void fromText_data();
    void fromText();
    void order_data();
    void order();
    void packedAsTheMonitorSendsIt();
};

void TestFirmwareVersion::fromText_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("read"); // empty: not a version

    QTest::newRow("the build's form") << "V2.3.6"
                                      << "V2.3.6";
    QTest::newRow("zeros") << "V0.0.0"
                           << "V0.0.0";
    QTest::newRow("a byte each at most") << "V255.255.255"
                                         << "V255.255.255";
    // text() is built from the parsed numbers and does not echo the input, so the zeros are gone.
    QTest::newRow("leading zeros read as numbers") << "V02.03.006"
                                                   << "V2.3.6";
    // 256 needs nine bits; it must be refused and not wrap to 0.
    QTest::newRow("over a byte") << "V256.0.0" << QString();
    QTest::newRow("lower-case v") << "v2.3.6" << QString();
    QTest::newRow("no V") << "2.3.6" << QString();
    QTest::newRow("two parts") << "V2.3" << QString();
    QTest::newRow("four parts") << "V2.3.6.1" << QString();
    QTest::newRow("a suffix") << "V2.3.6-beta" << QString();
    QTest::newRow("spaces around") << " V2.3.6" << QString();
    // A regular expression ending in $ would still match before a final line break, hence a row of
    // its own.
    QTest::newRow("a line break after") << "V2.3.6\n" << QString();
    QTest::newRow("a sign") << "V-2.3.6" << QString();
    // U+0662 is the Arabic-Indic digit two, which Unicode-aware digit checks accept.
    QTest::newRow("non-ASCII digits") << QStringLiteral("V\u0662.3.6") << QString();
    QTest::newRow("empty") << "" << QString();
}

void TestFirmwareVersion::fromText()
{
    QFETCH(QString, text);
    QFETCH(QString, read);
    const FirmwareVersion version = FirmwareVersion::fromText(text);
    QCOMPARE(version.isValid(), !read.isEmpty());
    QCOMPARE(version.text(), read);
}

void TestFirmwareVersion::order_data()
{
    QTest::addColumn<QString>("a");
    QTest::addColumn<QString>("b");
    QTest::addColumn<int>("sign");

    QTest::newRow("same") << "V2.3.6"
                          << "V2.3.6" << 0;
    QTest::newRow("older patch") << "V2.3.5"
                                 << "V2.3.6" << -1;
    QTest::newRow("newer minor beats an older patch") << "V2.4.0"
                                                      << "V2.3.9" << 1;
    QTest::newRow("major first") << "V1.255.255"
                                 << "V2.0.0" << -1;
    // As text "10" sorts before "9"; as numbers 10 is the larger.
    QTest::newRow("numbers, not text") << "V2.10.0"
                                       << "V2.9.0" << 1;
}

void TestFirmwareVersion::order()
{
    QFETCH(QString, a);
    QFETCH(QString, b);
    QFETCH(int, sign);
    const FirmwareVersion first = FirmwareVersion::fromText(a);
    const FirmwareVersion second = FirmwareVersion::fromText(b);
    // Both sides must parse first, or a row with a typing error would compare two invalid
    // versions.
    QVERIFY(first.isValid() && second.isValid());
    const int got = first.compare(second);
    // Only the sign of compare() counts, so this folds any result to -1, 0 or 1: -7 becomes 0 - 1
    // = -1.
    QCOMPARE((got > 0) - (got < 0), sign);
    // Swapping the operands must flip the sign, and operator== must agree with compare(), or
    // sorting and equality checks would contradict each other.
    const int back = second.compare(first);
    QCOMPARE((back > 0) - (back < 0), -sign);
    QCOMPARE(first == second, sign == 0);
}

void TestFirmwareVersion::packedAsTheMonitorSendsIt()
{
    // One byte for each part, major highest: 0x02, 0x03 and 0x06 give 2.3.6.
    const FirmwareVersion version = FirmwareVersion::fromPacked(0x00020306);
    QCOMPARE(version, FirmwareVersion(2, 3, 6));
    QCOMPARE(version, FirmwareVersion::fromText(QStringLiteral("V2.3.6")));
    // The byte above the version is not part of it.
    QCOMPARE(FirmwareVersion::fromPacked(0xAB020306), version);
    DeviceInfo info;
    // 0x0A, 0x0B and 0x0C come out in decimal, as 10, 11 and 12.
    info.fwVersion = 0x000A0B0C;
    QCOMPARE(info.firmwareText(), QStringLiteral("V10.11.12"));
}

QTEST_APPLESS_MAIN(TestFirmwareVersion)
#include "tst_firmwareversion.moc"
