// The history's own time form read and written by hand must give exactly what Qt's ISO code
// gives, for the form itself and for everything else a file or a server may hold.

#include "base/isotime.h"

#include <QtTest>

// No expected results are stored. Each test asks Qt for the answer at run time and compares, so a
// new case needs only its input, valid or not.
class TestIsoTime : public QObject
{
    Q_OBJECT

private slots:
    void readsAsQtDoes_data();
    void readsAsQtDoes();
    void writesAsQtDoes_data();
    void writesAsQtDoes();
};

void TestIsoTime::readsAsQtDoes_data()
{
    QTest::addColumn<QString>("text");
    // Besides the plain form, the list has near misses that differ in one place, such as the
    // separator, the number of decimals, the zone or a single digit. A parser that checks only
    // length or positions would get some of them wrong.
    const QStringList texts{
        "2026-12-17T01:55:57.517Z",
        "1999-01-01T00:00:00.000Z",
        "2024-02-29T23:59:59.999Z", // leap day
        "2023-02-29T12:00:00.000Z", // no such day
        "2026-13-01T00:00:00.000Z", // no such month
        "2026-12-17T24:00:00.000Z", // midnight at the end of the day
        "2026-12-17T23:59:60.000Z", // a leap second
        "2026-12-17T01:55:57.517+02:00",
        "2026-12-17T01:55:57.517",
        "2026-12-17T01:55:57Z",
        "2026-12-17T01:55:57.5Z",
        "2026-12-17 01:55:57.517Z",
        "2026-12-17T01:55:57,517Z",
        "0000-01-01T00:00:00.000Z",
        "0999-06-15T10:20:30.040Z",
        "2026-1a-17T01:55:57.517Z",
        "２０２６-12-17T01:55:57.517Z", // fullwidth digits
        "",
        "not a time at all, but 24 ",
    };
    // The text itself names the row. The empty one gets a readable name so that it can be
    // recognised in the report.
    for (const QString &text : texts)
        QTest::newRow(qPrintable(text.isEmpty() ? QStringLiteral("(empty)") : text)) << text;
}

void TestIsoTime::readsAsQtDoes()
{
    QFETCH(QString, text);
    const QDateTime expected = QDateTime::fromString(text, Qt::ISODateWithMs);
    const QDateTime parsed = IsoTime::parse(text);
    // Validity is compared first, so a text that Qt rejects must be rejected here too. An invalid
    // time has nothing more to compare.
    QCOMPARE(parsed.isValid(), expected.isValid());
    if (!expected.isValid())
        return;
    QCOMPARE(parsed, expected);
    // QDateTime's equality compares the moment only: 01:55:57.517+02:00 equals 23:55:57.517Z of
    // the day before. Time spec and offset therefore need their own checks.
    QCOMPARE(parsed.timeSpec(), expected.timeSpec());
    QCOMPARE(parsed.offsetFromUtc(), expected.offsetFromUtc());
    QCOMPARE(IsoTime::format(parsed), parsed.toString(Qt::ISODateWithMs));
}

void TestIsoTime::writesAsQtDoes_data()
{
    QTest::addColumn<QDateTime>("at");
    const QDate day(2026, 12, 17);
    QTest::newRow("utc") << QDateTime(day, QTime(1, 55, 57, 517), Qt::UTC);
    // Milliseconds of zero are still written, as .000.
    QTest::newRow("utc, whole second") << QDateTime(day, QTime(0, 0), Qt::UTC);
    // Years below 1000 need leading zeros: 1 becomes 0001, and 999 becomes 0999.
    QTest::newRow("utc, year 1") << QDateTime(QDate(1, 1, 1), QTime(12, 0), Qt::UTC);
    QTest::newRow("utc, year 999") << QDateTime(QDate(999, 3, 4), QTime(5, 6, 7, 8), Qt::UTC);
    QTest::newRow("utc, year 9999")
        << QDateTime(QDate(9999, 12, 31), QTime(23, 59, 59, 999), Qt::UTC);
    // This year and the one before year 1 do not fit four plain digits, so the fixed-width form
    // cannot hold them.
    QTest::newRow("utc, year 10000") << QDateTime(QDate(10000, 1, 1), QTime(0, 0), Qt::UTC);
    QTest::newRow("utc, before year 1") << QDateTime(QDate(-44, 3, 15), QTime(0, 0), Qt::UTC);
    // The offset is in seconds: 7200 is two hours, written as +02:00.
    QTest::newRow("an offset") << QDateTime(day, QTime(1, 2, 3, 4), Qt::OffsetFromUTC, 7200);
    // The moment depends on the machine's time zone, but both sides of the comparison use the same
    // one.
    QTest::newRow("local time") << QDateTime(day, QTime(1, 2, 3, 4), Qt::LocalTime);
    QTest::newRow("invalid") << QDateTime();
}

void TestIsoTime::writesAsQtDoes()
{
    QFETCH(QDateTime, at);
    QCOMPARE(IsoTime::format(at), at.toString(Qt::ISODateWithMs));
}

QTEST_GUILESS_MAIN(TestIsoTime)
#include "tst_isotime.moc"
