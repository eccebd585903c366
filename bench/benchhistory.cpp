/*
 * Builds a throwaway history database and runs programs against it. The constructor fills the file
 * through writeHistory, which takes its rows from entry or copiedEntry, and keeps the time this
 * took; updater and sqlite then start child processes on the finished file. A failed write does
 * not throw: it leaves a text in m_problem, which callers have to check before they rely on the
 * file. The folder belongs to m_data and is removed together with the object.
 */
#include "benchhistory.h"

#include "history/historycolumns.h"
#include "history/historyconnection.h"
#include "history/historyentry.h"
#include "history/historyfilehealth.h"
#include "history/historyschema.h"
#include "history/updatehistory.h"

#include <QDateTime>
#include <QDir>
#include <QSqlQuery>
#include <QUuid>

namespace {

constexpr const char *kFolder = "vantor-updater"; // under XDG_DATA_HOME, as the updater looks
constexpr int kSecondsBetweenUpdates = 37;

// Rows like those a station writes: finished updates, most of them ok, of a few monitors.
HistoryEntry entry(int i, const QDateTime &first)
{
    HistoryEntry e;
    // Widened before multiplying, so a large row number cannot overflow int. Row 100 starts 3700 s
    // after the first.
    e.started = first.addSecs(qint64(i) * kSecondsBetweenUpdates);
    e.finished = e.started.addMSecs(23000 + i % 997);
    e.durationMs = 23000 + i % 997;
    // The remainders below make values repeat at different periods, without random numbers: apart
    // from the uid and the start of the series, row i has the same content in each run. Row 7, for
    // example, comes from the command line, /dev/hidraw7 and operator3.
    e.source = i % 3 ? QStringLiteral("command line") : QStringLiteral("window");
    e.updaterVersion = QStringLiteral(UPDATER_VERSION);
    e.buildTitle = QStringLiteral("Vantor V24 production");
    e.buildHwType = 24;
    e.buildHwLimit = 3;
    e.buildVersion = QStringLiteral("V2.4.1");
    e.buildLanguage = QStringLiteral("en");
    e.path = QStringLiteral("/dev/hidraw%1").arg(i % 8);
    e.identityRead = true;
    e.serial = QStringLiteral("VT24-%1").arg(100000 + i % 5000);
    e.model = 24;
    e.hwRevision = 2;
    e.firmwareBefore = QStringLiteral("V2.3.5");
    // Rows 0, 20, 40 and so on fail, which is 5 percent.
    const bool failed = i % 20 == 0;
    e.outcome = failed ? HistoryEntry::Outcome::Failed : HistoryEntry::Outcome::Ok;
    e.code = failed ? 3 : 0;
    if (failed) {
        e.message = QStringLiteral("The monitor stopped answering.");
        e.failedPackage = 0;
        e.failedFrame = i % 1193;
        e.reason = QStringLiteral("no reply to frame %1 within 2000 ms").arg(e.failedFrame);
    }
    // A failed row stops inside the first package, so its figures follow from failedFrame: row 40
    // fails at frame 40, with 40 * 1136 = 45440 bytes sent and 39 as the last frame. The second
    // package then has no bytes and no last frame.
    e.bytesSent[0] = failed ? qint64(e.failedFrame) * 1136 : 1290000;
    e.bytesSent[1] = failed ? 0 : 64000;
    e.lastFrame[0] = failed ? e.failedFrame - 1 : 1135;
    e.lastFrame[1] = failed ? HistoryEntry::kNone : 57;
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.appSha256 =
        QStringLiteral("3f5c0e7a9b41d2c86e0f17a4b95d3c28e6a1f0b7c4d29e85a3b6f1c0d7e2a94b");
    e.langSha256 =
        QStringLiteral("a81d4e6f2c9b03758e1a6d4c2f9b0e7a5d3c8b1f6e2a0d9c4b7e3f1a8d5c2b60");
    e.osUser = QStringLiteral("operator%1").arg(i % 4);
    e.operatorId = QStringLiteral("OP-%1").arg(i % 12);
    e.station = QStringLiteral("line-2-station-%1").arg(i % 3);
    return e;
}

// The ok row one whole update of a monitor on the command line leaves, as a station wrote it.
HistoryEntry copiedEntry(const QDateTime &started)
{
    HistoryEntry e;
    e.started = started;
    // Set ahead of finished, which is derived from it.
    e.durationMs = 2851;
    e.finished = started.addMSecs(e.durationMs);
    e.source = QStringLiteral("command line");
    e.updaterVersion = QStringLiteral(UPDATER_VERSION);
    e.buildTitle = QStringLiteral("Vantor Updater");
    e.buildHwType = 0x1200;
    e.buildHwLimit = 0;
    e.buildVersion = QStringLiteral("V2.3.6");
    e.buildLanguage = QStringLiteral("JP");
    e.path = QStringLiteral("/dev/hidraw3");
    e.identityRead = true;
    e.serial = QStringLiteral("VM2612160001");
    e.model = 0x12;
    e.hwRevision = 0x41;
    e.firmwareBefore = QStringLiteral("V2.3.5");
    // The failure fields and operatorId are not assigned, so this row keeps the defaults of
    // HistoryEntry for them.
    e.outcome = HistoryEntry::Outcome::Ok;
    e.code = 0;
    e.bytesSent[0] = 913920;
    e.bytesSent[1] = 440320;
    e.lastFrame[0] = 806;
    e.lastFrame[1] = 389;
    e.appSha256 =
        QStringLiteral("73ee4dbee4b016b4b12d87e17241f340f8b62a7a5d2b71f019d4e22d380eec3c");
    e.langSha256 =
        QStringLiteral("782eda035d0a315623702202d9d724fd38b398cd8c75b85f299cad4ddfc234c0");
    e.osUser = QStringLiteral("service");
    e.station = QStringLiteral("bench-3");
    return e;
}

// A history of `rows` rows of the kind, made by the updater's own schema steps and insert
// statement inside one transaction.
bool writeHistory(const QString &path, int rows, BenchHistory::Rows kind, std::string &problem)
{
    QString error;
    // Has to succeed before the connection below opens the same path.
    if (!HistoryFileHealth::makePrivate(path, &error)) {
        problem = error.toStdString();
        return false;
    }
    HistoryConnection connection(path, HistoryConnection::Mode::ReadWrite);
    HistoryConnection::Failure failure;
    int version = 0;
    // The steps depend on each other, and && stops at the first that fails: prepare supplies the
    // version that migrate starts from, and the transaction opens only on a migrated schema.
    bool ok = connection.isOpen() &&
              HistoryFileHealth::prepare(connection, false, &version, &failure) &&
              HistorySchema::migrate(connection, version, &failure) &&
              connection.exec(QStringLiteral("BEGIN"), &failure);
    // Declared after the connection, so it is destroyed before the connection is.
    QSqlQuery insert(connection.db());
    ok = ok && insert.prepare(HistoryColumns::insertStatement());
    // Places the series in the past: the last row starts 37 s before now and, lasting under 24 s,
    // has also finished. 300000 rows reach back about 128 days.
    const QDateTime first =
        QDateTime::currentDateTimeUtc().addSecs(-qint64(rows) * kSecondsBetweenUpdates);
    // Built once and rebound for each row with only the uid changed; its start time is therefore
    // the same in all copies.
    HistoryEntry copy = copiedEntry(first);
    for (int i = 0; ok && i < rows; ++i) {
        if (kind == BenchHistory::Rows::Copies) {
            copy.uid = QUuid::createUuid().toString(QUuid::WithoutBraces); // unique in the file
            HistoryColumns::bind(&insert, copy);
        } else {
            HistoryColumns::bind(&insert, entry(i, first));
        }
        // A failed insert ends the loop through ok, and the COMMIT below is then skipped, so
        // SQLite drops the rows when the connection closes.
        ok = insert.exec();
    }
    // Releases the insert statement before the transaction is committed.
    insert.finish();
    ok = ok && connection.exec(QStringLiteral("COMMIT"), &failure);
    if (!ok)
        problem = "history file not written: " + failure.text.toStdString();
    return ok;
}

} // namespace

