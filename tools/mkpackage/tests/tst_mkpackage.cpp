/*
 * Tests the package code on two levels: directly through PackageBuilder and PackageFile, and by
 * running the mkpackage program and reading its exit status, output and files. Most tests compare
 * the two, so a difference between the library's verdict and the tool's report shows up. Each test
 * function has a _data twin that supplies its rows. Files go to one temporary directory shared by
 * the whole run, and expected offsets and frame counts are written out as numbers so that they do
 * not depend on the code under test.
 */
#include "packagebuilder.h"
#include "packagefile.h"

#include <QFile>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QtEndian>
#include <QtTest>

namespace {

// Upper limit for one run of the tool; a run that takes longer is reported as a failure instead of
// blocking the test.
constexpr int kProcessTimeoutMs = 30000;

struct Run
{
    // Stays -1 when the tool does not start, crashes or runs out of time. No test expects -1, so
    // such a run fails at the first exit code comparison.
    int exitCode = -1;
    QString out;
    QString err;
};

// "key: value" lines of `mkpackage info`, keyed without the colon.
QMap<QString, QString> infoFields(const QString &text)
{
    QMap<QString, QString> fields;
    for (const QString &line : text.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        // The split is at the first colon, because values can hold more of them: "valid: no, too
        // short: 3 bytes" must give the key "valid" and keep the rest whole.
        const int colon = line.indexOf(QLatin1Char(':'));
        if (colon > 0)
            fields.insert(line.left(colon), line.mid(colon + 1).trimmed());
    }
    return fields;
}

QByteArray readFile(const QString &path)
{
    QFile file(path);
    // An unreadable file and an empty one both give an empty array, so callers need to check the
    // size or content of what they get.
    if (!file.open(QIODevice::ReadOnly))
        return QByteArray();
    return file.readAll();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    // WriteOnly truncates, so a longer file left by an earlier row does not show through. The file
    // is closed when the function returns, before the tool is started on it.
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

quint16 wordAt(const QByteArray &bytes, qint64 offset)
{
    // There is no bounds check; the offset plus two must lie within bytes.
    return qFromLittleEndian<quint16>(bytes.constData() + offset);
}

void putWord(QByteArray &bytes, qint64 offset, quint16 word)
{
    // data() detaches a shared array, so patching a copy leaves the array it was copied from
    // unchanged. judgedFiles_data() depends on this.
    qToLittleEndian<quint16>(word, bytes.data() + offset);
}

// Mirrors the wording of printInfo(), which drops the part about the last frame when there are no
// frames. The two have to change together.
QString frameText(qint64 frames, qint64 last)
{
    return frames == 0 ? QStringLiteral("0")
                       : QStringLiteral("%1, the last carrying %2 bytes").arg(frames).arg(last);
}

} // namespace

// Qt Test runs the private slots, and calls each test once per row of its _data twin. Rows share
// the scratch directory, so a test that checks for a missing file must use a fresh name or remove
// the old file first.
class TestMkPackage : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void buildInfoRoundTrip_data();
    void buildInfoRoundTrip();
    void shippedPackages_data();
    void shippedPackages();
    void judgedFiles_data();
    void judgedFiles();
    void refusedBuilds_data();
    void refusedBuilds();
    void usageErrors_data();
    void usageErrors();
    void payloadFromFile_data();
    void payloadFromFile();
    void deterministicForSeed_data();
    void deterministicForSeed();
    void payloadIncompressible_data();
    void payloadIncompressible();

private:
    Run mkpackage(const QStringList &args);
    QString scratch(const QString &name) const { return m_dir.filePath(name); }

    // The directory and its content are deleted together with the test object.
    QTemporaryDir m_dir;
};

Run TestMkPackage::mkpackage(const QStringList &args)
{
    QProcess process;
    process.start(QStringLiteral(MKPACKAGE_EXECUTABLE), args);
    Run run;
    // waitForFinished() also returns false when the program could not be started. In each failing
    // case the default Run goes back, with empty output.
    if (!process.waitForFinished(kProcessTimeoutMs) || process.exitStatus() != QProcess::NormalExit)
        return run;
    run.exitCode = process.exitCode();
    run.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    run.err = QString::fromLocal8Bit(process.readAllStandardError());
    return run;
}

