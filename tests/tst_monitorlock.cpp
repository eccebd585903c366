/*
 * Checks that a monitor's lock has one owner at a time, and that neither things already lying in
 * the lock folder nor the text of the monitor path can lead the lock file elsewhere. An
 * environment variable points the lock code at a temporary folder, so filePathFor() and acquire()
 * work there. The tests then take, refuse and release locks within one process, or plant something
 * at the lock's path before asking for it.
 */
#include "device/monitorlock.h"

#include <QtTest>

#ifndef Q_OS_WIN
#include <sys/stat.h>
#include <unistd.h>
#endif

// The per-monitor lock's file: who holds it, and what a hostile lock folder cannot make it do.
class TestMonitorLock : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondOwnerIsRefusedAndToldWho();
    void plantedFilesAreNotUsed_data();
    void plantedFilesAreNotUsed();
    void everyPathGetsItsOwnFile_data();
    void everyPathGetsItsOwnFile();

private:
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Qt Test calls this before every test function and every data row, so each starts with an empty
// folder. The assignment also deletes the folder of the run before.
void TestMonitorLock::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    qputenv(MonitorLock::kDirectoryVariable, QFile::encodeName(m_dir->path()));
}

void TestMonitorLock::secondOwnerIsRefusedAndToldWho()
{
    MonitorLock first;
    QVERIFY2(first.acquire("/dev/hidraw3"), qPrintable(first.error()));
    QVERIFY(first.isHeld());

    MonitorLock second;
    QVERIFY(!second.acquire("/dev/hidraw3"));
    QVERIFY(second.heldElsewhere());
    // Both locks live in this process, so the refusal has to work between two objects of one
    // process too.
    QCOMPARE(second.holder().pid, qint64(QCoreApplication::applicationPid()));
    QVERIFY2(second.holder().describe().contains(QLatin1String("tst_monitorlock")),
             qPrintable(second.holder().describe()));

    // Another monitor is another lock.
    MonitorLock other;
    QVERIFY(other.acquire("/dev/hidraw4"));

    first.release();
    QVERIFY(second.acquire("/dev/hidraw3"));
    QVERIFY(!second.heldElsewhere());
}

void TestMonitorLock::plantedFilesAreNotUsed_data()
{
    QTest::addColumn<QString>("kind");
#ifndef Q_OS_WIN
    QTest::newRow("symlink to a file elsewhere") << "symlink";
    QTest::newRow("fifo") << "fifo";
#endif
    QTest::newRow("folder") << "folder";
}

void TestMonitorLock::plantedFilesAreNotUsed()
{
    QFETCH(QString, kind);
    const QByteArray path = "/dev/hidraw7";
    const QByteArray lockFile = QFile::encodeName(MonitorLock::filePathFor(path));
    const QString victim = m_dir->filePath(QStringLiteral("victim"));
#ifndef Q_OS_WIN
    // The link's target does not exist, so an open that followed the link and created the file
    // would leave a victim file behind.
    if (kind == QLatin1String("symlink"))
        QVERIFY(::symlink(QFile::encodeName(victim).constData(), lockFile.constData()) == 0);
    else if (kind == QLatin1String("fifo"))
        QVERIFY(::mkfifo(lockFile.constData(), 0666) == 0);
    else
#endif
        QVERIFY(QDir().mkdir(QFile::decodeName(lockFile)));

    MonitorLock lock;
    QVERIFY(!lock.acquire(path)); // returns at once: a FIFO is never waited on
    QVERIFY(!lock.heldElsewhere());
    QVERIFY(!lock.error().isEmpty());
    QVERIFY(!QFileInfo::exists(victim)); // the link was not followed
}

void TestMonitorLock::everyPathGetsItsOwnFile_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::newRow("hidraw node") << QByteArray("/dev/hidraw0");
    QTest::newRow("virtual monitor") << QByteArray("vmon:1");
    QTest::newRow("dots and slashes") << QByteArray("../../etc/passwd");
    // Longer than the 255 bytes that common file systems allow for one name, so the path cannot be
    // used as the file name unshortened.
    QTest::newRow("long") << QByteArray(600, 'x');
}

void TestMonitorLock::everyPathGetsItsOwnFile()
{
    QFETCH(QByteArray, path);
    MonitorLock lock;
    QVERIFY2(lock.acquire(path), qPrintable(lock.error()));
    const QFileInfo file(MonitorLock::filePathFor(path));
    // Inside the lock folder whatever the path says, and private to no one.
    QCOMPARE(file.absolutePath(), QDir(m_dir->path()).absolutePath());
    QVERIFY(file.exists());
    // Under a umask of 022 a file created as 0666 ends up as 0644, which would fail here for want
    // of WriteOther.
    QCOMPARE(file.permissions() & (QFile::ReadOther | QFile::WriteOther),
             QFile::ReadOther | QFile::WriteOther);
    QCOMPARE(QDir(m_dir->path()).entryList(QDir::Files).size(), 1);
}

QTEST_GUILESS_MAIN(TestMonitorLock)
#include "tst_monitorlock.moc"
