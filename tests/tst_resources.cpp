/*
 * Checks the files bundled into the program as Qt resources: that they are all there with the
 * expected sizes and storage, that the pictures decode, and that the two packages equal the source
 * files they were built from. The last test loads each package through PackageSet::loadPackage()
 * and compares the result with the bytes the resource system holds. That one depends on the
 * packages being stored uncompressed, which entries() checks.
 */
#include "update/packageset.h"

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QResource>
#include <QtTest>
#include <algorithm>

class TestResources : public QObject
{
    Q_OBJECT

private slots:
    void entries_data();
    void entries();
    void packagesMatchTheirSources_data();
    void packagesMatchTheirSources();
    void bundleHoldsExactlyTheTenFiles();
    void packagesAreUsedInPlace_data();
    void packagesAreUsedInPlace();
};

void TestResources::entries_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<qint64>("size");
    QTest::addColumn<bool>("compressed");
    QTest::addColumn<QSize>("pixels");
    QTest::addColumn<QByteArray>("imageFormat");

    // An invalid QSize marks an entry that is not decoded as a picture; for it the test stops
    // after size and compression.
    QTest::newRow("config") << ":/config.ini" << qint64(151) << false << QSize() << QByteArray();
    // This is the 128-byte header plus a payload of 913920 bytes, so a new package means a new
    // number here.
    QTest::newRow("application package")
        << ":/bin/app_aes.bin" << qint64(914048) << false << QSize() << QByteArray();
    QTest::newRow("language package")
        << ":/bin/lang_aes.bin" << qint64(440448) << false << QSize() << QByteArray();
    QTest::newRow("banner 1") << ":/res/banner-1.png" << qint64(9563) << false << QSize(632, 176)
                              << QByteArray("png");
    QTest::newRow("banner 2") << ":/res/banner-2.png" << qint64(9254) << false << QSize(632, 176)
                              << QByteArray("png");
    QTest::newRow("arrow") << ":/res/arrow-2.png" << qint64(498) << false << QSize(80, 62)
                           << QByteArray("png");
    QTest::newRow("version bar") << ":/res/verBar.bmp" << qint64(5638) << true << QSize(150, 30)
                                 << QByteArray("bmp");
    QTest::newRow("button") << ":/res/buttona.bmp" << qint64(11078) << true << QSize(100, 100)
                            << QByteArray("bmp");
    QTest::newRow("button pressed")
        << ":/res/buttonb.bmp" << qint64(11078) << true << QSize(100, 100) << QByteArray("bmp");
    QTest::newRow("icon") << ":/res/N_USB_SRC.ico" << qint64(51262) << true << QSize()
                          << QByteArray();
}

void TestResources::entries()
{
    QFETCH(QString, path);
    QFETCH(qint64, size);
    QFETCH(bool, compressed);
    QFETCH(QSize, pixels);
    QFETCH(QByteArray, imageFormat);

    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    QCOMPARE(file.size(), size);
    // For a compressed entry both sizes are those of the unpacked data, so reading it through to
    // the end also shows that it unpacks in full.
    QCOMPARE(file.readAll().size(), size);

    const QResource resource(path);
    QVERIFY(resource.isValid());
    // The packages have to be stored plain: a compressed entry would have to be unpacked into
    // memory of its own before its payload could be used.
    QCOMPARE(resource.compressionAlgorithm(),
             compressed ? QResource::ZlibCompression : QResource::NoCompression);

    if (!pixels.isValid())
        return;
    // QImageReader and QImage need no QGuiApplication, so the test can run under
    // QTEST_GUILESS_MAIN without a display.
    QImageReader reader(path);
    QCOMPARE(reader.format(), imageFormat);
    const QImage image = reader.read();
    QVERIFY2(!image.isNull(), qPrintable(reader.errorString()));
    QCOMPARE(image.size(), pixels);
}

void TestResources::packagesMatchTheirSources_data()
{
    QTest::addColumn<QString>("resourcePath");
    QTest::addColumn<QString>("sourcePath");
    QTest::newRow("application") << ":/bin/app_aes.bin" << UPDATER_APP_PACKAGE;
    QTest::newRow("language") << ":/bin/lang_aes.bin" << UPDATER_LANG_PACKAGE;
}

void TestResources::packagesMatchTheirSources()
{
    QFETCH(QString, resourcePath);
    QFETCH(QString, sourcePath);
    QFile bundled(resourcePath);
    QFile source(sourcePath);
    QVERIFY(bundled.open(QIODevice::ReadOnly));
    QVERIFY(source.open(QIODevice::ReadOnly));
    // Kept in a variable because readAll() leaves the file at its end, and the bytes are needed
    // for two checks.
    const QByteArray bytes = bundled.readAll();
    // The four signature bytes are checked on their own, since two equal files could still both be
    // something other than a package.
    QVERIFY(bytes.startsWith(QByteArray::fromHex("CAABBAAC")));
    QVERIFY(bytes == source.readAll());
}

void TestResources::bundleHoldsExactlyTheTenFiles()
{
    // Folders are listed along with files, so a stray subfolder fails the test as well. Sorting by
    // name is case-sensitive, which puts N_USB_SRC.ico ahead of the lowercase names in the
    // expected list.
    const auto sortedChildren = [](const char *dir) {
        return QDir(QString::fromLatin1(dir))
            .entryList(QDir::AllEntries | QDir::NoDotAndDotDot, QDir::Name);
    };
    // Qt's own libraries add entries such as ":/qpdf" and ":/qgradient".
    QStringList root = sortedChildren(":/");
    // Only the root is filtered; the lists for bin and res must match in full. With config.ini
    // they make 1 + 2 + 7 = 10 files.
    root.erase(
        std::remove_if(root.begin(), root.end(),
                       [](const QString &name) { return name.startsWith(QLatin1Char('q')); }),
        root.end());
    QCOMPARE(root, QStringList({"bin", "config.ini", "res"}));
    QCOMPARE(sortedChildren(":/bin"), QStringList({"app_aes.bin", "lang_aes.bin"}));
    QCOMPARE(sortedChildren(":/res"),
             QStringList({"N_USB_SRC.ico", "arrow-2.png", "banner-1.png", "banner-2.png",
                          "buttona.bmp", "buttonb.bmp", "verBar.bmp"}));
}

void TestResources::packagesAreUsedInPlace_data()
{
    QTest::addColumn<QString>("path");
    QTest::newRow("application") << ":/bin/app_aes.bin";
    QTest::newRow("language") << ":/bin/lang_aes.bin";
}

void TestResources::packagesAreUsedInPlace()
{
    // The payload points into the bundle itself: loading costs no copy of the package.
    QFETCH(QString, path);
    UpdatePackage package;
    QVERIFY(PackageSet::loadPackage(package, path));
    const QResource resource(path);
    // For a compressed entry data() would give the packed bytes, and the comparisons below would
    // make no sense.
    const auto *stored = reinterpret_cast<const char *>(resource.data());
    QCOMPARE(package.payload.constData(), stored + 128);
    // Widened before adding, to match the type of resource.size(). For the application this is
    // 913920 + 128 = 914048, the size listed in entries_data().
    QCOMPARE(qint64(package.payloadSize) + 128, resource.size());
    QCOMPARE(package.header, QByteArray(stored, 128));
}

QTEST_GUILESS_MAIN(TestResources)
#include "tst_resources.moc"
