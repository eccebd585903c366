/*
 * Checks which update files are accepted as packages, how they are split into a 128-byte header
 * and a payload, and how the configuration decides which of them a set loads. The fixtures build
 * package files in memory and write them to disk; single bytes are then spoiled to provoke
 * refusals. Some tests call PackageSet::loadPackage() directly, others build a whole PackageSet
 * from a Config and two paths and ask it for packages and digests by number, 0 for the application
 * and 1 for the language.
 */
#include "config/config.h"
#include "update/packageset.h"

#include "fixtures.h"

#include <QtEndian>
#include <QtTest>

namespace {

// Takes the array by value, so the caller's package stays whole while the copy is spoiled. The
// offset must lie inside the array.
QByteArray withByte(QByteArray bytes, int offset, char value)
{
    bytes[offset] = value;
    return bytes;
}

} // namespace

class TestPackageSet : public QObject
{
    Q_OBJECT

private slots:
    void loadPackage_data();
    void loadPackage();
    void sequenceNumberRange_data();
    void sequenceNumberRange();
    void failedLoadKeepsTarget();
    void missingFileIsRejected();
    void configurationChoosesPackages_data();
    void configurationChoosesPackages();
    void packageLookup_data();
    void packageLookup();
    void copiesShareTheArrays();
    void digests_data();
    void digests();

private:
    // Qt Test runs all rows on one object, so this folder of files is shared: a row that writes
    // p.bin again counts on the new bytes replacing the old.
    fixtures::Files m_files;
};

void TestPackageSet::loadPackage_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<QString>("reason"); // what the refusal says

    using fixtures::package;
    const QString none;
    const QString signature = QStringLiteral("does not start with the signature");
    // The arguments are payload size, count and marker. The count decides where the marker lies,
    // at byte 4 + 2 * count: 7 gives byte 18, 57 gives byte 118, and 70 gives byte 144, which is
    // already outside the 128-byte header.
    QTest::newRow("language layout") << package(1000, 7, 0xBEEF) << true << 1000 << none;
    QTest::newRow("application layout") << package(1000, 57, 0xFEED) << true << 1000 << none;
    QTest::newRow("either marker for either file") << package(10, 7, 0xFEED) << true << 10 << none;
    QTest::newRow("exactly the header") << package(0) << true << 0 << none;
    QTest::newRow("fourth signature byte 0xAD")
        << withByte(package(10), 3, '\xAD') << false << 0 << signature;
    QTest::newRow("first signature byte wrong")
        << withByte(package(10), 0, '\x00') << false << 0 << signature;
    QTest::newRow("marker 0x1234")
        << package(10, 7, 0x1234) << false << 0 << "marker 0x1234 at byte 18 is neither";
    // With count 0 the marker position is 4 + 0, which is the count field itself, so the zero
    // stored there is what gets compared with the markers.
    QTest::newRow("count 0 reads the count as marker")
        << package(10, 0, 0xBEEF) << false << 0 << "marker 0x0000 at byte 4";
    // Byte 144 lies in the payload here, as the file has 228 bytes. The limit is the end of the
    // file and not the end of the header; the same count with a 10-byte payload gives 138 bytes
    // and is refused.
    QTest::newRow("marker beyond the header") << package(100, 70, 0xFEED) << true << 100 << none;
    // The largest 16-bit count puts the marker at 4 + 2 * 65535 = 131074, just inside this file of
    // 131200 bytes.
    QTest::newRow("largest count, marker inside")
        << package(131072, 0xFFFF, 0xBEEF) << true << 131072 << none;
    // Outside the format: rejected without reading past the end of the file.
    QTest::newRow("marker past the end") << package(10, 70, 0xFEED) << false << 0
                                         << "count 70 puts the marker at byte 144, past the end";
    QTest::newRow("largest count, file too short")
        << package(1000, 0xFFFF, 0xBEEF) << false << 0 << "past the end of the 1128-byte file";
    QTest::newRow("one byte short of a header")
        << package(0).left(127) << false << 0 << "127 bytes, shorter than the 128-byte header";
    QTest::newRow("signature only") << package(0).left(4) << false << 0 << "4 bytes, shorter";
    QTest::newRow("three bytes") << package(0).left(3) << false << 0 << "3 bytes, shorter";
    QTest::newRow("empty file") << QByteArray() << false << 0 << "0 bytes, shorter";
}

