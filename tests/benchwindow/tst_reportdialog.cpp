// The bench's "Report…": the period chosen reaches the page, and the page is handed to the
// desktop to open.

#include "benchwindow/reportdialog.h"
#include "config/config.h"
#include "fixtures.h"
#include "history/historyentry.h"
#include "history/updatehistory.h"
#include "session/recordkeeper.h"

#include <QDesktopServices>
#include <QtTest>

#include <memory>

// Takes what the dialog asks the desktop to open.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public slots:
    void open(const QUrl &url) { urls << url; }
};

// initTestCase writes one history and builds one record keeper for the whole run. Each data row
// then opens its own dialog on them, so the rows differ only in the period they set.
class TestReportDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void periodReachesThePage_data();
    void periodReachesThePage();

private:
    QTemporaryDir m_dir;
    fixtures::Files m_files;
    std::unique_ptr<Config> m_config;
    std::unique_ptr<RecordKeeper> m_keeper;
    OpenedUrls m_opened;
};

void TestReportDialog::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Set before the keeper and the dialog exist, so that paths QStandardPaths derives from it lie
    // in the temporary directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("data"))));
    const QString historyPath = m_dir.filePath(QStringLiteral("history.sqlite"));
    {
        // This object ends with the block, before the RecordKeeper is given the same file.
        UpdateHistory history(historyPath);
        // Two updates at noon on 2026-05-04, local time.
        for (const HistoryEntry::Outcome outcome :
             {HistoryEntry::Outcome::Ok, HistoryEntry::Outcome::Failed}) {
            HistoryEntry row;
            // Local noon keeps the row on 4 May in whichever time zone the test runs, although the
            // stored time is UTC.
            row.started = QDateTime(QDate(2026, 5, 4), QTime(12, 0), Qt::LocalTime).toUTC();
            row.finished = row.started.addSecs(30);
            row.durationMs = 30000;
            row.serial = QStringLiteral("VM1");
            row.identityRead = true;
            row.model = 0x12;
            row.outcome = outcome;
            row.code = outcome == HistoryEntry::Outcome::Ok ? 0 : 2;
            row.station = QStringLiteral("bench-1");
            QVERIFY(history.save(row) > 0);
        }
    }
    m_config =
        std::make_unique<Config>(m_files.config("version=V2.3.6\r\nhwtype=0x1200\r\n"), nullptr);
    RecordKeeper::Options record;
    record.historyPath = historyPath;
    record.push = false;
    m_keeper = std::make_unique<RecordKeeper>(
        *m_config, QLatin1String(RecordKeeper::kSourceBenchWindow), record);
    // The slot is found by its name at run time, so the string must match OpenedUrls::open.
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &m_opened, "open");
}

void TestReportDialog::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
}

void TestReportDialog::periodReachesThePage_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("shown");

    QTest::newRow("the day of the updates")
        << QDate(2026, 5, 4) << QDate(2026, 5, 4) << "id=\"total-attempts\"><b>2</b>";
    // The period ends on 3 May, one day before both rows. A page that ignored the period would
    // show 2 here.
    QTest::newRow("the days before it")
        << QDate(2026, 4, 27) << QDate(2026, 5, 3) << "id=\"total-attempts\"><b>0</b>";
}

void TestReportDialog::periodReachesThePage()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, shown);
    // The same receiver serves both data rows, and the comparison below expects exactly one URL.
    m_opened.urls.clear();
    ReportDialog dialog(m_keeper.get());
    dialog.setPeriod(from, to);
    // Called without exec(), so no event loop runs: the page must be written and handed over by
    // the time this returns.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(m_opened.urls, QList<QUrl>{QUrl::fromLocalFile(dialog.pagePath())});
    QFile page(dialog.pagePath());
    QVERIFY(page.open(QIODevice::ReadOnly));
    const QString html = QString::fromUtf8(page.readAll());
    QVERIFY2(html.contains(shown), qPrintable(html.left(2000)));
    QVERIFY(html.contains(from.toString(Qt::ISODate)));
}

QTEST_MAIN(TestReportDialog)
#include "tst_reportdialog.moc"