void TestMkPackage::initTestCase()
{
    // A failure here stops the whole run, since almost every test needs somewhere to write.
    QVERIFY(m_dir.isValid());
}

void TestMkPackage::buildInfoRoundTrip_data()
{
    // The column types must match the types in QFETCH exactly; this is why the 64-bit values in
    // the rows are wrapped in qint64().
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("marker");
    QTest::addColumn<int>("payloadBytes");
    QTest::addColumn<qint64>("markerOffset");
    QTest::addColumn<qint64>("frames");
    QTest::addColumn<qint64>("lastFrameBytes");

    // Count 57 puts the marker at 4 + 114 = 118. Of the 805 frames 804 are full and carry 913344
    // bytes, which leaves 576.
    QTest::newRow("application shape")
        << 57 << 0xFEED << 913920 << qint64(118) << qint64(805) << qint64(576);
    QTest::newRow("language shape")
        << 7 << 0xBEEF << 440320 << qint64(18) << qint64(388) << qint64(688);
    QTest::newRow("one word, partial last frame")
        << 1 << 0xFEED << 2500 << qint64(6) << qint64(3) << qint64(228);
    // Offset 126 is the last place where the marker still fits in the 128-byte header, and 1136
    // bytes fill one frame exactly.
    QTest::newRow("marker in the last header word, one full frame")
        << 61 << 0xBEEF << 1136 << qint64(126) << qint64(1) << qint64(1136);
    // One count more moves the marker to 128, over the first two payload bytes; the single byte
    // above 1136 needs a second frame.
    QTest::newRow("marker first in the payload, one byte over a frame")
        << 62 << 0xFEED << 1137 << qint64(128) << qint64(2) << qint64(1);
    QTest::newRow("empty payload") << 3 << 0xBEEF << 0 << qint64(10) << qint64(0) << qint64(0);
    // The marker lands at 4 + 131070 = 131074, and the file is 131200 bytes long, so it still
    // fits. 115 full frames carry 130640 bytes and leave 432.
    QTest::newRow("largest count")
        << 65535 << 0xFEED << 131072 << qint64(131074) << qint64(116) << qint64(432);
}

void TestMkPackage::buildInfoRoundTrip()
{
    QFETCH(int, count);
    QFETCH(int, marker);
    QFETCH(int, payloadBytes);
    QFETCH(qint64, markerOffset);
    QFETCH(qint64, frames);
    QFETCH(qint64, lastFrameBytes);
    // Each row gets its own seed, and the file name below carries the count, so rows do not
    // overwrite one another.
    const quint64 seed = 0x5EED0000u + quint64(count);
    const QString path = scratch(QStringLiteral("roundtrip-%1.bin").arg(count));

    const Run build =
        mkpackage({QStringLiteral("build"), QStringLiteral("--count"), QString::number(count),
                   QStringLiteral("--marker"), QStringLiteral("0x%1").arg(marker, 0, 16),
                   QStringLiteral("--payload-size"), QString::number(payloadBytes),
                   QStringLiteral("--seed"), QString::number(seed), QStringLiteral("-o"), path});
    QCOMPARE(build.exitCode, 0);

    // The raw layout, read without the tool's own parser.
    const QByteArray bytes = readFile(path);
    // The header size, signature and offsets are spelled out here instead of taken from
    // PackageFile, so a wrong constant there cannot hide itself.
    QCOMPARE(bytes.size(), 128 + payloadBytes);
    QCOMPARE(bytes.left(4), QByteArray::fromHex("CAABBAAC"));
    QCOMPARE(int(wordAt(bytes, 4)), count);
    QCOMPARE(int(wordAt(bytes, markerOffset)), marker);
    QByteArray expectedPayload = PackageBuilder::generatePayload(seed, payloadBytes);
    // From count 62 on, the marker replaces two payload bytes. The expected payload gets the same
    // patch: for count 62 at its offset 0, for 65535 at 130946.
    if (markerOffset >= 128)
        putWord(expectedPayload, markerOffset - 128, quint16(marker));
    QCOMPARE(bytes.mid(128), expectedPayload);

    // The same file now goes through the library's parser, and after that through the info
    // command, against the same expected numbers.
    const PackageFile package(bytes);
    QVERIFY2(package.isValid(), qPrintable(package.reason()));
    QCOMPARE(int(package.count()), count);
    QCOMPARE(int(package.marker()), marker);
    QCOMPARE(package.markerOffset(), markerOffset);
    QCOMPARE(package.payloadSize(), qint64(payloadBytes));
    QCOMPARE(package.dataFrames(), frames);
    QCOMPARE(package.lastFrameBytes(), lastFrameBytes);

    const Run info = mkpackage({QStringLiteral("info"), path});
    QCOMPARE(info.exitCode, 0);
    const QMap<QString, QString> fields = infoFields(info.out);
    QCOMPARE(fields.value(QStringLiteral("size")),
             QStringLiteral("%1 bytes").arg(128 + payloadBytes));
    QCOMPARE(fields.value(QStringLiteral("signature")), QStringLiteral("ok (CA AB BA AC)"));
    QCOMPARE(fields.value(QStringLiteral("count")), QString::number(count));
    // Upper-casing is applied to the digits alone, to match hexWord(), which keeps the x small.
    QCOMPARE(fields.value(QStringLiteral("marker")), QStringLiteral("0x%1 at offset %2")
                                                         .arg(QString::number(marker, 16).toUpper())
                                                         .arg(markerOffset));
    QCOMPARE(fields.value(QStringLiteral("payload")), QStringLiteral("%1 bytes").arg(payloadBytes));
    QCOMPARE(fields.value(QStringLiteral("data frames")), frameText(frames, lastFrameBytes));
    QCOMPARE(fields.value(QStringLiteral("valid")), QStringLiteral("yes"));
}