void TestPackageSet::loadPackage()
{
    QFETCH(QByteArray, file);
    QFETCH(bool, accepted);
    QFETCH(int, payloadSize);
    QFETCH(QString, reason);

    UpdatePackage target;
    // Starts with text in it, so the accepted rows prove that a successful load clears the reason.
    QString why = QStringLiteral("untouched");
    QCOMPARE(PackageSet::loadPackage(target, m_files.write(QStringLiteral("p.bin"), file), &why),
             accepted);
    QCOMPARE(target.payloadSize, payloadSize);
    if (accepted) {
        QCOMPARE(target.header, file.left(128));
        QCOMPARE(target.payload, file.mid(128));
        QCOMPARE(why, QString());
    } else {
        // A refused file must leave nothing behind in a fresh target, neither the header nor part
        // of the payload.
        QVERIFY(target.header.isEmpty());
        QVERIFY(target.payload.isEmpty());
        QVERIFY2(why.contains(reason), qPrintable(why));
    }
}

void TestPackageSet::sequenceNumberRange_data()
{
    // Sequence 1 is the start frame, so 65534 data frames of 1136 bytes fit in 16 bits.
    QTest::addColumn<int>("payloadSize");
    QTest::addColumn<bool>("accepted");
    // The data frames take sequences 2 to 65535, which makes 65534 frames or 74446624 bytes. One
    // byte more needs a frame with sequence 65536, which is 0 in 16 bits.
    QTest::newRow("last frame fits") << 65534 * 1136 << true;
    QTest::newRow("one byte would wrap the sequence") << 65534 * 1136 + 1 << false;
}

void TestPackageSet::sequenceNumberRange()
{
    QFETCH(int, payloadSize);
    QFETCH(bool, accepted);
    UpdatePackage target;
    const QString path = m_files.write("huge.bin", fixtures::package(payloadSize));
    QCOMPARE(PackageSet::loadPackage(target, path), accepted);
    // The file takes about 74 MB, so it is removed at once and not kept until the fixture goes.
    QFile::remove(path);
}

// The target is filled beforehand and the file is long enough and properly signed, so the refusal
// comes only at the marker. Even then the earlier size and payload must survive, which means the
// target may be written only after the last check.
void TestPackageSet::failedLoadKeepsTarget()
{
    UpdatePackage target;
    target.payloadSize = 5;
    target.payload = "12345";
    QVERIFY(!PackageSet::loadPackage(target,
                                     m_files.write("bad.bin", fixtures::package(10, 7, 0x1234))));
    QCOMPARE(target.payloadSize, 5);
    QCOMPARE(target.payload, QByteArray("12345"));
}

void TestPackageSet::missingFileIsRejected()
{
    UpdatePackage target;
    QVERIFY(!PackageSet::loadPackage(target, m_files.path("absent.bin")));
    // The leading colon makes this a Qt resource path, so a missing resource is refused just like
    // a missing file on disk.
    QVERIFY(!PackageSet::loadPackage(target, QStringLiteral(":/no/such/resource.bin")));
}

void TestPackageSet::configurationChoosesPackages_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QString>("appFile");
    QTest::addColumn<QString>("langFile");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<int>("appSize");
    QTest::addColumn<int>("langSize");

    // No file called absent is ever written, so any attempt to read one would make the set
    // invalid. With nothing asked for, nothing can fail, and the empty set is valid.
    QTest::newRow("neither: nothing read") << QByteArray("") << "absent"
                                           << "absent" << true << 0 << 0;
    QTest::newRow("both good") << QByteArray("updateapp=true\r\nupdatelang=true") << "app"
                               << "lang" << true << 3000 << 700;
    // One refused package makes the whole set invalid, but it does not stop the other from
    // loading, whichever of the two it is.
    QTest::newRow("bad application, language still loaded")
        << QByteArray("updateapp=true\r\nupdatelang=true") << "bad"
        << "lang" << false << 0 << 700;
    QTest::newRow("good application, bad language")
        << QByteArray("updateapp=true\r\nupdatelang=true") << "app"
        << "bad" << false << 3000 << 0;
    QTest::newRow("application only, language file ignored")
        << QByteArray("updateapp=true") << "app"
        << "bad" << true << 3000 << 0;
    QTest::newRow("language only") << QByteArray("updatelang=true") << "absent"
                                   << "lang" << true << 0 << 700;
    QTest::newRow("application missing") << QByteArray("updateapp=true") << "absent"
                                         << "lang" << false << 0 << 0;
}

