#include "benchwindow/benchhistorymodel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

Q_DECLARE_METATYPE(HistoryEntry::Outcome)

namespace {

HistoryEntry entry(const QString &serial, HistoryEntry::Outcome outcome, const QString &source,
                   qint64 durationMs)
{
    HistoryEntry e;
    e.started = QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5), Qt::UTC);
    e.serial = serial;
    e.outcome = outcome;
    e.source = source;
    e.path = QStringLiteral("vmon:1");
    e.durationMs = durationMs;
    return e;
}

QString cell(const BenchHistoryModel &model, int row, int column)
{
    return model.data(model.index(row, column)).toString();
}

} // namespace

// The bench's history pane model, under Qt's own model checker and as a person reads its rows.
class TestBenchHistoryModel : public QObject
{
    Q_OBJECT

private slots:
    void checkedByQtsTester();
    void cells_data();
    void cells();
    void unreadableHistoryIsOneLine();
};

void TestBenchHistoryModel::checkedByQtsTester()
{
    BenchHistoryModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setEntries({entry("SN1", HistoryEntry::Outcome::Ok, "bench window", 1500),
                      entry("SN2", HistoryEntry::Outcome::Running, "window", HistoryEntry::kNone)});
    QCOMPARE(model.rowCount(), 2);
    model.setReadError(QStringLiteral("disk I/O error"));
    QCOMPARE(model.rowCount(), 1);
    model.setEntries({});
    QCOMPARE(model.rowCount(), 0);
    QVERIFY(!model.hasReadError());
}

void TestBenchHistoryModel::cells_data()
{
    QTest::addColumn<HistoryEntry::Outcome>("outcome");
    QTest::addColumn<QString>("source");
    QTest::addColumn<qint64>("durationMs");
    QTest::addColumn<QStringList>("cells"); // outcome, source, time

    QTest::newRow("updated at the bench")
        << HistoryEntry::Outcome::Ok << "bench window" << qint64(23456)
        << QStringList{"ok", "bench window", "23.5 s"};
    QTest::newRow("still running, from the command line")
        << HistoryEntry::Outcome::Running << "command line" << qint64(HistoryEntry::kNone)
        << QStringList{"running", "command line", ""};
    QTest::newRow("stopped in the window")
        << HistoryEntry::Outcome::Stopped << "window" << qint64(800)
        << QStringList{"stopped", "window", "0.8 s"};
    QTest::newRow("a face this updater does not know: as stored")
        << HistoryEntry::Outcome::Interrupted << "kiosk" << qint64(HistoryEntry::kNone)
        << QStringList{"interrupted", "kiosk", ""};
}

void TestBenchHistoryModel::cells()
{
    QFETCH(HistoryEntry::Outcome, outcome);
    QFETCH(QString, source);
    QFETCH(qint64, durationMs);
    QFETCH(QStringList, cells);
    BenchHistoryModel model;
    model.setEntries({entry("SN0000000007", outcome, source, durationMs)});
    QCOMPARE(cell(model, 0, BenchHistoryModel::Serial), QStringLiteral("SN0000000007"));
    QCOMPARE(cell(model, 0, BenchHistoryModel::Outcome), cells.at(0));
    QCOMPARE(cell(model, 0, BenchHistoryModel::Source), cells.at(1));
    QCOMPARE(cell(model, 0, BenchHistoryModel::Time), cells.at(2));
    QCOMPARE(cell(model, 0, BenchHistoryModel::Started),
             QDateTime(QDate(2026, 12, 16), QTime(9, 30, 5), Qt::UTC)
                 .toLocalTime()
                 .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    QCOMPARE(model.headerData(BenchHistoryModel::Outcome, Qt::Horizontal).toString(),
             QStringLiteral("Outcome"));
}

void TestBenchHistoryModel::unreadableHistoryIsOneLine()
{
    BenchHistoryModel model;
    model.setEntries({entry("SN1", HistoryEntry::Outcome::Ok, "bench window", 1500)});
    model.setReadError(QStringLiteral("disk I/O error"));
    QVERIFY(model.hasReadError());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(cell(model, 0, 0), QStringLiteral("The history cannot be read: disk I/O error"));
    for (int column = 1; column < model.columnCount(); ++column)
        QVERIFY(cell(model, 0, column).isEmpty());
}

QTEST_MAIN(TestBenchHistoryModel)
#include "tst_benchhistorymodel.moc"