// m_file is computed from m_data, which works because the class declares m_data first; members are
// initialised in order of declaration, not in the order written here.
BenchHistory::BenchHistory(int rows, Rows kind)
    : m_file(QDir(m_data.path())
                 .filePath(QLatin1String(kFolder) + QLatin1Char('/') +
                           QLatin1String(UpdateHistory::kFileName)))
{
    const long long start = ChildRun::monotonicNs();
    if (!m_data.isValid())
        m_problem = "no temporary directory";
    else
        writeHistory(m_file, rows, kind, m_problem);
    // Covers schema, inserts and commit, and is set after a failure as well.
    m_writeMs = double(ChildRun::monotonicNs() - start) / 1e6;
}

ChildRun BenchHistory::updater(const std::vector<std::string> &arguments) const
{
    // A folder inside the temporary one, which keeps the user's own configuration out of the
    // measurement.
    const QString config = QDir(m_data.path()).filePath(QStringLiteral("config"));
    std::vector<std::string> argv{UPDATER_EXECUTABLE};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    // spawn lets these entries replace inherited ones of the same name. The offscreen platform
    // lets Qt run without a display.
    return ChildRun::spawn(argv, {"XDG_DATA_HOME=" + m_data.path().toStdString(),
                                  "XDG_CONFIG_HOME=" + config.toStdString(),
                                  "QT_QPA_PLATFORM=offscreen"});
}

// The shell takes its options first, then the database, then the statement, so the order of the
// pushes matters.
ChildRun BenchHistory::sqlite(const std::vector<std::string> &options, const std::string &sql) const
{
    std::vector<std::string> argv{"sqlite3"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(m_file.toStdString());
    argv.push_back(sql);
    return ChildRun::spawn(argv, {});
}