void TestMkPackage::shippedPackages_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<int>("count");
    QTest::addColumn<QString>("marker");
    QTest::addColumn<qint64>("payloadBytes");
    QTest::addColumn<QString>("frames");
    QTest::addColumn<quint64>("seed");

    // The sizes are payload plus 128: 913920 + 128 = 914048. The seeds 1 and 2 must stay the ones
    // the shipped files were made with, or the rebuild at the end of the test differs.
    QTest::newRow("application") << QStringLiteral("app_aes.bin") << qint64(914048) << 57
                                 << QStringLiteral("0xFEED at offset 118") << qint64(913920)
                                 << QStringLiteral("805, the last carrying 576 bytes")
                                 << quint64(1);
    QTest::newRow("language") << QStringLiteral("lang_aes.bin") << qint64(440448) << 7
                              << QStringLiteral("0xBEEF at offset 18") << qint64(440320)
                              << QStringLiteral("388, the last carrying 688 bytes") << quint64(2);
}

void TestMkPackage::shippedPackages()
{
    QFETCH(QString, file);
    QFETCH(qint64, size);
    QFETCH(int, count);
    QFETCH(QString, marker);
    QFETCH(qint64, payloadBytes);
    QFETCH(QString, frames);
    QFETCH(quint64, seed);
    // The macro has to be a string literal, as it is joined with "/" at compile time.
    const QString path = QStringLiteral(MKPACKAGE_SHIPPED_DIR "/") + file;

    const Run info = mkpackage({QStringLiteral("info"), path});
    QCOMPARE(info.exitCode, 0);
    const QMap<QString, QString> fields = infoFields(info.out);
    QCOMPARE(fields.value(QStringLiteral("size")), QStringLiteral("%1 bytes").arg(size));
    QCOMPARE(fields.value(QStringLiteral("signature")), QStringLiteral("ok (CA AB BA AC)"));
    QCOMPARE(fields.value(QStringLiteral("count")), QString::number(count));
    QCOMPARE(fields.value(QStringLiteral("marker")), marker);
    QCOMPARE(fields.value(QStringLiteral("payload")), QStringLiteral("%1 bytes").arg(payloadBytes));
    QCOMPARE(fields.value(QStringLiteral("data frames")), frames);
    QCOMPARE(fields.value(QStringLiteral("valid")), QStringLiteral("yes"));

    // The README's commands reproduce the shipped files byte for byte.
    const QByteArray shipped = readFile(path);
    PackageBuilder builder;
    builder.setCount(quint16(count));
    // The row holds the marker as display text, so the number is taken from the shipped file,
    // whose marker has already been compared with that text.
    builder.setMarker(PackageFile(shipped).marker());
    builder.setSeed(seed);
    builder.setPayload(PackageBuilder::generatePayload(seed, payloadBytes));
    // Any change to the generator, the header salt or the write order fails here, even if the
    // packages it makes are still valid.
    QVERIFY(builder.build() == shipped);
}

