// The history's SQLite file on Windows, and how it tells that the process of a `running` row has
// ended: there is no /proc, so the owner is its pid and the process's creation time.
#include "history/historyentry.h"
#include "history/processidentity.h"
#include "history/updatehistory.h"

#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdio>

Q_DECLARE_METATYPE(HistoryEntry::Outcome)

namespace {

constexpr int kChildTimeoutMs = 60000; // a second process under wine on a loaded machine
// Helper mode: the program waits until its standard input closes, then ends.
constexpr const char *kWaitArgument = "--wait-for-input";

enum class Owner { ThisProcess, Ended, Running };

HistoryEntry runningEntry(const QString &serial)
{
    HistoryEntry entry;
    entry.started = QDateTime::currentDateTimeUtc();
    entry.source = QStringLiteral("command line");
    entry.updaterVersion = QStringLiteral("0.0.2");
    entry.path = QStringLiteral("vmon:1");
    entry.serial = serial;
    return entry;
}

// Changes the owner columns of row `id` behind the history's back.
bool updateOwner(const QString &path, qint64 id, const QString &assignments,
                 const QVariantList &values)
{
    const QString name = QStringLiteral("raw");
    bool done = false;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        QSqlQuery query(db);
        done = db.open() &&
               query.prepare(QStringLiteral("UPDATE updates SET %1 WHERE id = ?").arg(assignments));
        for (const QVariant &value : values)
            query.addBindValue(value);
        query.addBindValue(id);
        done = done && query.exec();
        if (!done)
            qWarning() << query.lastError().text();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return done;
}

} // namespace

class TestWindowsHistory : public QObject
{
    Q_OBJECT

private slots:
    void ownerNamesThisProcess();
    void interruptedRows_data();
    void interruptedRows();
};

void TestWindowsHistory::ownerNamesThisProcess()
{
    const ProcessIdentity self = ProcessIdentity::current();
    QVERIFY2(!self.startTime.isEmpty(), "no creation time for this process");
    QCOMPARE(self.liveness(), ProcessIdentity::Liveness::Alive);
    ProcessIdentity later = self;
    later.startTime += QLatin1Char('0'); // the same pid, given to a later process
    QCOMPARE(later.liveness(), ProcessIdentity::Liveness::Gone);
}

void TestWindowsHistory::interruptedRows_data()
{
    QTest::addColumn<int>("owner");
    QTest::addColumn<QString>("change"); // assignments to the owner columns, or empty
    QTest::addColumn<HistoryEntry::Outcome>("outcome");

    const int self = int(Owner::ThisProcess);
    QTest::newRow("this process") << self << QString() << HistoryEntry::Outcome::Running;
    QTest::newRow("process ended")
        << int(Owner::Ended) << QString() << HistoryEntry::Outcome::Interrupted;
    QTest::newRow("another process alive under the pid")
        << int(Owner::Running) << QString() << HistoryEntry::Outcome::Interrupted;
    QTest::newRow("pid reused by a later process")
        << self << QStringLiteral("owner_start = owner_start || '0'")
        << HistoryEntry::Outcome::Interrupted;
    QTest::newRow("another host (cannot be told)")
        << int(Owner::Ended) << QStringLiteral("owner_host = owner_host || '-other'")
        << HistoryEntry::Outcome::Running;
}

void TestWindowsHistory::interruptedRows()
{
    QFETCH(int, owner);
    QFETCH(QString, change);
    QFETCH(HistoryEntry::Outcome, outcome);

    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    UpdateHistory history(path);
    const qint64 id = history.save(runningEntry(QStringLiteral("A")));
    QVERIFY(id > 0);

    // A second process of this program owns the row: ended, or still running.
    QProcess child;
    if (owner != int(Owner::ThisProcess)) {
        child.start(QCoreApplication::applicationFilePath(), {QLatin1String(kWaitArgument)});
        QVERIFY(child.waitForStarted(kChildTimeoutMs));
        QVERIFY(updateOwner(path, id, QStringLiteral("owner_pid = ?"), {child.processId()}));
        if (owner == int(Owner::Ended)) {
            child.closeWriteChannel();
            QVERIFY(child.waitForFinished(kChildTimeoutMs));
        }
    }
    if (!change.isEmpty())
        QVERIFY(updateOwner(path, id, change, {}));

    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].id, id);
    QCOMPARE(entries[0].outcome, outcome);

    if (child.state() != QProcess::NotRunning) {
        child.closeWriteChannel();
        QVERIFY(child.waitForFinished(kChildTimeoutMs));
    }
}

int main(int argc, char *argv[])
{
    if (argc == 2 && qstrcmp(argv[1], kWaitArgument) == 0) {
        char byte = 0;
        while (std::fread(&byte, 1, 1, stdin) == 1) {
        }
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestWindowsHistory test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_windowshistory.moc"
