// The JSON of a `history` row and of an `update` result event: a number is a JSON number (or
// null where it does not apply), never text, whatever state the row is in.

#include "cli/jsonline.h"
#include "history/historyentry.h"
#include "history/resultfields.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QtTest>

namespace {

HistoryEntry running()
{
    HistoryEntry e;
    e.started = QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53, 589), Qt::UTC);
    e.source = QStringLiteral("command line");
    e.updaterVersion = QStringLiteral("0.0.2");
    e.buildTitle = QStringLiteral("Vantor Updater");
    e.buildHwType = 0x1200;
    e.buildHwLimit = 3;
    e.buildVersion = QStringLiteral("V2.3.6");
    e.buildLanguage = QStringLiteral("JP");
    e.path = QStringLiteral("/dev/hidraw3");
    e.serial = QStringLiteral("VM2612160001");
    e.uid = QStringLiteral("6f1c9a6e-2a51-4b7e-9d0e-2f6d0c1b7a55");
    e.station = QStringLiteral("bench-1");
    return e;
}

HistoryEntry withIdentity(HistoryEntry e)
{
    e.identityRead = true;
    e.model = 0x12;
    e.hwRevision = -62;
    e.firmwareBefore = QStringLiteral("V2.3.5");
    e.setProgress(kAppBinType, 17, 4544);
    e.setProgress(kLangBinType, 3, 640);
    return e;
}

HistoryEntry ended(HistoryEntry e, int result, int failedPackage, int failedFrame)
{
    UpdateReport report;
    report.code = result;
    report.failedPackage = failedPackage;
    report.failedFrame = failedFrame;
    report.bytesSent[0] = e.bytesSent[0];
    report.bytesSent[1] = e.bytesSent[1];
    report.lastFrame[0] = e.lastFrame[0];
    report.lastFrame[1] = e.lastFrame[1];
    e.setReport(report, e.started.addMSecs(23417));
    return e;
}

// Rows in every state a reader meets.
QList<QPair<QString, HistoryEntry>> rows()
{
    HistoryEntry interrupted = withIdentity(running());
    interrupted.outcome = HistoryEntry::Outcome::Interrupted;
    return {
        {QStringLiteral("running, no identity yet"), running()},
        {QStringLiteral("running"), withIdentity(running())},
        {QStringLiteral("ok"), ended(withIdentity(running()), ResultOk, -1, -1)},
        {QStringLiteral("failed at a frame"),
         ended(withIdentity(running()), ResultLinkFailure, 1, 5)},
        {QStringLiteral("refused before the identity"),
         ended(running(), ResultPermissionDenied, -1, -1)},
        {QStringLiteral("interrupted"), interrupted},
    };
}

// The object as a reader gets it, from the bytes written.
QJsonObject parsed(const ResultFields::Fields &fields)
{
    QByteArray line;
    JsonLine(fields).append(fields, &line);
    return QJsonDocument::fromJson(line).object();
}

} // namespace

class TestResultFields : public QObject
{
    Q_OBJECT

private slots:
    void numbersAreNumbers_data();
    void numbersAreNumbers();
    void refilledRowIsTheRowMadeAfresh();
};

void TestResultFields::numbersAreNumbers_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("inEvent"); // a key of the `update` result event too

    QTest::newRow("model") << "model" << true;
    QTest::newRow("hw_revision") << "hw_revision" << true;
    QTest::newRow("code") << "code" << true;
    QTest::newRow("failed_frame") << "failed_frame" << true;
    QTest::newRow("app_bytes_sent") << "app_bytes_sent" << true;
    QTest::newRow("lang_bytes_sent") << "lang_bytes_sent" << true;
    QTest::newRow("app_last_frame") << "app_last_frame" << true;
    QTest::newRow("lang_last_frame") << "lang_last_frame" << true;
    QTest::newRow("duration_ms") << "duration_ms" << false;
    QTest::newRow("build_hwtype") << "build_hwtype" << false;
    QTest::newRow("build_hwlimit") << "build_hwlimit" << false;
}

void TestResultFields::numbersAreNumbers()
{
    QFETCH(QString, key);
    QFETCH(bool, inEvent);

    bool seenNumber = false;
    for (const auto &[state, entry] : rows()) {
        QJsonObject objects[] = {parsed(ResultFields::row(entry)), {}};
        if (inEvent)
            objects[1] = parsed(ResultFields::monitor(entry) + ResultFields::outcome(entry));
        for (const QJsonObject &object : objects) {
            if (object.isEmpty())
                continue;
            QVERIFY2(object.contains(key), qPrintable(state));
            const QJsonValue value = object.value(key);
            QVERIFY2(value.isDouble() || value.isNull(),
                     qPrintable(state + QStringLiteral(": ") +
                                QString::fromUtf8(QJsonDocument(object).toJson())));
            seenNumber = seenNumber || value.isDouble();
        }
    }
    // A key that is null in every state would pass unnoticed.
    QVERIFY(seenNumber);
}

// An export fills one set of fields row after row: whatever the row before it was, a row's
// fields must be those made for it alone.
void TestResultFields::refilledRowIsTheRowMadeAfresh()
{
    for (const auto &[earlierState, earlier] : rows()) {
        for (const auto &[state, entry] : rows()) {
            ResultFields::Fields fields = ResultFields::row(earlier);
            ResultFields::refillRow(entry, &fields);
            QVERIFY2(fields == ResultFields::row(entry),
                     qPrintable(state + QStringLiteral(" after ") + earlierState));
        }
    }
}

QTEST_GUILESS_MAIN(TestResultFields)
#include "tst_resultfields.moc"