void TestMkPackage::judgedFiles_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("reason");

    // The base file is 2628 bytes long, with count 7 and therefore its marker at offset 18. Each
    // patched row starts from a new copy of it, so the named bytes are the only difference.
    PackageBuilder builder;
    builder.setCount(7);
    builder.setMarker(0xBEEF);
    builder.setSeed(3);
    builder.setPayload(PackageBuilder::generatePayload(3, 2500));
    const QByteArray good = builder.build();
    using P = PackageFile::Problem;

    QByteArray bytes = good;
    bytes[3] = char(0xAD);
    QTest::newRow("fourth signature byte 0xAD")
        << bytes << int(P::BadSignature)
        << QStringLiteral("bad signature: CA AB BA AD, expected CA AB BA AC");
    bytes = good;
    bytes[0] = 0;
    QTest::newRow("first signature byte zero")
        << bytes << int(P::BadSignature) << QStringLiteral("bad signature: 00 AB BA AC");
    bytes = good;
    putWord(bytes, 18, 0x1234);
    QTest::newRow("marker 0x1234")
        << bytes << int(P::BadMarker)
        << QStringLiteral("bad marker: 0x1234 at offset 18, expected 0xFEED or 0xBEEF");
    bytes = good;
    // The bytes BE EF read back low byte first give 0xEFBE, which is not a known marker.
    qToBigEndian<quint16>(0xBEEF, bytes.data() + 18);
    QTest::newRow("marker stored big-endian")
        << bytes << int(P::BadMarker) << QStringLiteral("bad marker: 0xEFBE at offset 18");
    bytes = good;
    putWord(bytes, 16, 0xBEEF);
    // The real marker place is cleared as well; otherwise the marker from the base file would
    // still be there and the file would pass.
    putWord(bytes, 18, 0x0000);
    QTest::newRow("marker one word early")
        << bytes << int(P::BadMarker) << QStringLiteral("bad marker: 0x0000 at offset 18");
    bytes = good;
    // With count 0 the marker offset is 4, the place of the count, so the marker read is 0.
    putWord(bytes, 4, 0);
    QTest::newRow("count 0 reads the count as marker")
        << bytes << int(P::BadMarker) << QStringLiteral("bad marker: 0x0000 at offset 4");
    bytes = good;
    putWord(bytes, 4, 2000);
    QTest::newRow("count points past the end")
        << bytes << int(P::MarkerBeyondEnd)
        << QStringLiteral("count 2000 puts the marker at offset 4004, beyond the end of the file "
                          "(2628 bytes)");
    // 19 bytes hold just the first half of the marker at 18 and 19, so hasMarker() must say no
    // instead of reading past the end.
    QTest::newRow("marker cut in half") << good.left(19) << int(P::MarkerBeyondEnd)
                                        << QStringLiteral("marker at offset 18, beyond the end");
    QTest::newRow("three bytes") << good.left(3) << int(P::TooShortForSignature)
                                 << QStringLiteral("too short: 3 bytes, the signature needs 4");
    QTest::newRow("empty file") << QByteArray() << int(P::TooShortForSignature)
                                << QStringLiteral("too short: 0 bytes");
    // Five bytes contain the signature and half of the count, which gets past the signature check
    // and stops at the next one.
    QTest::newRow("five bytes") << good.left(5) << int(P::TooShortForCount)
                                << QStringLiteral("too short: 5 bytes, the count needs 6");
    // Signature, count and marker are all intact here, so the header length, checked last, is the
    // sole fault.
    QTest::newRow("header cut at 127 bytes")
        << good.left(127) << int(P::TooShortForHeader)
        << QStringLiteral("too short: 127 bytes, the header needs 128");

    // 128 bytes with no payload at all is the smallest valid file.
    QTest::newRow("exactly the header") << good.left(128) << int(P::None) << QString();
    bytes = good;
    putWord(bytes, 18, 0xFEED);
    QTest::newRow("application marker in the language shape") << bytes << int(P::None) << QString();
    bytes = good;
    // Count 100 moves the marker to 204, which is 76 bytes into the payload. The loader's rule
    // sets no upper bound at the header, so this is valid.
    putWord(bytes, 4, 100);
    putWord(bytes, 204, 0xBEEF);
    QTest::newRow("marker inside the payload") << bytes << int(P::None) << QString();
}

