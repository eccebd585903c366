/*
 * Feeds hand-built history entries to BenchHistoryModel and compares what its cells, header and
 * tool tip give back with fixed texts. Entries go in through setEntries() and a failed read
 * through setReadError(); either call replaces what the model showed before, which two of the
 * tests check by making them in turn. The data-driven tests run once per row of their _data()
 * function and build a new model each time, so no state passes from one run to the next.
 */
#include "benchwindow/benchhistorymodel.h"

#include <QAbstractItemModelTester>
#include <QtTest>

// Lets a QVariant carry the outcome, which addColumn() and QFETCH need. It has to stand at global
// scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(HistoryEntry::Outcome)

namespace {

// The start is fixed and in UTC so that cells() can work out the expected local text from the same
// instant. Fields not set here keep HistoryEntry's defaults.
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

// An invalid variant turns into an empty string, so a cell without data and one with empty text
// read alike here.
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
    void messageInTheViewersLanguage_data();
    void messageInTheViewersLanguage();
};

void TestBenchHistoryModel::checkedByQtsTester()
{
    BenchHistoryModel model;
    // Attached while the model is still empty, so that it sees the signals of the three changes
    // below; in this mode whatever it objects to fails the test.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setEntries({entry("SN1", HistoryEntry::Outcome::Ok, "bench window", 1500),
                      entry("SN2", HistoryEntry::Outcome::Running, "window", HistoryEntry::kNone)});
    QCOMPARE(model.rowCount(), 2);
    // The error line takes the place of both entries, so two rows become one. The empty list after
    // it clears the error as well as the row.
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

    // 23456 ms is 23.456 s and shows as 23.5 s, with one decimal; kNone gives an empty cell, not a
    // number. The qint64 casts matter because a value streamed into a row must have exactly the
    // type of its column.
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
    // Built with the same conversion to local time, so the check holds in whatever time zone the
    // machine runs.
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
    // Set while an entry is shown, so that the single row below proves the error displaced it.
    model.setReadError(QStringLiteral("disk I/O error"));
    QVERIFY(model.hasReadError());
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(cell(model, 0, 0), QStringLiteral("The history cannot be read: disk I/O error"));
    for (int column = 1; column < model.columnCount(); ++column)
        QVERIFY(cell(model, 0, column).isEmpty());
}

void TestBenchHistoryModel::messageInTheViewersLanguage_data()
{
    QTest::addColumn<HistoryEntry::Outcome>("outcome");
    // Passed as int because only Outcome is declared as a metatype here; the test casts it back.
    QTest::addColumn<int>("verification");
    QTest::addColumn<int>("failedPackage");
    QTest::addColumn<int>("failedFrame");
    QTest::addColumn<QString>("message");

    const int none = int(HistoryEntry::Verification::None);
    QTest::newRow("updated") << HistoryEntry::Outcome::Ok << none << -1 << -1 << "Updated";
    QTest::newRow("updated and verified")
        << HistoryEntry::Outcome::Ok << int(HistoryEntry::Verification::Verified) << -1 << -1
        << "Updated; runs V2.3.6 after its restart";
    QTest::newRow("not taken") << HistoryEntry::Outcome::Ok
                               << int(HistoryEntry::Verification::NotTaken) << -1 << -1
                               << "Not taken: still runs V2.3.6 after its restart";
    // Package 0 is the application and 1 the language package. Here 0 and 5 become "frame 5 of the
    // application package"; -1 for both means there is no frame to name.
    QTest::newRow("failed at a frame") << HistoryEntry::Outcome::Failed << none << 0 << 5
                                       << "Failed at frame 5 of the application package";
    QTest::newRow("failed before any frame")
        << HistoryEntry::Outcome::Failed << none << -1 << -1 << "Failed before the first frame";
    QTest::newRow("interrupted in the language package")
        << HistoryEntry::Outcome::Interrupted << none << 1 << 190
        << "Interrupted at frame 190 of the language package";
    // This text names firmwareBefore, V2.3.5, while the two verification rows name firmwareAfter,
    // V2.3.6. The test puts both into each entry, so mixing them up shows.
    QTest::newRow("already current")
        << HistoryEntry::Outcome::Current << none << -1 << -1 << "Already V2.3.5";
}

// Rendered from the row's outcome and facts, not from the stored text, which is in the language
// of whichever session wrote it; the stored text stays in the tool tip.
void TestBenchHistoryModel::messageInTheViewersLanguage()
{
    QFETCH(HistoryEntry::Outcome, outcome);
    QFETCH(int, verification);
    QFETCH(int, failedPackage);
    QFETCH(int, failedFrame);
    QFETCH(QString, message);
    HistoryEntry e = entry("SN1", outcome, "bench window", 1500);
    e.verification = HistoryEntry::Verification(verification);
    e.firmwareBefore = QStringLiteral("V2.3.5");
    e.firmwareAfter = QStringLiteral("V2.3.6");
    e.failedPackage = failedPackage;
    e.failedFrame = failedFrame;
    // Unlike any expected message, so a cell that fell back to the stored text would fail.
    e.message = QStringLiteral("通信に失敗しました。");
    BenchHistoryModel model;
    model.setEntries({e});
    QCOMPARE(cell(model, 0, BenchHistoryModel::Message), message);
    QCOMPARE(model.data(model.index(0, BenchHistoryModel::Message), Qt::ToolTipRole).toString(),
             e.message);
}

// The moc output is included next because the Q_OBJECT class is defined in this .cpp and not in a
// header.
QTEST_MAIN(TestBenchHistoryModel)
#include "tst_benchhistorymodel.moc"
