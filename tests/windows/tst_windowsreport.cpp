// The fleet report's numbers from the station's SQLite file, as a Windows build sums them up.
#include "history/historyentry.h"
#include "history/report/historyreport.h"
#include "history/updatehistory.h"

#include <QTemporaryDir>
#include <QtTest>

namespace {

// An ended row of `serial` at `station`, on 14 or 15 March at noon UTC.
HistoryEntry endedRow(const QString &station, const QString &serial, HistoryEntry::Outcome outcome,
                      int day, int minute)
{
    HistoryEntry entry;
    // Minutes are at most 20 and the time is noon UTC, so a row's start and its finish 30 seconds
    // later fall on the same calendar day.
    entry.started = QDateTime(QDate(2025, 3, day), QTime(12, minute), Qt::UTC);
    entry.finished = entry.started.addSecs(30);
    entry.durationMs = 30000;
    entry.source = QStringLiteral("command line");
    entry.updaterVersion = QStringLiteral("0.0.2");
    entry.path = QStringLiteral("vmon:1");
    entry.identityRead = true;
    entry.serial = serial;
    entry.model = 18;
    entry.firmwareBefore = QStringLiteral("V2.3.5");
    entry.outcome = outcome;
    // Both failed rows get the same code 4 and the same message, which is what lets the report be
    // checked for a single failure group further down.
    entry.code = outcome == HistoryEntry::Outcome::Failed ? 4 : 0;
    if (outcome == HistoryEntry::Outcome::Failed)
        entry.message = QStringLiteral("Update failed.");
    entry.station = station;
    entry.operatorId = QStringLiteral("op-1");
    return entry;
}

} // namespace

class TestWindowsReport : public QObject
{
    Q_OBJECT

private slots:
    void countsOfAKnownHistory();
};

void TestWindowsReport::countsOfAKnownHistory()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("history.sqlite"));
    using Outcome = HistoryEntry::Outcome;
    // desk-A: VM1 fails, then is retried and passes; VM2 passes, then is skipped as current.
    // desk-B: VM3 passes; VM4 fails; VM5 is still running: an unfinished attempt, and a first
    // attempt that did not pass.
    const QList<HistoryEntry> rows{
        endedRow(QStringLiteral("desk-A"), QStringLiteral("VM1"), Outcome::Failed, 14, 0),
        endedRow(QStringLiteral("desk-A"), QStringLiteral("VM1"), Outcome::Ok, 14, 5),
        endedRow(QStringLiteral("desk-A"), QStringLiteral("VM2"), Outcome::Ok, 14, 10),
        endedRow(QStringLiteral("desk-A"), QStringLiteral("VM2"), Outcome::Current, 15, 0),
        endedRow(QStringLiteral("desk-B"), QStringLiteral("VM3"), Outcome::Ok, 15, 5),
        endedRow(QStringLiteral("desk-B"), QStringLiteral("VM4"), Outcome::Failed, 15, 10),
    };
    UpdateHistory history(path);
    for (const HistoryEntry &row : rows)
        QVERIFY(history.save(row) > 0);
    HistoryEntry running =
        endedRow(QStringLiteral("desk-B"), QStringLiteral("VM5"), Outcome::Running, 15, 20);
    running.finished = QDateTime();
    running.durationMs = HistoryEntry::kNone;
    QVERIFY(history.save(running) > 0);

    HistoryReport report;
    QString error;
    QVERIFY2(HistoryReport::fromFile(path, HistoryReport::Period(), QString(), &report, &error),
             qPrintable(error));
    QCOMPARE(report.total.attempts, 7);
    QCOMPARE(report.total.units, 5);
    QCOMPARE(report.total.ok, 3);
    QCOMPARE(report.total.failed, 2);
    QCOMPARE(report.total.skipped, 1);
    QCOMPARE(report.total.unfinished, 1);
    QCOMPARE(report.total.firstAttempts, 5);
    QCOMPARE(report.total.firstPassYield(), 0.4); // VM2 and VM3 of five
    QCOMPARE(report.stations.size(), 2);
    QCOMPARE(report.stations.at(0).key, QStringLiteral("desk-A"));
    QCOMPARE(report.stations.at(0).attempts, 4);
    QCOMPARE(report.stations.at(0).units, 2);
    QCOMPARE(report.stations.at(1).attempts, 3);
    QCOMPARE(report.stations.at(1).unfinished, 1);
    QCOMPARE(report.stations.at(1).failed, 1);
    qint64 daily = 0;
    for (const HistoryReport::Day &day : qAsConst(report.days))
        daily += day.attempts;
    QCOMPARE(daily, 7);
    QCOMPARE(report.failures.size(), 1);
    QCOMPARE(report.failures.at(0).count, 2);
}

QTEST_GUILESS_MAIN(TestWindowsReport)
#include "tst_windowsreport.moc"