// Puts each file before the class and the tool, and expects the same verdict from both.
void TestMkPackage::judgedFiles()
{
    QFETCH(QByteArray, bytes);
    QFETCH(int, problem);
    QFETCH(QString, reason);

    const PackageFile package(bytes);
    QCOMPARE(int(package.problem()), problem);
    QCOMPARE(package.isValid(), problem == int(PackageFile::Problem::None));
    // Rows may give just a telling part of the message, so the text is searched, not compared
    // whole.
    QVERIFY2(package.reason().contains(reason), qPrintable(package.reason()));

    const QString path = scratch(QStringLiteral("judged.bin"));
    QVERIFY(writeFile(path, bytes));
    const Run info = mkpackage({QStringLiteral("info"), path});
    QCOMPARE(info.exitCode, package.isValid() ? 0 : 1);
    const QString valid = infoFields(info.out).value(QStringLiteral("valid"));
    if (package.isValid()) {
        QCOMPARE(valid, QStringLiteral("yes"));
    } else {
        // The tool must give the reason twice: in the "valid" line on stdout and again on stderr.
        QVERIFY2(valid.startsWith(QLatin1String("no, ")) && valid.contains(reason),
                 qPrintable(valid));
        QVERIFY2(info.err.contains(reason), qPrintable(info.err));
    }
}

void TestMkPackage::refusedBuilds_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("problem");
    QTest::addColumn<QString>("reason");
    using P = PackageFile::Problem;

    QTest::newRow("unknown marker")
        << QStringList{"--count", "7", "--marker", "0x1234", "--payload-size", "100"}
        << int(P::BadMarker) << QStringLiteral("bad marker: 0x1234");
    // The refusal speaks of count 0, but the file written with --force is judged as having a bad
    // marker, since the word at offset 4 is 0. Message and problem therefore differ in this row.
    QTest::newRow("count 0") << QStringList{"--count",        "0",  "--marker", "0xFEED",
                                            "--payload-size", "100"}
                             << int(P::BadMarker) << QStringLiteral("count 0");
    // The marker would need offsets 204 and 205, but the file has 128 + 10 = 138 bytes.
    QTest::newRow("marker beyond the file")
        << QStringList{"--count", "100", "--marker", "0xFEED", "--payload-size", "10"}
        << int(P::MarkerBeyondEnd) << QStringLiteral("offset 204, beyond the end");
    QTest::newRow("bad signature")
        << QStringList{"--count",        "7",   "--marker",    "0xBEEF",
                       "--payload-size", "100", "--signature", "CAABBAAD"}
        << int(P::BadSignature) << QStringLiteral("bad signature");
}

void TestMkPackage::refusedBuilds()
{
    QFETCH(QStringList, args);
    QFETCH(int, problem);
    QFETCH(QString, reason);
    // A name per row matters: the forced build leaves a file behind, and with a shared name the
    // next row's check that nothing was written would fail.
    const QString path = scratch(QStringLiteral("refused-%1.bin").arg(QTest::currentDataTag()));
    args.prepend(QStringLiteral("build"));
    args << QStringLiteral("-o") << path;

    const Run refused = mkpackage(args);
    QCOMPARE(refused.exitCode, 2);
    QVERIFY2(refused.err.contains(reason), qPrintable(refused.err));
    // The refusal has to come before the output file is opened, so no trace of it may be left.
    QVERIFY(!QFile::exists(path));

    // The same arguments with --force added must now succeed, which shows that the refusal was the
    // one obstacle.
    const Run forced = mkpackage(args << QStringLiteral("--force"));
    QCOMPARE(forced.exitCode, 0);
    // The forced file must carry exactly the fault the row names, and info must then reject it.
    QCOMPARE(int(PackageFile(readFile(path)).problem()), problem);
    QCOMPARE(mkpackage({QStringLiteral("info"), path}).exitCode, 1);
}