void TestPackageSet::configurationChoosesPackages()
{
    QFETCH(QByteArray, flags);
    QFETCH(QString, appFile);
    QFETCH(QString, langFile);
    QFETCH(bool, valid);
    QFETCH(int, appSize);
    QFETCH(int, langSize);

    // The sizes differ on purpose: 3000 against 700 shows at once if a package lands under the
    // wrong number.
    m_files.write("app", fixtures::package(3000, 57, fixtures::kAppMarker));
    m_files.write("lang", fixtures::package(700, 7, fixtures::kLangMarker));
    m_files.write("bad", withByte(fixtures::package(700), 3, '\xAD'));

    const Config config(m_files.config(flags), nullptr);
    const PackageSet set(config, m_files.path(appFile), m_files.path(langFile));
    QCOMPARE(set.isValid(), valid);
    QCOMPARE(set.package(0).payloadSize, appSize);
    QCOMPARE(set.package(1).payloadSize, langSize);
}

void TestPackageSet::packageLookup_data()
{
    QTest::addColumn<int>("binType");
    QTest::addColumn<int>("payloadSize");
    QTest::newRow("application") << 0 << 3000;
    QTest::newRow("language") << 1 << 700;
    // A number outside 0 and 1 gives an empty package, so callers get size 0 and no header where
    // an unchecked index would read out of bounds.
    QTest::newRow("two is nothing") << 2 << 0;
    QTest::newRow("minus one is nothing") << -1 << 0;
}

void TestPackageSet::packageLookup()
{
    QFETCH(int, binType);
    QFETCH(int, payloadSize);
    const Config config(m_files.config("updateapp=true\r\nupdatelang=true"), nullptr);
    const PackageSet set(config, m_files.write("a", fixtures::package(3000)),
                         m_files.write("l", fixtures::package(700)));
    const UpdatePackage package = set.package(binType);
    QCOMPARE(package.payloadSize, payloadSize);
    QCOMPARE(package.payload.size(), payloadSize);
    QCOMPARE(package.header.isEmpty(), payloadSize == 0);
}

void TestPackageSet::copiesShareTheArrays()
{
    const Config config(m_files.config("updateapp=true"), nullptr);
    const PackageSet set(config, m_files.write("a", fixtures::package(3000)), QString());
    QCOMPARE(set.package(0).payload.constData(), set.package(0).payload.constData());
}

void TestPackageSet::digests_data()
{
    QTest::addColumn<QByteArray>("flags");
    QTest::addColumn<QString>("appFile");
    QTest::addColumn<QString>("langFile");
    QTest::addColumn<bool>("appDigest"); // whether the application package has one
    QTest::addColumn<bool>("langDigest");

    const QByteArray both("updateapp=true\r\nupdatelang=true");
    QTest::newRow("both loaded") << both << "app"
                                 << "lang" << true << true;
    QTest::newRow("refused application: none for it") << both << "bad"
                                                      << "lang" << false << true;
    QTest::newRow("language not asked for: none for it") << QByteArray("updateapp=true") << "app"
                                                         << "lang" << true << false;
}

void TestPackageSet::digests()
{
    QFETCH(QByteArray, flags);
    QFETCH(QString, appFile);
    QFETCH(QString, langFile);
    QFETCH(bool, appDigest);
    QFETCH(bool, langDigest);

    // The bytes are kept here as well as written, so that the expected digests can be worked out
    // apart from the set's own reading of the files.
    const QByteArray app = fixtures::package(3000, 57, fixtures::kAppMarker);
    const QByteArray lang = fixtures::package(700, 7, fixtures::kLangMarker);
    m_files.write("app", app);
    m_files.write("lang", lang);
    m_files.write("bad", withByte(lang, 3, '\xAD'));
    const Config config(m_files.config(flags), nullptr);
    const PackageSet set(config, m_files.path(appFile), m_files.path(langFile));

    // Of the whole file as it lies on disk, header included, in lowercase hex.
    const auto digestOf = [](const QByteArray &file) {
        return QString::fromLatin1(
            QCryptographicHash::hash(file, QCryptographicHash::Sha256).toHex());
    };
    // A package that was refused or not asked for must give an empty string, not the digest of
    // zero bytes, which would look like a real one.
    QCOMPARE(set.sha256(0), appDigest ? digestOf(app) : QString());
    QCOMPARE(set.sha256(1), langDigest ? digestOf(lang) : QString());
    QCOMPARE(set.sha256(2), QString());
    // The two fixtures differ in content, so equal digests would mean that one file was hashed for
    // both. With only one package loaded the other digest is empty and there is nothing to
    // compare.
    if (appDigest && langDigest)
        QVERIFY(set.sha256(0) != set.sha256(1));
}

QTEST_GUILESS_MAIN(TestPackageSet)
#include "tst_packageset.moc"