void TestMkPackage::usageErrors_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");

    // A complete set of options apart from the payload, so that a row which adds to it fails for
    // the reason in its name and not for a missing option.
    const QStringList fields{"--count", "7", "--marker", "0xBEEF", "-o", scratch("usage.bin")};
    QTest::newRow("no command") << QStringList{} << 2;
    QTest::newRow("unknown command") << QStringList{"make"} << 2;
    QTest::newRow("unknown option") << QStringList{"build", "--colour", "red"} << 2;
    QTest::newRow("no payload option") << (QStringList{"build"} + fields) << 2;
    QTest::newRow("both payload options")
        << (QStringList{"build", "--payload-size", "10", "--payload", "x.bin"} + fields) << 2;
    QTest::newRow("no output") << QStringList{"build",  "--count",        "7", "--marker",
                                              "0xBEEF", "--payload-size", "10"}
                               << 2;
    // 65536 is the first number that no longer fits the 16-bit count.
    QTest::newRow("count above 16 bits")
        << QStringList{"build",          "--count", "65536", "--marker",          "0xBEEF",
                       "--payload-size", "10",      "-o",    scratch("usage.bin")}
        << 2;
    // The value reaches parseNumber() as the text -1 and is refused for its sign.
    QTest::newRow("negative payload size")
        << QStringList{"build",  "--count",           "7",  "--marker",
                       "0xBEEF", "--payload-size=-1", "-o", scratch("usage.bin")}
        << 2;
    // Hexadecimal needs the 0x prefix, so FEED is not taken as a number.
    QTest::newRow("marker not a number")
        << QStringList{"build",          "--count", "7",  "--marker",          "FEED",
                       "--payload-size", "10",      "-o", scratch("usage.bin")}
        << 2;
    QTest::newRow("signature of three bytes")
        << (QStringList{"build", "--payload-size", "10", "--signature", "CAABBA"} + fields) << 2;
    // The options are in order here; the failure comes from opening the payload file, which has
    // the same exit status 2 as a usage error.
    QTest::newRow("missing payload file")
        << (QStringList{"build", "--payload", scratch("absent.bin")} + fields) << 2;
    QTest::newRow("info of two files") << QStringList{"info", "a.bin", "b.bin"} << 2;
    QTest::newRow("info with a build option") << QStringList{"info", "--force", "a.bin"} << 2;
    // This is the one row with status 1: the command is well formed, but info cannot read the
    // file.
    QTest::newRow("info of a missing file") << QStringList{"info", scratch("absent.bin")} << 1;
}

void TestMkPackage::usageErrors()
{
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);

    // Rows share this output name, so a leftover is removed first; otherwise the last check could
    // be about an earlier run.
    QFile::remove(scratch(QStringLiteral("usage.bin")));
    const Run run = mkpackage(args);
    QCOMPARE(run.exitCode, exitCode);
    // Usage errors and file errors both start with the program name, so this holds for every row.
    QVERIFY2(run.err.startsWith(QLatin1String("mkpackage: ")), qPrintable(run.err));
    QVERIFY(!QFile::exists(scratch(QStringLiteral("usage.bin"))));
}

void TestMkPackage::payloadFromFile_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<bool>("markerInPayload");

    QTest::newRow("marker in the header") << 7 << false;
    // Count 63 puts the marker at 130, two bytes into the payload.
    QTest::newRow("marker in the payload") << 63 << true;
}

void TestMkPackage::payloadFromFile()
{
    QFETCH(int, count);
    QFETCH(bool, markerInPayload);
    QByteArray payload;
    // The pattern repeats every 251 bytes, which shares no factor with the 128-byte header, so a
    // payload shifted by the header size would not match.
    for (int i = 0; i < 3000; ++i)
        payload.append(char(i % 251));
    const QString payloadPath = scratch(QStringLiteral("payload.raw"));
    const QString fromFile = scratch(QStringLiteral("from-file.bin"));
    const QString generated = scratch(QStringLiteral("generated.bin"));
    QVERIFY(writeFile(payloadPath, payload));
    const QStringList fields{"--count", QString::number(count), "--marker", "0xBEEF", "--seed",
                             "9"};

    const Run build =
        mkpackage(QStringList{"build", "--payload", payloadPath, "-o", fromFile} + fields);
    QCOMPARE(build.exitCode, 0);
    // The note on stderr must appear exactly when the marker lands in the payload.
    QCOMPARE(build.err.contains(QLatin1String("replaces two bytes")), markerInPayload);
    // Ten payload bytes are enough even for count 63: the file is 138 bytes long and the marker
    // ends at 132.
    QCOMPARE(
        mkpackage(QStringList{"build", "--payload-size", "10", "-o", generated} + fields).exitCode,
        0);

    const QByteArray bytes = readFile(fromFile);
    QByteArray expected = payload;
    // For count 63 this is 4 + 126 - 128 = 2, counted from the start of the payload.
    if (markerInPayload)
        putWord(expected, 4 + 2 * count - 128, 0xBEEF);
    QCOMPARE(bytes.mid(128), expected);
    // The header depends on the fields and the seed only, not on where the payload came from.
    QCOMPARE(bytes.left(128), readFile(generated).left(128));
}

void TestMkPackage::deterministicForSeed_data()
{
    QTest::addColumn<quint64>("seedA");
    QTest::addColumn<quint64>("seedB");
    QTest::addColumn<bool>("same");

    QTest::newRow("same seed") << quint64(42) << quint64(42) << true;
    QTest::newRow("seed 0 twice") << quint64(0) << quint64(0) << true;
    QTest::newRow("neighbouring seeds") << quint64(42) << quint64(43) << false;
    // The seeds differ in bit 63 alone, so a seed cut short anywhere on its way through the
    // command line would make the two files equal.
    QTest::newRow("seeds apart in the top bit")
        << quint64(7) << (quint64(7) | (quint64(1) << 63)) << false;
}

void TestMkPackage::deterministicForSeed()
{
    QFETCH(quint64, seedA);
    QFETCH(quint64, seedB);
    QFETCH(bool, same);
    constexpr qint64 kBytes = 5000;

    const QByteArray payloadA = PackageBuilder::generatePayload(seedA, kBytes);
    const QByteArray payloadB = PackageBuilder::generatePayload(seedB, kBytes);
    QCOMPARE(payloadA == payloadB, same);

    // Through the tool: whole files, header filler included.
    const auto build = [this](quint64 seed, const QString &name) {
        const QString path = scratch(name);
        const Run run =
            mkpackage({"build", "--count", "57", "--marker", "0xFEED", "--payload-size",
                       QString::number(kBytes), "--seed", QString::number(seed), "-o", path});
        // A failed run gives an empty array. The size checks below catch that, so two failures
        // cannot pass as two equal files.
        return run.exitCode == 0 ? readFile(path) : QByteArray();
    };
    const QByteArray fileA = build(seedA, QStringLiteral("seed-a.bin"));
    const QByteArray fileB = build(seedB, QStringLiteral("seed-b.bin"));
    QCOMPARE(fileA.size(), int(128 + kBytes));
    QCOMPARE(fileB.size(), int(128 + kBytes));
    QCOMPARE(fileA.mid(128), payloadA);
    // Bytes 6 to 117 lie between the count and the marker at 118 and are pure filler, so they show
    // that the seed reaches the header and not just the payload.
    QCOMPARE(fileA.mid(6, 112) == fileB.mid(6, 112), same);
    QCOMPARE(fileA == fileB, same);
}

void TestMkPackage::payloadIncompressible_data()
{
    QTest::addColumn<quint64>("seed");
    QTest::addColumn<qint64>("bytes");

    // Covers the extreme seeds, 0 and all ones, as well as the size and seed of the shipped
    // application package.
    QTest::newRow("seed 0, 64 KiB") << quint64(0) << qint64(65536);
    QTest::newRow("application seed and size") << quint64(1) << qint64(913920);
    QTest::newRow("all-ones seed, 4 KiB") << ~quint64(0) << qint64(4096);
}

void TestMkPackage::payloadIncompressible()
{
    QFETCH(quint64, seed);
    QFETCH(qint64, bytes);

    const QByteArray payload = PackageBuilder::generatePayload(seed, bytes);
    QCOMPARE(payload.size(), int(bytes));
    // qCompress puts a 4-byte length in front of the zlib stream.
    const qint64 compressed = qCompress(payload, 9).size() - 4;
    // Integer form of "at least 99 percent of the size is left": for 4096 bytes the zlib stream
    // must be 4056 bytes or longer.
    QVERIFY2(compressed * 100 >= bytes * 99,
             qPrintable(QStringLiteral("%1 bytes compress to %2").arg(bytes).arg(compressed)));
}

// Supplies a main() with a QCoreApplication, so the test runs without a display. The .moc include
// after it is needed because a Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestMkPackage)
#include "tst_mkpackage.moc"
