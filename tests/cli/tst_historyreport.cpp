// The fleet report through the real executable: a history with known counts (several stations,
// operators, days and outcomes, retries of one serial) read from the station's file and from a
// throwaway PostgreSQL server, the page rendered by headless Chromium.

#include "history/historyentry.h"
#include "history/updatehistory.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "programrun.h"
#include "testpolicy.h"

#include <QImage>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include <memory>

namespace {

// Runs the updater executable as a child process and checks what it prints or writes against
// figures worked out by hand. Data goes one way: a Row literal becomes a HistoryEntry in entryOf,
// UpdateHistory saves it to a file, runProgram starts the executable on that file, and the JSON
// that comes back passes through objectOf and differences. initTestCase builds the fixture history
// under m_home that several tests share, so a test that needs other rows, or that changes the
// file, works on a history or copy of its own. The zone, language and data folders of the child
// are set through its environment.
constexpr int kRunTimeoutMs = 120000;
// Chromium's first start on a busy machine takes a while; it is given this long per page.
constexpr int kBrowserTimeoutMs = 180000;
// The days are Tokyo's: several rows fall on another day in UTC.
constexpr const char *kZone = "Asia/Tokyo";
// The report writes models as decimal numbers, so 0x41 appears as 65 in the JSON strings that
// figures_data expects. A change here has to be made there too.
constexpr int kModelA = 0x41;
constexpr int kModelB = 0x42;
// One constant for several rows, because failures are grouped by outcome, code and message: rows 2
// and 6 of the fixture share this text and code 3, and so form one group with a count of 2.
constexpr const char *kNoAnswer = "The monitor stopped answering.";

// One recorded update in short form, filled by position. The text members are bare pointers that
// own nothing, so whatever they point at must live until entryOf has copied it. String literals
// do; a temporary QByteArray does not.
struct Row
{
    const char *startedUtc;
    // Read as UTF-8 by entryOf, unlike the other texts here, which are read as Latin-1. Names
    // outside Latin-1 can therefore be tested as station names only.
    const char *station;
    const char *operatorId;
    const char *serial; // "": the identity was never read
    HistoryEntry::Outcome outcome;
    int code;
    const char *message;
    // Ignored for a running row, as are the code, the message and the version after: entryOf fills
    // these in only once the outcome is an end.
    int seconds;
    // 0 stands for an identity that was not read: entryOf derives identityRead from it.
    int model;
    const char *before;
    const char *after; // what the monitor said after its restart; "" for nothing
    // The default lets the fixture's rows leave it out. A null pointer and "" both end up as an
    // empty work order in entryOf.
    const char *workOrder = nullptr;
};

using O = HistoryEntry::Outcome;

// Tokyo days: rows 1-4 on 03-02, 5-7 on 03-03, the rest on 03-04; one of those still runs, and
// one was running when its process died.
const Row kRows[] = {
    {"2026-03-01T16:00:00.000Z", "bench-a", "alice", "U1", O::Ok, 0, "", 20, kModelA, "V1.0", ""},
    {"2026-03-02T01:00:00.000Z", "bench-a", "alice", "U2", O::Failed, 3, kNoAnswer, 10, kModelA,
     "V1.0", ""},
    {"2026-03-02T02:00:00.000Z", "bench-a", "alice", "U2", O::Ok, 0, "", 30, kModelA, "V1.0", ""},
    {"2026-03-02T03:00:00.000Z", "bench-a", "bob", "U3", O::Current, 0, "", 2, kModelA, "V2.0", ""},
    {"2026-03-02T20:00:00.000Z", "bench-b", "bob", "U4", O::Failed, 5, "Frame refused.", 40,
     kModelA, "V1.0", ""},
    {"2026-03-02T21:00:00.000Z", "bench-b", "bob", "U4", O::Failed, 3, kNoAnswer, 50, kModelA,
     "V1.0", ""},
    {"2026-03-03T05:00:00.000Z", "bench-b", "carol", "U5", O::Ok, 0, "", 25, kModelB, "V1.0",
     "V2.0.1"},
    {"2026-03-04T01:00:00.000Z", "bench-b", "carol", "U1", O::Stopped, 130, "Stopped.", 5, kModelA,
     "V2.0", ""},
    {"2026-03-04T02:00:00.000Z", "bench-a", "alice", "", O::Failed, 75, "Held by another updater.",
     1, 0, "", ""},
    {"2026-03-04T03:00:00.000Z", "bench-a", "alice", "U6", O::Running, 0, "", 0, kModelA, "V1.0",
     ""},
    // Its process is gone (kGoneSerial): interrupted, as the server keeps it once pushed.
    {"2026-03-04T04:00:00.000Z", "bench-b", "carol", "U7", O::Running, 0, "", 0, kModelA, "V1.0",
     ""},
};
// Selects the row that initTestCase hands to a dead process. It has to occur exactly once in
// kRows, which the check on numRowsAffected there enforces.
constexpr const char *kGoneSerial = "U7";
// Every running row sealed into the chain, as the next updater on the station does once it
// finds the row's process gone: interrupted.
constexpr const char *kInterruptAll =
    "UPDATE updates SET prev_hash = '', row_hash = 'sealed by the next updater'";
// No process has this id.
constexpr qint64 kGonePid = 999999999;

// Turns a row into the entry that UpdateHistory saves. What the rows don't vary is fixed here,
// above all the build version V2.0: a successful row with an empty `after` is expected in the
// firmware table as V2.0, while a failed one keeps its `before`.
HistoryEntry entryOf(const Row &row)
{
    HistoryEntry e;
    // The trailing Z makes this a UTC time. The local day comes from the child's TZ when it
    // reports, so one file can be read in several zones.
    e.started = QDateTime::fromString(QLatin1String(row.startedUtc), Qt::ISODateWithMs);
    e.source = QStringLiteral("command line");
    e.updaterVersion = QStringLiteral("1.0");
    e.buildTitle = QStringLiteral("test build");
    e.buildVersion = QStringLiteral("V2.0");
    e.buildLanguage = QStringLiteral("en");
    e.serial = QLatin1String(row.serial);
    e.identityRead = row.model != 0;
    e.model = row.model;
    e.firmwareBefore = QLatin1String(row.before);
    // QLatin1String would split each multi-byte character into several wrong ones, and
    // namesShownSafely has full-width and invisible characters in its station names.
    e.station = QString::fromUtf8(row.station);
    e.operatorId = QLatin1String(row.operatorId);
    e.workOrder = QLatin1String(row.workOrder);
    // A fresh id per call, so two rows with the same contents still make two different entries.
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.outcome = row.outcome;
    // A running row keeps the entry's defaults for its end, as an update does that has not
    // finished. For the others the end is derived from the start: 16:00:00 and 20 seconds give
    // 16:00:20 and 20000 ms.
    if (row.outcome != O::Running) {
        e.finished = e.started.addSecs(row.seconds);
        e.durationMs = qint64(row.seconds) * 1000;
        e.code = row.code;
        e.message = QLatin1String(row.message);
        e.firmwareAfter = QLatin1String(row.after);
        // A version read after the restart is what makes the update verified. In the fixture that
        // is U5 alone, with V2.0.1, and its firmware row shows that version instead of the build's
        // V2.0.
        if (!e.firmwareAfter.isEmpty())
            e.verification = HistoryEntry::Verification::Verified;
    }
    return e;
}

// Gives an empty object when the output is not JSON or is not an object at the top. differences
// then fails on the missing keys and the test shows a message, so callers need no check of their
// own for broken output.
QJsonObject objectOf(const QString &out)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document.object() : QJsonObject();
}

// A group's figures: attempts, units, ok, failed, left as they were, unfinished, first
// attempts, first attempts ok, median seconds of the successes (< 0: none), hours at work (-1:
// as many as attempts, as every row of the fixture starts in an hour of its own).
QJsonObject group(const char *key, const char *name, int attempts, int units, int ok, int failed,
                  int skipped, int unfinished, int firsts, int firstOk, double median,
                  int hours = -1)
{
    // The shortcut holds because no two fixture rows start in the same clock hour. bob's 3
    // attempts are 3 hours, and his 2 units make 2/3 of a unit per hour. A new row that shares an
    // hour with another needs its hours given explicitly.
    if (hours < 0)
        hours = attempts;
    // Ratios without a base are null and not 0: no first attempts means no yield, no success means
    // no median, no hours means no rate. bob has one first attempt and no success, so his yield is
    // 0 while his median is null.
    QJsonObject made{
        {"attempts", attempts},
        {"units", units},
        {"ok", ok},
        {"failed", failed},
        {"skipped", skipped},
        {"unfinished", unfinished},
        {"first_attempts", firsts},
        {"first_pass_ok", firstOk},
        {"first_pass_yield", firsts > 0 ? QJsonValue(double(firstOk) / firsts) : QJsonValue()},
        {"median_seconds", median < 0 ? QJsonValue() : QJsonValue(median)},
        {"hours_at_work", hours},
        {"units_per_hour", hours > 0 ? QJsonValue(double(units) / hours) : QJsonValue()}};
    // Without a key the object stays nameless, as the total is. A key with a null name is
    // something else: a group whose name is JSON null, as for the rows without a work order.
    if (key)
        made.insert(QLatin1String(key), name ? QJsonValue(QLatin1String(name)) : QJsonValue());
    return made;
}

// The whole report of the fixture, worked out by hand. The file keeps both running rows (U6's
// process lives, U7's is gone): unfinished, whoever reads it. The server has only what was
// pushed: U7 as interrupted, not U6.
QJsonObject expectedReport(bool server)
{
    // The counts of a day have to add up: attempts is the sum of ok, failed, skipped and
    // unfinished. For 2026-03-02 that is 4 = 2 + 1 + 1 + 0.
    const auto day = [](const char *date, int attempts, int ok, int failed, int skipped,
                        int unfinished) {
        return QJsonObject{{"day", date},      {"attempts", attempts}, {"ok", ok},
                           {"failed", failed}, {"skipped", skipped},   {"unfinished", unfinished}};
    };
    // A negative code and a null message become JSON null. An interrupted update has neither, as
    // nothing was left running to record them.
    const auto failure = [](const char *outcome, int code, const char *message, int count) {
        return QJsonObject{{"outcome", outcome},
                           {"code", code < 0 ? QJsonValue() : QJsonValue(code)},
                           {"message", message ? QJsonValue(message) : QJsonValue()},
                           {"count", count}};
    };
    // `release` is null throughout, because entryOf sets none. Rows updated from a release are
    // made with SQL in figures_data.
    const auto firmware = [](int model, const char *version, int units) {
        return QJsonObject{{"model", model},
                           {"firmware", version ? QJsonValue(version) : QJsonValue()},
                           {"release", QJsonValue()},
                           {"units", units}};
    };
    // The order counts, since arrays are compared position by position: the group of two comes
    // first, then the groups of one by rising code. A stopped update is listed under its own
    // outcome here but counts as failed in the totals, which is how 2 + 1 + 1 + 1 gives the 5
    // failures of the file's report.
    QJsonArray failures{failure("failed", 3, kNoAnswer, 2),
                        failure("failed", 5, "Frame refused.", 1),
                        failure("failed", 75, "Held by another updater.", 1),
                        failure("stopped", 130, "Stopped.", 1)};
    if (server)
        // Neither code nor message: last.
        failures.append(failure("interrupted", -1, nullptr, 1));
    // The successes took 20 s (U1), 30 s (U2) at bench-a by alice, 25 s (U5) at bench-b by carol.
    // First attempts: U1 ok (bench-a, alice), U2 failed (bench-a, alice), U4 failed (bench-b,
    // bob), U5 ok (bench-b, carol), U6 unfinished (bench-a, alice; the file only), U7 unfinished
    // in the file, interrupted on the server (bench-b, carol); U3 was only left as it was.
    if (!server)
        return {
            {"period", QJsonObject{{"from", "2026-03-02"}, {"to", "2026-03-04"}}},
            {"total", group(nullptr, nullptr, 11, 7, 3, 5, 1, 2, 6, 2, 25)},
            {"by_day",
             QJsonArray{day("2026-03-02", 4, 2, 1, 1, 0), day("2026-03-03", 3, 1, 2, 0, 0),
                        day("2026-03-04", 4, 0, 2, 0, 2)}},
            {"by_station", QJsonArray{group("station", "bench-a", 6, 4, 2, 2, 1, 1, 3, 1, 25),
                                      group("station", "bench-b", 5, 4, 1, 3, 0, 1, 3, 1, 25)}},
            // As many attempts: by name.
            {"by_operator", QJsonArray{group("operator", "alice", 5, 3, 2, 2, 0, 1, 3, 1, 25),
                                       group("operator", "bob", 3, 2, 0, 2, 1, 0, 1, 0, -1),
                                       group("operator", "carol", 3, 3, 1, 1, 0, 1, 2, 1, 25)}},
            // No row names a work order: one group of them all.
            {"by_work_order",
             QJsonArray{group("work_order", nullptr, 11, 7, 3, 5, 1, 2, 6, 2, 25)}},
            {"failures", failures},
            // U6 and U7 are being updated: what they run is not known.
            {"firmware", QJsonArray{firmware(kModelA, "V2.0", 3), firmware(kModelA, nullptr, 2),
                                    firmware(kModelA, "V1.0", 1), firmware(kModelB, "V2.0.1", 1)}},
        };
    // The server's figures follow from the file's by dropping U6 and turning U7 from unfinished to
    // failed: 11 attempts become 10, 7 units become 6, 5 failures become 6, and both unfinished
    // ones go. Both stations now have 5 attempts, so bench-a comes first by name. U7 is no longer
    // being updated and joins U4 on V1.0.
    return {
        {"period", QJsonObject{{"from", "2026-03-02"}, {"to", "2026-03-04"}}},
        {"total", group(nullptr, nullptr, 10, 6, 3, 6, 1, 0, 5, 2, 25)},
        {"by_day", QJsonArray{day("2026-03-02", 4, 2, 1, 1, 0), day("2026-03-03", 3, 1, 2, 0, 0),
                              day("2026-03-04", 3, 0, 3, 0, 0)}},
        {"by_station", QJsonArray{group("station", "bench-a", 5, 3, 2, 2, 1, 0, 2, 1, 25),
                                  group("station", "bench-b", 5, 4, 1, 4, 0, 0, 3, 1, 25)}},
        {"by_operator", QJsonArray{group("operator", "alice", 4, 2, 2, 2, 0, 0, 2, 1, 25),
                                   group("operator", "bob", 3, 2, 0, 2, 1, 0, 1, 0, -1),
                                   group("operator", "carol", 3, 3, 1, 2, 0, 0, 2, 1, 25)}},
        {"by_work_order", QJsonArray{group("work_order", nullptr, 10, 6, 3, 6, 1, 0, 5, 2, 25)}},
        {"failures", failures},
        {"firmware", QJsonArray{firmware(kModelA, "V2.0", 3), firmware(kModelA, "V1.0", 2),
                                firmware(kModelB, "V2.0.1", 1)}},
    };
}

// Numbers compared as numbers (a yield of a third is not written the same way twice).
bool same(const QJsonValue &a, const QJsonValue &b)
{
    // Whole numbers take this branch too, as QJsonValue keeps them all as numbers. The tolerance
    // is far below the step between two counts, so it forgives rounding in a ratio but not a wrong
    // count.
    if (a.isDouble() && b.isDouble())
        return qAbs(a.toDouble() - b.toDouble()) < 1e-9;
    if (a.isObject() && b.isObject()) {
        const QJsonObject x = a.toObject();
        const QJsonObject y = b.toObject();
        // QJsonObject returns its keys sorted, so the order of insertion does not matter.
        // Comparing the keys first catches an extra or missing one, also when the other side holds
        // null under that name.
        if (x.keys() != y.keys())
            return false;
        for (const QString &key : x.keys())
            if (!same(x.value(key), y.value(key)))
                return false;
        return true;
    }
    // Order and length are part of the comparison, which is how the sorting of the report's tables
    // is tested.
    if (a.isArray() && b.isArray()) {
        const QJsonArray x = a.toArray();
        const QJsonArray y = b.toArray();
        if (x.size() != y.size())
            return false;
        for (int i = 0; i < x.size(); ++i)
            if (!same(x.at(i), y.at(i)))
                return false;
        return true;
    }
    // Strings, booleans and nulls end here, and so do two values of different types, which compare
    // as unequal: a null yield does not pass for 0.
    return a == b;
}

// QJsonDocument holds an object or an array, so the value is wrapped as one of the two. That
// covers the report's top-level values, which are one or the other; a bare number or string would
// print as [].
QByteArray shown(const QJsonValue &value)
{
    return QJsonDocument(value.isObject() ? QJsonDocument(value.toObject())
                                          : QJsonDocument(value.toArray()))
        .toJson(QJsonDocument::Compact);
}

// Where a report's JSON differs from the fixture's: empty when it does not.
QString differences(const QJsonObject &got, bool server = false)
{
    // The keys are checked as a whole before any value, so a section the fixture doesn't know is a
    // difference as well. The server test has to take by_login_role out before it calls this.
    const QJsonObject expected = expectedReport(server);
    if (got.keys() != expected.keys())
        return QStringLiteral("keys: ") + got.keys().join(QLatin1Char(' '));
    // Stops at the first section that differs and shows both sides in full. The keys come in
    // alphabetical order, so by_day is reported ahead of the total that depends on the same rows.
    for (const QString &key : expected.keys())
        if (!same(got.value(key), expected.value(key)))
            return key + QStringLiteral(": got ") + QString::fromUtf8(shown(got.value(key))) +
                   QStringLiteral(", expected ") + QString::fromUtf8(shown(expected.value(key)));
    return QString();
}

} // namespace

// Lets QTest::addColumn and QFETCH carry a QList<Row>. The macro specialises a Qt template, so it
// stands outside the unnamed namespace and after the struct is complete.
Q_DECLARE_METATYPE(Row)

class TestHistoryReport : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this before the other slots and runs none of them if it fails, so they can
    // rely on m_home. A slot ending in _data fills the table for the slot of the same name, which
    // then runs once per row.
    void initTestCase();
    void reportOfTheFile();
    void periodAndStation_data();
    void periodAndStation();
    void refusedInput_data();
    void refusedInput();
    void csvIsTheStationTable();
    void pageWholeOrNotAtAll_data();
    void pageWholeOrNotAtAll();
    void daysOfTheViewersZone_data();
    void daysOfTheViewersZone();
    void figures_data();
    void figures();
    void namesShownSafely();
    void chartOnATimeAxis();
    void serverGivesTheSameReport();
    void pageInABrowser();

private:
    // `history report` with these options, as the station at `home`.
    // `language`: $LANG, when not the default's.
    ProgramRun run(const QStringList &arguments, const QString &home, const char *zone = kZone,
                   const QString &language = QString()) const;
    // `limitKiB` > 0: under a file size limit of that many KiB (ulimit -f in a child shell).
    ProgramRun runProgram(const QStringList &arguments, const QString &home, int limitKiB = 0,
                          const char *zone = kZone, const QString &language = QString()) const;
    // A history of these rows in a new folder under m_dir, as $XDG_DATA_HOME's parent;
    // `afterwards`: SQL run on the file then.
    QString historyOf(const QList<Row> &rows, const QString &afterwards = QString()) const;
    // The folder of a fixture history, as $XDG_DATA_HOME's parent.
    QString m_home;
    // A path below m_dir that initTestCase does not create: the data folder of a station that has
    // never recorded anything. The server tests use it too, so that the rows they see can't come
    // from a local file.
    QString m_emptyHome;
    // Holds the histories, pages and browser profile of the run. The folder is deleted with this
    // pointer, so anything worth keeping must be copied out first, as pageInABrowser does with its
    // screenshot.
    std::unique_ptr<QTemporaryDir> m_dir;
};

// Builds the shared fixture in two steps: the rows go in through UpdateHistory, as the program
// would write them, and then one running row is given to a process that does not exist, which
// takes plain SQL.
void TestHistoryReport::initTestCase()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_home = m_dir->filePath(QStringLiteral("station"));
    m_emptyHome = m_dir->filePath(QStringLiteral("empty"));
    // The path has to agree with runProgram, which sets XDG_DATA_HOME to `data` under the same
    // home. If the two drift apart, the child finds no history and reports an empty period.
    const QString file =
        m_home + QStringLiteral("/data/vantor-updater/") + QLatin1String(UpdateHistory::kFileName);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        // The block destroys the UpdateHistory before the same file is opened through a second
        // connection below.
        UpdateHistory history(file);
        for (const Row &row : kRows) {
            UpdateHistory::WriteResult result;
            // A result of 0 or less counts as a failure, and the reason is then in `result`.
            QVERIFY2(history.save(entryOf(row), &result) > 0, qPrintable(result.error));
        }
    }
    // Another process wrote that row and died.
    {
        // QSqlDatabase and QSqlQuery objects have to be gone before removeDatabase is called with
        // their connection's name, or Qt warns that the connection is still in use. The block
        // around them sees to that.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("gone"));
        db.setDatabaseName(file);
        QVERIFY(db.open());
        QSqlQuery query(db);
        // Touches U7 alone. U6 keeps the owner that save gave it, so the fixture holds one running
        // row of each kind.
        QVERIFY(query.prepare(QStringLiteral(
            "UPDATE updates SET owner_pid = ?, owner_token = 'gone' WHERE serial = ?")));
        // Linux process ids end at 4194304, so this one can't belong to a live process by chance.
        query.addBindValue(kGonePid);
        query.addBindValue(QLatin1String(kGoneSerial));
        // Exactly one row must change. With none, U7 would still look like an update in progress,
        // and the server test would fail much later for no visible reason.
        QVERIFY2(query.exec() && query.numRowsAffected() == 1,
                 qPrintable(query.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("gone"));
}

// Puts the two words of the subcommand in front and passes 0 as the limit. A test that needs
// another subcommand or a file size limit calls runProgram itself.
ProgramRun TestHistoryReport::run(const QStringList &arguments, const QString &home,
                                  const char *zone, const QString &language) const
{
    return runProgram(QStringList{QStringLiteral("history"), QStringLiteral("report")} + arguments,
                      home, 0, zone, language);
}

// Starts the executable in an environment made for the test, waits at most kRunTimeoutMs, and
// returns its exit code and output. What the tests vary (home, zone, language, limit) reaches the
// child through the environment or the shell in front of it, not through state left in this
// process.
ProgramRun TestHistoryReport::runProgram(const QStringList &arguments, const QString &home,
                                         int limitKiB, const char *zone,
                                         const QString &language) const
{
    QProcessEnvironment env = programEnvironment(QString());
    env.remove(QStringLiteral("LD_PRELOAD"));
    // Values from the shell that runs the tests could bring in another server, station name or
    // PostgreSQL login. With these gone, the options each test passes decide.
    for (const char *name :
         {"VANTOR_HISTORY_SERVER", "VANTOR_STATION", "PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
        env.remove(QLatin1String(name));
    // Days and clock hours are counted in this zone. Left to the machine's own zone,
    // 2026-03-01T16:00Z would be 03-01 in UTC but 03-02 in Tokyo, and the expected tables would
    // fit some machines and not others.
    env.insert(QStringLiteral("TZ"), QLatin1String(zone));
    // LC_ALL and LC_MESSAGES take precedence over LANG, and LANGUAGE over all three for translated
    // messages. Setting LANG alone would have no effect on a machine where one of them is set.
    if (!language.isEmpty()) {
        env.remove(QStringLiteral("LANGUAGE"));
        env.remove(QStringLiteral("LC_ALL"));
        env.remove(QStringLiteral("LC_MESSAGES"));
        env.insert(QStringLiteral("LANG"), language);
    }
    // Data and configuration both point below `home`, so the run neither reads nor changes what
    // the user of this machine has.
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // The first word after the script becomes $0 and the rest "$@", so arguments with spaces
    // arrive unchanged. exec replaces the shell with the program: the limit stays in force and the
    // exit code is the program's own. With 4 the child can't make a file grow past 4096 bytes.
    if (limitKiB > 0)
        // bash counts ulimit -f in KiB (dash in 512-byte blocks); bash is asked for by name.
        return ProgramRun::of(
            QStringLiteral("bash"),
            QStringList{QStringLiteral("-c"),
                        QStringLiteral("ulimit -f %1 && exec \"$0\" \"$@\"").arg(limitKiB),
                        QStringLiteral(UPDATER_EXECUTABLE)} +
                arguments,
            env, kRunTimeoutMs);
    return ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), arguments, env, kRunTimeoutMs);
}

// Compares the fixture's whole report as JSON, then spot-checks the plain text, which is made for
// people and is not parsed.
void TestHistoryReport::reportOfTheFile()
{
    const ProgramRun report = run({QStringLiteral("--json")}, m_home);
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    const QString differs = differences(objectOf(report.out));
    QVERIFY2(differs.isEmpty(), qPrintable(differs));

    const ProgramRun text = run({}, m_home);
    QVERIFY2(text.code == 0, qPrintable(text.why()));
    // The four parts add up to the attempts, 3 + 5 + 1 + 2 = 11. The 5 failures include the
    // stopped update and the one refused because another updater held the device.
    QVERIFY2(text.out.contains(QStringLiteral(
                 "Attempts: 11 (ok 3, failed 5, left as they were 1, unfinished 2)")),
             qPrintable(text.out));
    // 2 of the 6 first attempts succeeded, U1 and U5. U2 succeeded too, but on its second attempt,
    // so it doesn't count.
    QVERIFY2(text.out.contains(QStringLiteral("first-pass yield 33.3%")), qPrintable(text.out));
}

// Each row gives the options and the figures they leave. Units are different serials: the row of
// 03-04 with an empty serial is an attempt but no unit.
void TestHistoryReport::periodAndStation_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("attempts");
    QTest::addColumn<int>("units");
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");

    const QString since = QStringLiteral("--since");
    const QString until = QStringLiteral("--until");
    // Tokyo's 03-02 starts at 15:00 UTC on 03-01: the first row belongs to it.
    QTest::newRow("first local day")
        << QStringList{since, "2026-03-02", until, "2026-03-02"} << 4 << 3 << "2026-03-02"
        << "2026-03-02";
    // Rows 5 to 11 are 7 attempts on U4, U5, U1, U6 and U7. U1 counts again although its first
    // update was on 03-02. The end of the period was not asked for, so it is the day of the last
    // row.
    QTest::newRow("from the second day on")
        << QStringList{since, "2026-03-03"} << 7 << 5 << "2026-03-03"
        << "2026-03-04";
    // Rows 1 to 7 are 7 attempts on U1 to U5. Without --since the period starts on the day of the
    // first row.
    QTest::newRow("up to the second day")
        << QStringList{until, "2026-03-03"} << 7 << 5 << "2026-03-02"
        << "2026-03-03";
    // Its first row is 20:00 UTC on 03-02, already 03-03 in Tokyo.
    QTest::newRow("one station") << QStringList{"--station", "bench-b"} << 5 << 4 << "2026-03-03"
                                 << "2026-03-04";
    // The start that was asked for is kept even though nothing lies after it. The end has no row
    // to come from and is null in the JSON, which reads as an empty string.
    QTest::newRow("a period with nothing")
        << QStringList{since, "2026-04-01"} << 0 << 0 << "2026-04-01"
        << "";
}

// Checks the total and the period of a filtered report; the tables below them are covered by
// reportOfTheFile and figures.
void TestHistoryReport::periodAndStation()
{
    QFETCH(QStringList, options);
    QFETCH(int, attempts);
    QFETCH(int, units);
    QFETCH(QString, from);
    QFETCH(QString, to);
    const ProgramRun report = run(options + QStringList{QStringLiteral("--json")}, m_home);
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    const QJsonObject got = objectOf(report.out);
    const QJsonObject total = got.value(QLatin1String("total")).toObject();
    // The default of -1 tells a missing figure from a real 0, which the row with an empty period
    // expects.
    QCOMPARE(total.value(QLatin1String("attempts")).toInt(-1), attempts);
    QCOMPARE(total.value(QLatin1String("units")).toInt(-1), units);
    const QJsonObject period = got.value(QLatin1String("period")).toObject();
    QCOMPARE(period.value(QLatin1String("from")).toString(), from);
    QCOMPARE(period.value(QLatin1String("to")).toString(), to);
    // isNull is false for a key that is absent, so this asks for the key to be there with null as
    // its value, and not for 0 or for silence.
    if (attempts == 0) {
        QVERIFY(got.value(QLatin1String("by_day")).toArray().isEmpty());
        QVERIFY(total.value(QLatin1String("first_pass_yield")).isNull());
    }
}

// Options that must be turned down with a message, and one history that must not be. The codes
// differ by cause: 64 where an option is malformed or contradicts another, 73 where the page's
// path can't be used.
void TestHistoryReport::refusedInput_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("emptyHistory");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    QTest::newRow("since not a date")
        << QStringList{"--since", "yesterday"} << false << 64 << "--since takes a date";
    // Has the form of a date but names no day, so checking the digits alone would let it through.
    QTest::newRow("until not a date")
        << QStringList{"--until", "2026-02-30"} << false << 64 << "--until takes a date";
    QTest::newRow("until before since")
        << QStringList{"--since", "2026-03-04", "--until", "2026-03-03"} << false << 64
        << "is before --since";
    // The day and nothing after it.
    QTest::newRow("since with a time")
        << QStringList{"--since", "2026-12-18T23:59"} << false << 64 << "--since takes a date";
    QTest::newRow("since in UTC") << QStringList{"--since", "2026-12-18Z"} << false << 64
                                  << "--since takes a date";
    QTest::newRow("until with a letter after it")
        << QStringList{"--until", "2026-12-18x"} << false << 64 << "--until takes a date";
    QTest::newRow("json and csv") << QStringList{"--json", "--csv"} << false << 64
                                  << "cannot be combined";
    QTest::newRow("page where nothing can be written")
        << QStringList{"--html", "/proc/no-such-folder/report.html"} << false << 73
        << "cannot be written";
    // A station without any history is not an error: the run ends with 0 and says that there is
    // nothing.
    QTest::newRow("no history at all")
        << QStringList{} << true << 0 << "No updates recorded in this period.";
}

void TestHistoryReport::refusedInput()
{
    QFETCH(QStringList, options);
    QFETCH(bool, emptyHistory);
    QFETCH(int, code);
    QFETCH(QString, said);
    const ProgramRun report = run(options, emptyHistory ? m_emptyHome : m_home);
    QVERIFY2(report.code == code, qPrintable(report.why()));
    // Both streams are searched, since the table mixes refusals with the ordinary answer for an
    // empty history.
    QVERIFY2((report.out + report.err).contains(said), qPrintable(report.why()));
}

// Compares the complete CSV output, so the column names, their order and the way numbers are
// written are fixed here. Scripts that read the file depend on them.
void TestHistoryReport::csvIsTheStationTable()
{
    const ProgramRun report = run({QStringLiteral("--csv")}, m_home);
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    // Splitting at CRLF tests the line ends as well: with bare line feeds the whole output would
    // be one single entry. The empty part after the last line end is skipped.
    const QStringList lines = report.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // Fractions are written in full and not rounded: bench-a has 4 units in 6 hours,
    // 0.6666666666666666, and bench-b 4 in 5, 0.8.
    QCOMPARE(lines,
             (QStringList{"station,attempts,units,ok,failed,skipped,unfinished,first_attempts,"
                          "first_pass_ok,first_pass_yield,median_seconds,hours_at_work,"
                          "units_per_hour",
                          "bench-a,6,4,2,2,1,1,3,1,0.3333333333333333,25,6,0.6666666666666666",
                          "bench-b,5,4,1,3,0,1,3,1,0.3333333333333333,25,5,0.8"}));
}

// Each row sets what is already at the path, the file size limit, the exit code and a word of the
// message. A kind that begins with a slash is itself the path to write to.
void TestHistoryReport::pageWholeOrNotAtAll_data()
{
    QTest::addColumn<QString>("kind"); // what is at the path before
    QTest::addColumn<int>("limitKiB");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    QTest::newRow("a new page") << "nothing" << 0 << 0 << "";
    // The older page may be read by others, which the new one must not take over:
    // pageWholeOrNotAtAll asks for owner-only permissions afterwards.
    QTest::newRow("an older page, readable by all") << "old page" << 0 << 0 << "";
    // The page is far longer than the limit: the write fails part way.
    QTest::newRow("file size limit reached") << "old page" << 4 << 74 << "too large";
    QTest::newRow("a symbolic link to another file")
        << "symbolic link" << 0 << 73 << "symbolic link";
    // Opening a FIFO for writing waits until somebody reads from it. A run that opened the path
    // before looking at what it is would hang until the timeout.
    QTest::newRow("a FIFO") << "fifo" << 0 << 73 << "not a regular file";
    QTest::newRow("a folder") << "folder" << 0 << 73 << "folder";
    QTest::newRow("a device") << "/dev/full" << 0 << 73 << "not a regular file";
}

// Prepares what is at the path, runs the report, and then checks three things: the exit code and
// message, that no other file is left in the folder, and that the path holds either a complete new
// page or exactly what was there before.
void TestHistoryReport::pageWholeOrNotAtAll()
{
    QFETCH(QString, kind);
    QFETCH(int, limitKiB);
    QFETCH(int, code);
    QFETCH(QString, said);
    QTemporaryDir folder;
    QVERIFY(folder.isValid());
    const QByteArray old = "an older page\n";
    QString path = folder.filePath(QStringLiteral("report.html"));
    const QString elsewhere = folder.filePath(QStringLiteral("precious.txt"));
    // Makes the file readable for group and others on purpose, so that the permission check after
    // a successful run can tell a new restricted page from one that inherited the old mode.
    const auto writeOld = [&old](const QString &file) {
        QFile made(file);
        return made.open(QIODevice::WriteOnly) && made.write(old) == old.size() &&
               made.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                   QFileDevice::ReadGroup | QFileDevice::ReadOther);
    };
    // The kind "nothing" matches no branch, so the path stays free.
    if (kind == QLatin1String("old page")) {
        QVERIFY(writeOld(path));
    } else if (kind == QLatin1String("symbolic link")) {
        QVERIFY(writeOld(elsewhere));
        QVERIFY(QFile::link(elsewhere, path));
    } else if (kind == QLatin1String("fifo")) {
        QCOMPARE(QProcess::execute(QStringLiteral("mkfifo"), {path}), 0);
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind.startsWith(QLatin1Char('/'))) {
        path = kind;
    }
    // Hidden lists names that start with a dot, as temporary files often do, and System lists the
    // FIFO, which QDir otherwise leaves out. Without them a leftover could go unnoticed.
    const QStringList before =
        QDir(folder.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System);

    const ProgramRun made = runProgram(
        {QStringLiteral("history"), QStringLiteral("report"), QStringLiteral("--html"), path},
        m_home, limitKiB);
    QVERIFY2(made.code == code, qPrintable(made.why()));
    // The successful rows expect "", which any output contains, so the message is tested for the
    // refusals alone.
    QVERIFY2(made.err.contains(said), qPrintable(made.why()));
    // Nothing is left beside the page, whatever happened.
    QStringList expected = before;
    // The page is the one name a run may add, and it does so only when it succeeds and no older
    // page was there.
    if (code == 0 && !expected.contains(QStringLiteral("report.html")))
        expected << QStringLiteral("report.html");
    QCOMPARE(QDir(folder.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot | QDir::System),
             expected);
    const QFileInfo at(path);
    if (code == 0) {
        QVERIFY(at.isFile() && !at.isSymLink());
        // The User flags say what the current user may do and repeat the Owner flags here, so they
        // are masked out. What remains must be exactly read and write for the owner.
        const QFileDevice::Permissions others =
            at.permissions() &
            ~QFileDevice::Permissions(QFileDevice::ReadUser | QFileDevice::WriteUser);
        QCOMPARE(int(others), int(QFileDevice::ReadOwner | QFileDevice::WriteOwner));
        QFile page(path);
        QVERIFY(page.open(QIODevice::ReadOnly));
        // The closing tag is the last thing in the page, so its presence shows that the end was
        // written too.
        QVERIFY(page.readAll().endsWith("</html>\n"));
        return;
    }
    // After a failure the old content must be intact byte for byte. With the 4 KiB limit the write
    // fails part way, so a program that wrote straight into the old page would have destroyed it
    // by then.
    if (kind == QLatin1String("old page")) {
        QFile page(path);
        QVERIFY(page.open(QIODevice::ReadOnly));
        QCOMPARE(page.readAll(), old);
    } else if (kind == QLatin1String("symbolic link")) {
        // Neither end of the link may change: the path is still a link, and the file it points to
        // still has its old text.
        QVERIFY(at.isSymLink());
        QFile target(elsewhere);
        QVERIFY(target.open(QIODevice::ReadOnly));
        QCOMPARE(target.readAll(), old);
    } else if (kind == QLatin1String("fifo") || kind.startsWith(QLatin1Char('/'))) {
        QVERIFY(at.exists() && !at.isFile());
    } else if (kind == QLatin1String("folder")) {
        QVERIFY(at.isDir());
    }
}

// Rows that fall just before and just after a local midnight in zones with unusual clocks. A day
// boundary worked out with a fixed offset, or by adding 24 hours, puts at least one of them on the
// wrong day.
void TestHistoryReport::daysOfTheViewersZone_data()
{
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QStringList>("startedUtc");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QStringList>("days"); // day:attempts, oldest first

    // The clock jumps from 24:00 on 09-05 to 01:00 on 09-06 (04:00 UTC): 09-06 begins at 01:00.
    const QStringList santiago{"2026-09-06T03:00:00.000Z", "2026-09-06T03:59:59.000Z",
                               "2026-09-06T04:00:00.000Z", "2026-09-06T05:00:00.000Z"};
    // At -04:00 the first two rows are 23:00:00 and 23:59:59 on 09-05. The third is 01:00:00 and
    // the fourth 02:00:00 on 09-06, now at -03:00. Midnight of 09-06 does not exist, yet --since
    // must start the day at its first real moment and count 2.
    QTest::newRow("Santiago, a day that begins at 01:00")
        << QByteArray("America/Santiago") << santiago << QStringList{"--since", "2026-09-06"}
        << QStringList{"2026-09-06:2"};
    // The other side of the same boundary: the end of 09-05 has to include 03:59:59 UTC and leave
    // out 04:00:00 UTC. Together the two cases count each of the four rows once.
    QTest::newRow("Santiago, the day before it")
        << QByteArray("America/Santiago") << santiago << QStringList{"--until", "2026-09-05"}
        << QStringList{"2026-09-05:2"};
    // Half an hour ahead of whole hours, and half an hour of daylight saving in December.
    const QStringList lordHowe{"2026-06-14T13:29:59.000Z", "2026-06-14T13:30:00.000Z",
                               "2026-12-14T12:59:59.000Z", "2026-12-14T13:00:00.000Z"};
    // At +10:30, 13:29:59 UTC is 23:59:59 on 06-14 and 13:30:00 UTC is 00:00:00 on 06-15, so one
    // row is left for the day.
    QTest::newRow("Lord Howe, standard time")
        << QByteArray("Australia/Lord_Howe") << lordHowe
        << QStringList{"--since", "2026-06-15", "--until", "2026-06-15"}
        << QStringList{"2026-06-15:1"};
    // At +11:00, 13:00:00 UTC is midnight of 12-15. With the winter offset of +10:30 it would be
    // 23:30 on 12-14, and the report would show 12-14:2 instead of one row on each day.
    QTest::newRow("Lord Howe, daylight saving")
        << QByteArray("Australia/Lord_Howe") << lordHowe << QStringList{"--since", "2026-12-14"}
        << QStringList{"2026-12-14:1", "2026-12-15:1"};
    // Samoa skipped 2011-12-30: 12-29 24:00 (-10:00) was followed by 12-31 00:00 (+14:00).
    const QStringList apia{"2011-12-30T09:59:59.000Z", "2011-12-30T10:00:00.000Z"};
    // The two rows are one second apart, the last of 12-29 and the first of 12-31. A period of
    // just the missing day lies between them and has no length.
    QTest::newRow("Apia, the skipped day has nothing")
        << QByteArray("Pacific/Apia") << apia
        << QStringList{"--since", "2011-12-30", "--until", "2011-12-30"} << QStringList{};
    // The missing day as a start has to behave like the day after it, so the row at 10:00:00 UTC,
    // midnight of 12-31, is in.
    QTest::newRow("Apia, from the skipped day on")
        << QByteArray("Pacific/Apia") << apia << QStringList{"--since", "2011-12-30"}
        << QStringList{"2011-12-31:1"};
    // As an end the missing day stops where 12-29 stops, so the row of 12-31 stays out.
    QTest::newRow("Apia, up to the skipped day")
        << QByteArray("Pacific/Apia") << apia << QStringList{"--until", "2011-12-30"}
        << QStringList{"2011-12-29:1"};
}

// Writes one successful update per time into a history of its own, reports it in the given zone,
// and compares the days with their counts. The file holds UTC times; TZ alone decides on which day
// they land.
void TestHistoryReport::daysOfTheViewersZone()
{
    QFETCH(QByteArray, zone);
    QFETCH(QStringList, startedUtc);
    QFETCH(QStringList, options);
    QFETCH(QStringList, days);
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QString file = home.filePath(QStringLiteral("data/vantor-updater/")) +
                         QLatin1String(UpdateHistory::kFileName);
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    {
        UpdateHistory history(file);
        int n = 0;
        for (const QString &started : startedUtc) {
            // Row keeps bare pointers, so these two arrays must outlive the call of entryOf that
            // copies from them. A temporary in the initialiser would leave the row pointing at
            // freed memory.
            const QByteArray at = started.toLatin1();
            const QByteArray serial = "Z" + QByteArray::number(++n);
            const Row row{at.constData(), "bench-a", "alice", serial.constData(), O::Ok, 0, "", 20,
                          kModelA,        "V1.0",    ""};
            UpdateHistory::WriteResult result;
            QVERIFY2(history.save(entryOf(row), &result) > 0, qPrintable(result.error));
        }
    }
    const ProgramRun report =
        run(options + QStringList{QStringLiteral("--json")}, home.path(), zone.constData());
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    QStringList got;
    // Turned into texts such as 2011-12-31:1, so that a mismatch shows the days and counts of the
    // whole table at once.
    for (const QJsonValue &day : objectOf(report.out).value(QLatin1String("by_day")).toArray())
        got << day.toObject().value(QLatin1String("day")).toString() + QLatin1Char(':') +
                   QString::number(day.toObject().value(QLatin1String("attempts")).toInt());
    QCOMPARE(got, days);
}

// Writes the rows in the given order and returns the home folder to pass to run, or an empty
// string after a warning. QVERIFY can't be used in a method that returns a value, so callers have
// to test the result themselves.
QString TestHistoryReport::historyOf(const QList<Row> &rows, const QString &afterwards) const
{
    // Counts across calls, which gives each history a folder of its own and each SQL connection a
    // name of its own. No two histories mix, even within one test.
    static int made = 0;
    const QString home = m_dir->filePath(QStringLiteral("history-%1").arg(++made));
    const QString file =
        home + QStringLiteral("/data/vantor-updater/") + QLatin1String(UpdateHistory::kFileName);
    if (!QDir().mkpath(QFileInfo(file).path()))
        return QString();
    {
        // The block ends the UpdateHistory before the SQL below changes the file behind its back.
        UpdateHistory history(file);
        for (const Row &row : rows) {
            UpdateHistory::WriteResult result;
            if (history.save(entryOf(row), &result) <= 0) {
                qWarning("%s", qPrintable(result.error));
                return QString();
            }
        }
    }
    // Used for states that save is not asked to make, such as a row owned by another host or one
    // sealed as interrupted.
    if (!afterwards.isEmpty()) {
        const QString name = QStringLiteral("after-%1").arg(made);
        {
            QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
            db.setDatabaseName(file);
            QSqlQuery query(db);
            if (!db.open() || !query.exec(afterwards)) {
                qWarning("%s", qPrintable(query.lastError().text()));
                return QString();
            }
        }
        // Called after the block, when the connection object and the query that refer to this name
        // have been destroyed.
        QSqlDatabase::removeDatabase(name);
    }
    return home;
}

// Each row is a small history, the options, a path into the JSON and the one value expected there.
// Array positions in the path rest on the report's sorting: by_station/0 is the station with the
// most attempts.
void TestHistoryReport::figures_data()
{
    QTest::addColumn<QList<Row>>("rows");
    QTest::addColumn<QString>("afterwards");
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("path");     // in the report's JSON, "/" between keys and indexes
    QTest::addColumn<QString>("expected"); // the value as compact JSON

    // The rows are handed to figures after this function has returned, so their texts have to be
    // string literals, which live as long as the program. A failure gets code 3 and its message,
    // the other outcomes neither.
    const auto row = [](const char *started, const char *station, const char *serial, O outcome,
                        int seconds = 30, int model = kModelA) {
        return Row{started,
                   station,
                   "alice",
                   serial,
                   outcome,
                   outcome == O::Failed ? 3 : 0,
                   outcome == O::Failed ? kNoAnswer : "",
                   seconds,
                   model,
                   "V1.0",
                   ""};
    };
    // Two ways to leave a unit alone, already current and package too old, which both count as
    // skipped.
    const QList<Row> skips{row("2026-05-01T01:00:00.000Z", "bench-a", "S1", O::Current),
                           row("2026-05-01T02:00:00.000Z", "bench-a", "S2", O::Current),
                           row("2026-05-01T03:00:00.000Z", "bench-a", "S3", O::OlderPackage)};
    // Skips are no first attempts either, so the yield would be 0 of 0 and is null.
    QTest::newRow("a day of skips has no yield")
        << skips << QString() << QStringList() << "total/first_pass_yield"
        << "null";
    QTest::newRow("skips are left as they were")
        << skips << QString() << QStringList() << "total/skipped"
        << "3";
    QTest::newRow("skips are no failures")
        << skips << QString() << QStringList() << "by_day/0/failed"
        << "0";

    // Tokyo: the failure is on 04-30, the success on 05-02.
    const QList<Row> before{row("2026-04-30T12:00:00.000Z", "bench-a", "X1", O::Failed),
                            row("2026-05-02T01:00:00.000Z", "bench-a", "X1", O::Ok)};
    // X1 was first tried on 04-30, before the period. Its success on 05-02 is the sole row in the
    // period, but the report has to look further back to know that it is a retry.
    QTest::newRow("a first attempt before the period is looked up")
        << before << QString() << QStringList{"--since", "2026-05-01"} << "total/first_attempts"
        << "0";
    // Judged by the period alone, the retry would pass for a success at the first try and the
    // yield would be 100 %.
    QTest::newRow("a retry in the period is no first pass")
        << before << QString() << QStringList{"--since", "2026-05-01"} << "total/first_pass_ok"
        << "0";
    QTest::newRow("the whole history has the first attempt")
        << before << QString() << QStringList() << "total/first_attempts"
        << "1";

    const QList<Row> twoStations{row("2026-05-01T01:00:00.000Z", "bench-a", "Y1", O::Failed),
                                 row("2026-05-01T02:00:00.000Z", "bench-b", "Y1", O::Ok),
                                 row("2026-05-01T03:00:00.000Z", "bench-b", "Y2", O::Ok)};
    // bench-b: Y1 fixed, Y2 ok at once; bench-a: Y1's first attempt, failed.
    QTest::newRow("the station that fixed a unit has no first pass of it")
        << twoStations << QString() << QStringList() << "by_station/0/first_attempts"
        << "1";
    QTest::newRow("the first attempt's station has the unit")
        << twoStations << QString() << QStringList() << "by_station/1/first_attempts"
        << "1";
    QTest::newRow("and its failure")
        << twoStations << QString() << QStringList() << "by_station/1/first_pass_ok"
        << "0";
    // Y1 belongs to bench-a and Y2 to bench-b, 1 + 1 = 2. If bench-b were given Y1 as well, the
    // stations would add up to 3 first attempts for 2 units.
    QTest::newRow("per station first attempts add up to the total")
        << twoStations << QString() << QStringList() << "total/first_attempts"
        << "2";
    // The filter leaves out Y1's first attempt at bench-a, but that attempt still counts as the
    // first: bench-b has Y2 alone.
    QTest::newRow("one station asked for: its own first attempts")
        << twoStations << QString() << QStringList{"--station", "bench-b"} << "total/first_attempts"
        << "1";

    const QList<Row> refusals{row("2026-05-01T01:00:00.000Z", "bench-a", "R1", O::Failed, 0),
                              row("2026-05-01T02:00:00.000Z", "bench-a", "R2", O::Failed, 0),
                              row("2026-05-01T03:00:00.000Z", "bench-a", "R3", O::Failed, 0),
                              row("2026-05-01T04:00:00.000Z", "bench-a", "R4", O::Ok, 3)};
    // Three refusals that took 0 seconds stand beside one success of 3 seconds. Taken over all
    // four rows, the median would be 0.
    QTest::newRow("the median is of the successes")
        << refusals << QString() << QStringList() << "by_station/0/median_seconds"
        << "3";

    // One row left running by a process on another host, one by a process that still runs here.
    const QList<Row> running{row("2026-05-01T01:00:00.000Z", "bench-a", "Z1", O::Running),
                             row("2026-05-01T02:00:00.000Z", "bench-a", "Z2", O::Running)};
    // Z2 keeps the owner that save gave it. The three cases below expect the same treatment for
    // both rows, so the figures do not depend on which host reads the file.
    const QString elsewhere = QStringLiteral(
        "UPDATE updates SET owner_host = 'another-host', owner_pid = 4242 WHERE serial = 'Z1'");
    QTest::newRow("unfinished rows are attempts, whoever reads")
        << running << elsewhere << QStringList() << "total/attempts"
        << "2";
    QTest::newRow("unfinished rows are their own category")
        << running << elsewhere << QStringList() << "total/unfinished"
        << "2";
    QTest::newRow("unfinished rows are no failures")
        << running << elsewhere << QStringList() << "total/failed"
        << "0";

    const QList<Row> models{row("2026-05-01T01:00:00.000Z", "bench-a", "W1", O::Ok, 30, 0),
                            row("2026-05-01T02:00:00.000Z", "bench-a", "W2", O::Ok)};
    // Model 0 is written as null and sorted behind the known one. The serial W1 was given, so it
    // still counts as a unit, and its firmware is V2.0 because the update succeeded.
    QTest::newRow("a unit with no known model has its own row")
        << models << QString() << QStringList() << "firmware/1"
        << R"({"firmware":"V2.0","model":null,"release":null,"units":1})";

    // E1 was updated from a release file, E2 from the build's packages; E3's update from the
    // release failed, so it still runs what it ran.
    const QList<Row> releases{row("2026-05-01T01:00:00.000Z", "bench-a", "E1", O::Ok),
                              row("2026-05-01T02:00:00.000Z", "bench-a", "E2", O::Ok),
                              row("2026-05-01T03:00:00.000Z", "bench-a", "E3", O::Failed)};
    // 64 characters, the length of a SHA-256 digest in hex. E3 gets it as well although its update
    // failed, so the last case below can show that a failed update leaves no release behind.
    const QString fromRelease =
        QStringLiteral("UPDATE updates SET release_sha256 = '%1' WHERE serial IN ('E1', 'E3')")
            .arg(QString(64, QLatin1Char('e')));
    // By firmware, then a release before none.
    QTest::newRow("a unit updated from a release shows it")
        << releases << fromRelease << QStringList() << "firmware/1"
        << QStringLiteral(R"({"firmware":"V2.0","model":65,"release":"%1","units":1})")
               .arg(QString(64, QLatin1Char('e')));
    QTest::newRow("the build's packages are no release")
        << releases << fromRelease << QStringList() << "firmware/2"
        << R"({"firmware":"V2.0","model":65,"release":null,"units":1})";
    // V1.0 sorts before V2.0, hence position 0. E3 shows its old version with no release, although
    // its row names one.
    QTest::newRow("a failed update from a release installed none")
        << releases << fromRelease << QStringList() << "firmware/0"
        << R"({"firmware":"V1.0","model":65,"release":null,"units":1})";

    // Tokyo hours: bench-a works 10:00-11:00 (three units) and 12:00-13:00 of the next day (one),
    // bench-b 14:00-15:00 and 15:00-16:00 on one unit; alice does all of it.
    const QList<Row> pace{row("2026-05-01T01:05:00.000Z", "bench-a", "P1", O::Ok),
                          row("2026-05-01T01:20:00.000Z", "bench-a", "P2", O::Ok),
                          row("2026-05-01T01:55:00.000Z", "bench-a", "P3", O::Failed),
                          row("2026-05-02T03:00:00.000Z", "bench-a", "P4", O::Ok),
                          row("2026-05-01T05:00:00.000Z", "bench-b", "P5", O::Failed),
                          row("2026-05-01T06:10:00.000Z", "bench-b", "P5", O::Ok)};
    // P1, P2 and P3 start within the same clock hour and count it once. With P4 on the next day
    // that makes 2 hours for 4 attempts.
    QTest::newRow("hours at work: the clock hours with an attempt")
        << pace << QString() << QStringList() << "by_station/0/hours_at_work"
        << "2";
    // 4 units in 2 hours. P3 is among them although its update failed: the rate counts units
    // worked on, not successes.
    QTest::newRow("units per hour at work, per station")
        << pace << QString() << QStringList() << "by_station/0/units_per_hour"
        << "2";
    // P5 was tried at 14:00 and at 15:10, which is 1 unit in 2 hours.
    QTest::newRow("a unit tried in two hours is one unit")
        << pace << QString() << QStringList() << "by_station/1/units_per_hour"
        << "0.5";
    // alice worked at both stations: 5 units in 2 + 2 hours are 1.25.
    QTest::newRow("units per hour, per operator")
        << pace << QString() << QStringList() << "by_operator/0/units_per_hour"
        << "1.25";
    // There are no rows to save here, but the folder is made all the same, so the home that
    // historyOf returns is not empty and the check on it passes.
    QTest::newRow("no attempt, no rate")
        << QList<Row>() << QString() << QStringList() << "total/units_per_hour"
        << "null";

    auto ordered = [&row](const char *started, const char *serial, const char *workOrder) {
        Row made = row(started, "bench-a", serial, O::Ok);
        made.workOrder = workOrder;
        return made;
    };
    const QList<Row> orders{ordered("2026-05-01T01:00:00.000Z", "O1", "WO-1"),
                            ordered("2026-05-01T02:00:00.000Z", "O2", "WO-1"),
                            ordered("2026-05-01T03:00:00.000Z", "O3", "WO-2"),
                            ordered("2026-05-01T04:00:00.000Z", "O4", "")};
    // Compares a complete group. The keys are in alphabetical order, as Qt writes them, and the
    // last three raw strings join into one text without spaces or line breaks.
    QTest::newRow("the work order with most attempts first")
        << orders << QString() << QStringList() << "by_work_order/0"
        << R"({"attempts":2,"failed":0,"first_attempts":2,"first_pass_ok":2,"first_pass_yield":1,)"
           R"("hours_at_work":2,"median_seconds":30,"ok":2,"skipped":0,"unfinished":0,)"
           R"("units":2,"units_per_hour":1,"work_order":"WO-1"})";
    // The rows without a work order and WO-2 have one attempt each, and the nameless group comes
    // before the named one.
    QTest::newRow("rows without a work order: a group of their own")
        << orders << QString() << QStringList() << "by_work_order/1/work_order"
        << "null";
    QTest::newRow("then the others by name")
        << orders << QString() << QStringList() << "by_work_order/2/work_order"
        << R"("WO-2")";

    // Written running, then sealed as the next updater does once it finds the process gone.
    const QList<Row> interrupted{row("2026-05-01T01:00:00.000Z", "bench-a", "I1", O::Running)};
    // The row still says running, and what marks it as interrupted is the seal set by the SQL. It
    // has neither code nor message, so both are null.
    QTest::newRow("an interrupted row is said to be")
        << interrupted << QString::fromLatin1(kInterruptAll) << QStringList() << "failures/0"
        << R"({"code":null,"count":1,"message":null,"outcome":"interrupted"})";
}

// Follows the path through the report one step at a time and compares the value it reaches as
// compact JSON text, which lets a single column of the table hold numbers, nulls and whole
// objects.
void TestHistoryReport::figures()
{
    QFETCH(QList<Row>, rows);
    QFETCH(QString, afterwards);
    QFETCH(QStringList, options);
    QFETCH(QString, path);
    QFETCH(QString, expected);
    const QString home = historyOf(rows, afterwards);
    QVERIFY(!home.isEmpty());
    const ProgramRun report = run(options + QStringList{QStringLiteral("--json")}, home);
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    QJsonValue at = objectOf(report.out);
    // A step that reads as a number is an index into an array, any other a key.
    // by_station/0/hours_at_work takes the section, then its first entry, then the figure.
    for (const QString &step : path.split(QLatin1Char('/'))) {
        bool index = false;
        const int i = step.toInt(&index);
        at = index ? at.toArray().at(i) : at.toObject().value(step);
    }
    // A lone number or null can't be a QJsonDocument, so the value is put into an array and the
    // two brackets are cut off again: [null] becomes null.
    const QByteArray got = QJsonDocument(QJsonArray{at}).toJson(QJsonDocument::Compact);
    QCOMPARE(QString::fromUtf8(got.mid(1, got.size() - 2)), expected);
}

// Station names with invisible, overlong and double-width characters go through the text, CSV and
// HTML output. In each, the invisible ones must show up as escapes; the table must also stay
// aligned and long names must be cut.
void TestHistoryReport::namesShownSafely()
{
    // U+202E makes the text after it run from right to left, and U+200B has no width. Printed as
    // they are, they could make one name look like another.
    const QString hostile = QStringLiteral("x\u202eevil\u200b.exe");
    const QString longName(300, QLatin1Char('L'));
    const QString wide = QStringLiteral("\uff21\uff22\u5168\u89d2"); // "ＡＢ全角": 8 cells
    // The rows point into these arrays, so they are kept in variables that live until historyOf
    // has saved the entries.
    const QByteArray names[] = {hostile.toUtf8(), longName.toUtf8(), wide.toUtf8(),
                                QByteArrayLiteral("plain")};
    const QByteArray serials[] = {"N0", "N1", "N2", "N3"};
    QList<Row> rows;
    int n = 0;
    for (const QByteArray &name : names) {
        rows << Row{"2026-05-01T01:00:00.000Z",
                    name.constData(),
                    "alice",
                    serials[n].constData(),
                    O::Running,
                    0,
                    "",
                    30,
                    kModelA,
                    "V1.0",
                    ""};
        ++n;
    }
    // The rows go in as running and are then all sealed at once, which gives each of the four
    // stations one interrupted update to show.
    const QString home = historyOf(rows, QLatin1String(kInterruptAll));
    QVERIFY(!home.isEmpty());

    const ProgramRun text = run({}, home);
    QVERIFY2(text.code == 0, qPrintable(text.why()));
    QVERIFY2(!text.out.contains(QChar(0x202E)) && !text.out.contains(QChar(0x200B)),
             qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("x\\u202eevil\\u200b.exe")), qPrintable(text.out));
    // The 300 letters must not appear in full; the next check wants them to break off in an
    // ellipsis.
    QVERIFY2(!text.out.contains(longName), qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("LLLL\u2026")), qPrintable(text.out));
    QVERIFY2(text.out.contains(QStringLiteral("interrupted")), qPrintable(text.out));
    // The per-station table lines up on terminal cells, in English and in Japanese: every line
    // as wide as its heading (the first line led by the empty key's column; indexOf matches a
    // whole line).
    const auto cells = [](const QString &line) {
        int width = 0;
        for (const QChar c : line)
            width += (c.unicode() >= 0x3000 && c.unicode() <= 0x9FFF) ||
                             (c.unicode() >= 0xFF00 && c.unicode() <= 0xFF60)
                         ? 2
                         : 1;
        return width;
    };
    // An empty language leaves the environment as programEnvironment made it. The Japanese run has
    // headings made of wide characters, so there the heading itself must be padded by cells too.
    for (const QString &language : {QString(), QStringLiteral("ja_JP.UTF-8")}) {
        const ProgramRun shown = run({}, home, kZone, language);
        QVERIFY2(shown.code == 0, qPrintable(shown.why()));
        const QStringList lines = shown.out.split(QLatin1Char('\n'));
        const int heading = lines.indexOf(QRegularExpression(QStringLiteral(" {26,}\\S.*")));
        QVERIFY2(heading >= 0, qPrintable(shown.out));
        const int width = cells(lines.at(heading));
        // The lines after the heading are the stations, one for each name, so the loop is tied to
        // the size of `names`.
        for (int i = heading + 1; i < heading + 1 + int(std::size(names)); ++i)
            QVERIFY2(cells(lines.at(i)) == width,
                     qPrintable(lines.at(heading) + QLatin1Char('\n') + lines.at(i)));
        if (!language.isEmpty())
            QVERIFY2(shown.out.contains(QStringLiteral("中断")), // "中断"
                     qPrintable(shown.out));
    }
    QVERIFY2(text.out.contains(wide), qPrintable(text.out));

    // The comma in the last check shows that the escaped name is a complete field.
    const ProgramRun csv = run({QStringLiteral("--csv")}, home);
    QVERIFY2(csv.code == 0, qPrintable(csv.why()));
    QVERIFY2(!csv.out.contains(QChar(0x202E)) && !csv.out.contains(QChar(0x200B)),
             qPrintable(csv.out));
    QVERIFY2(csv.out.contains(QStringLiteral("x\\u202eevil\\u200b.exe,")), qPrintable(csv.out));

    // In the page the cell holds 39 letters and an ellipsis, 40 characters in all, and the title
    // attribute carries the whole 300.
    const QString path = m_dir->filePath(QStringLiteral("names.html"));
    const ProgramRun made = run({QStringLiteral("--html"), path}, home);
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    QVERIFY(!page.contains(QChar(0x202E)) && !page.contains(QChar(0x200B)));
    QVERIFY(page.contains(QStringLiteral("x\\u202eevil\\u200b.exe")));
    // Shortened in the table, whole in its tooltip.
    QVERIFY(page.contains(
        QStringLiteral("title=\"%1\">%2\u2026</td>").arg(longName, QString(39, QLatin1Char('L')))));
    QVERIFY(page.contains(QStringLiteral(">interrupted<")));
    QVERIFY(page.contains(QStringLiteral("id=\"definitions\"")));
}

// Reads the bars' positions from the page's SVG and checks that distance stands for time: days
// without updates take up room instead of being closed up.
void TestHistoryReport::chartOnATimeAxis()
{
    const auto ok = [](const char *started, const char *serial) {
        return Row{started, "bench-a", "alice", serial, O::Ok, 0, "", 30, kModelA, "V1.0", ""};
    };
    // Tokyo days 05-01, 05-02 and 05-20: 17 days without an update between.
    const QString home =
        historyOf({ok("2026-05-01T01:00:00.000Z", "T1"), ok("2026-05-02T01:00:00.000Z", "T2"),
                   ok("2026-05-20T01:00:00.000Z", "T3")});
    QVERIFY(!home.isEmpty());
    const QString path = m_dir->filePath(QStringLiteral("axis.html"));
    const ProgramRun made = run({QStringLiteral("--html"), path}, home);
    QVERIFY2(made.code == 0, qPrintable(made.why()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString page = QString::fromUtf8(file.readAll());
    // The bars stand where their days are: 05-02 one slot after 05-01, 05-20 nineteen.
    QRegularExpression bar(
        QStringLiteral("<rect class=\"bar ok\" x=\"([0-9.]+)\"[^>]*data-day=\"([0-9-]+)\""));
    // Keyed by day. The pattern matches successful bars alone, which is enough here because the
    // three rows all succeeded, and gives one bar per day.
    QMap<QString, double> x;
    for (auto match = bar.globalMatch(page); match.hasNext();) {
        const auto each = match.next();
        x.insert(each.captured(2), each.captured(1).toDouble());
    }
    QCOMPARE(x.size(), 3);
    const double slot =
        x.value(QStringLiteral("2026-05-02")) - x.value(QStringLiteral("2026-05-01"));
    // Without this, three bars at the same place would pass the next check, as 19 times 0 is 0.
    QVERIFY(slot > 0);
    // 05-20 is 19 days after 05-01. Half a unit is allowed because the positions in the page may
    // be rounded.
    QVERIFY(qAbs(x.value(QStringLiteral("2026-05-20")) - x.value(QStringLiteral("2026-05-01")) -
                 19 * slot) < 0.5);
    // The gap runs from 05-03 to 05-19, which is 17 days. The two days with updates beside it are
    // not counted.
    QVERIFY2(page.contains(QStringLiteral("class=\"gap\"")) &&
                 page.contains(QStringLiteral("data-days=\"17\"")),
             "the long gap is marked");
}

// Sends the fixture to a PostgreSQL server and reads the report back three times: as the owner,
// filtered to one station and period, and as a login without the right to temporary tables. The
// full reports must equal expectedReport(true), whichever way the rows were read.
void TestHistoryReport::serverGivesTheSameReport()
{
    const auto cluster = std::make_unique<PgCluster>();
    if (!cluster->isRunning()) {
        const QByteArray why = cluster->skipReason().toUtf8();
        // Where the policy requires every test, a server that can't be started is a failure.
        // Elsewhere the test is skipped and says why.
        if (testpolicy::everyTestRequired())
            QFAIL(why.constData());
        QSKIP(why.constData());
    }
    QString error;
    const QString database = QStringLiteral("report");
    QVERIFY2(cluster->createDatabase(database, &error), qPrintable(error));
    const QString owner =
        cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    // The owner sets the server up and takes this station's rows, as a bench would send them.
    // From a copy: a push seals U7 into the station's chain as interrupted, and the other tests
    // read the fixture as it was written.
    const QString pushing = m_dir->filePath(QStringLiteral("pushing"));
    const QString fileIn =
        QStringLiteral("/data/vantor-updater/") + QLatin1String(UpdateHistory::kFileName);
    QVERIFY(QDir().mkpath(QFileInfo(pushing + fileIn).path()));
    QVERIFY(QFile::copy(m_home + fileIn, pushing + fileIn));
    // The order matters: init-server prepares the database that push then fills. Both run as the
    // owner, who is therefore the sender of the rows.
    for (const QString &step : {QStringLiteral("init-server"), QStringLiteral("push")}) {
        const ProgramRun done = runProgram(
            {QStringLiteral("history"), step, QStringLiteral("--history-server"), owner}, pushing);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
    }
    // The rows are read once into the session's temporary tables, where the login may make them.
    const QString plainStatements = QStringLiteral("read without temporary tables");
    // Run from the empty home, so the rows can only have come from the server. --verbose is there
    // for the check on stderr that follows.
    const ProgramRun report =
        run({QStringLiteral("--json"), QStringLiteral("--server"),
             QStringLiteral("--history-server"), owner, QStringLiteral("--verbose")},
            m_emptyHome);
    QVERIFY2(report.code == 0, qPrintable(report.why()));
    QVERIFY2(!report.err.contains(plainStatements), qPrintable(report.why()));
    // take removes the section as it returns it, since differences would report a key that
    // expectedReport doesn't have.
    QJsonObject got = objectOf(report.out);
    // The server also tells which login role sent the rows: here the owner sent every one.
    const QJsonArray roles = got.take(QLatin1String("by_login_role")).toArray();
    QCOMPARE(roles.size(), 1);
    QCOMPARE(roles.at(0).toObject().value(QLatin1String("login_role")).toString(),
             QLatin1String(PgCluster::kOwner));
    // The two defaults differ on purpose: if both figures were missing, -1 and -2 would still fail
    // to match.
    QCOMPARE(
        roles.at(0).toObject().value(QLatin1String("attempts")).toInt(-1),
        got.value(QLatin1String("total")).toObject().value(QLatin1String("attempts")).toInt(-2));
    const QString differs = differences(got, true);
    QVERIFY2(differs.isEmpty(), qPrintable(differs));

    const ProgramRun station = run(
        {QStringLiteral("--json"), QStringLiteral("--server"), QStringLiteral("--history-server"),
         owner, QStringLiteral("--since"), QStringLiteral("2026-03-04"),
         QStringLiteral("--station"), QStringLiteral("bench-b"), QStringLiteral("--verbose")},
        m_emptyHome);
    QVERIFY2(station.code == 0, qPrintable(station.why()));
    QVERIFY2(!station.err.contains(plainStatements), qPrintable(station.why()));
    // From 03-04 on, bench-b has the stopped U1 and the interrupted U7. Both filters are needed
    // for this result: the day has 3 rows on the server and the station 5.
    QCOMPARE(objectOf(station.out)
                 .value(QLatin1String("total"))
                 .toObject()
                 .value(QLatin1String("attempts"))
                 .toInt(-1),
             2);

    // A reader the server refuses temporary tables gets the same report.
    QVERIFY2(cluster->admin(database,
                            {QStringLiteral("REVOKE TEMPORARY ON DATABASE report FROM PUBLIC"),
                             QStringLiteral("GRANT SELECT ON ALL TABLES IN SCHEMA public TO %1")
                                 .arg(QLatin1String(PgCluster::kBench))},
                            &error),
             qPrintable(error));
    // PostgreSQL gives the right to temporary tables to PUBLIC by default, so the REVOKE takes it
    // from the bench login, and the GRANT lets that login read the tables that exist by now.
    const ProgramRun reader = run(
        {QStringLiteral("--json"), QStringLiteral("--server"), QStringLiteral("--history-server"),
         cluster->connectionString(database, PgCluster::kBench, PgCluster::kBenchPassword),
         QStringLiteral("--verbose")},
        m_emptyHome);
    QVERIFY2(reader.code == 0, qPrintable(reader.why()));
    // Here the message must appear, in contrast to the owner's runs. It proves that the other way
    // of reading was really used, so that the equal report means something.
    QVERIFY2(reader.err.contains(plainStatements), qPrintable(reader.why()));
    QJsonObject read = objectOf(reader.out);
    // Its content is not compared for this login; it is taken out so that the remaining keys
    // match.
    read.remove(QLatin1String("by_login_role"));
    const QString readDiffers = differences(read, true);
    QVERIFY2(readDiffers.isEmpty(), qPrintable(readDiffers));
}

// Has Chromium lay out the page of the fixture and compares what it measured with the known
// counts, then takes a screenshot and prints a PDF. Measuring is done on a copy with a script
// added; the screenshot and the PDF come from the page as the program wrote it.
void TestHistoryReport::pageInABrowser()
{
    const QString browser = QStandardPaths::findExecutable(QStringLiteral("chromium"));
    if (browser.isEmpty()) {
        if (testpolicy::everyTestRequired())
            QFAIL("chromium is not installed (scripts/install-deps.sh installs it)");
        QSKIP("chromium is not installed");
    }
    const QString page = m_dir->filePath(QStringLiteral("report.html"));
    const ProgramRun made = run({QStringLiteral("--html"), page}, m_home);
    QVERIFY2(made.code == 0, qPrintable(made.why()));

    // A copy of the page with a script that measures what the browser laid out.
    QFile file(page);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QByteArray html = file.readAll();
    // Checked on the page as the program wrote it, before the script goes in.
    QVERIFY2(!html.contains("src=") && !html.contains("href="),
             "the page loads nothing from outside");
    QFile script(QStringLiteral(SOURCE_DIR "/tests/cli/data/measurepage.js"));
    QVERIFY(script.open(QIODevice::ReadOnly));
    // Placed just before the end of the body, so the elements it measures have already been parsed
    // when it runs.
    html.replace("</body>", "<script>" + script.readAll() + "</script></body>");
    const QString measured = m_dir->filePath(QStringLiteral("measured.html"));
    QFile copy(measured);
    QVERIFY(copy.open(QIODevice::WriteOnly));
    copy.write(html);
    // Closing flushes the copy to disk before the browser opens it.
    copy.close();

    // One headless run of the browser, true when it ended by itself with code 0. The profile lies
    // in m_dir, so the user's own is not touched, and the window size is the one that the checks
    // on width and image size expect. `out` may be null when the run writes a file.
    const auto chromium = [&](const QStringList &arguments, QByteArray *out) {
        QProcess process;
        process.start(browser,
                      QStringList{QStringLiteral("--headless"), QStringLiteral("--no-sandbox"),
                                  QStringLiteral("--disable-gpu"),
                                  QStringLiteral("--user-data-dir=") +
                                      m_dir->filePath(QStringLiteral("profile")),
                                  QStringLiteral("--window-size=1280,720")} +
                          arguments);
        // Also false when the browser could not be started. After a timeout it is killed and
        // waited for, so that no process outlives the QProcess object.
        if (!process.waitForFinished(kBrowserTimeoutMs)) {
            process.kill();
            process.waitForFinished();
            return false;
        }
        if (out)
            *out = process.readAllStandardOutput();
        return process.exitCode() == 0;
    };
    QByteArray dom;
    QVERIFY(
        chromium({QStringLiteral("--dump-dom"), QUrl::fromLocalFile(measured).toString()}, &dom));
    // The dump contains the added script too, whose text could hold the same tag, so the last
    // match is taken as the element it made.
    const int start = dom.lastIndexOf("<pre id=\"measure\">");
    const int end = dom.indexOf("</pre>", start);
    QVERIFY2(start >= 0 && end > start, dom.right(400).constData());
    // 18 is the length of the opening tag searched for above.
    QByteArray json = dom.mid(start + 18, end - start - 18);
    // The dump escapes text as HTML, which has to be undone before parsing. The ampersand comes
    // last: done first, it would turn an escaped &amp;lt; into &lt; and then wrongly into a
    // bracket.
    json.replace("&lt;", "<").replace("&gt;", ">").replace("&amp;", "&");
    const QJsonObject layout = QJsonDocument::fromJson(json).object();
    QVERIFY2(!layout.isEmpty(), json.constData());

    // Nothing wider than the window: no sideways scrolling at 1280 × 720.
    QVERIFY2(layout.value(QLatin1String("scrollWidth")).toInt() <= 1280, json.constData());
    // Lower bounds that a chart fails if it is missing or has collapsed, since an absent size
    // reads as 0.
    for (const char *chart : {"chart-days", "chart-yield", "chart-failures", "chart-firmware"}) {
        const QJsonObject box =
            layout.value(QLatin1String("charts")).toObject().value(QLatin1String(chart)).toObject();
        QVERIFY2(box.value(QLatin1String("width")).toDouble() > 100 &&
                     box.value(QLatin1String("height")).toDouble() > 20,
                 chart);
    }
    // Each day's bars stand on the same scale: their heights per attempt are all alike, and the
    // parts are those of the fixture.
    const QJsonArray bars = layout.value(QLatin1String("days")).toArray();
    QStringList parts;
    double perAttempt = -1;
    for (const QJsonValue &each : bars) {
        const QJsonObject bar = each.toObject();
        // mid(5) drops the year and its dash, so the parts read like "03-02 ok 2".
        parts << bar.value(QLatin1String("day")).toString().mid(5) + QLatin1Char(' ') +
                     bar.value(QLatin1String("kind")).toString() + QLatin1Char(' ') +
                     QString::number(bar.value(QLatin1String("count")).toInt());
        // If two attempts give a bar twice as high as one, height divided by count is the same for
        // each bar. The first bar sets the value and the others may differ by less than half a
        // pixel.
        const double per = bar.value(QLatin1String("height")).toDouble() /
                           bar.value(QLatin1String("count")).toInt();
        if (perAttempt < 0)
            perAttempt = per;
        QVERIFY2(qAbs(per - perAttempt) < 0.5, json.constData());
    }
    // Also fails if the script found no bars at all, because the value is then still -1.
    QVERIFY(perAttempt > 5);
    // The parts follow by_day of the file's report, with no bar for a count of 0: 03-03 has no
    // skipped part. Their counts add up to the 11 attempts.
    QCOMPARE(parts, (QStringList{"03-02 ok 2", "03-02 failed 1", "03-02 skipped 1", "03-03 ok 1",
                                 "03-03 failed 2", "03-04 failed 2", "03-04 unfinished 2"}));
    // The yield bars are their share of the track.
    for (const QJsonValue &each : layout.value(QLatin1String("yield")).toArray()) {
        // A share of 1/3 has to fill a third of its track, to within a pixel.
        const QJsonObject bar = each.toObject();
        QVERIFY2(qAbs(bar.value(QLatin1String("width")).toDouble() -
                      bar.value(QLatin1String("share")).toDouble() *
                          bar.value(QLatin1String("track")).toDouble()) < 1,
                 json.constData());
    }
    // The loop above passes on an empty list, so the number of bars is checked as well. The 4
    // failures are the file's groups; the interrupted one exists on the server alone.
    QCOMPARE(layout.value(QLatin1String("yield")).toArray().size(), 2);
    QCOMPARE(layout.value(QLatin1String("failures")).toArray().size(), 4);

    // The screenshot a person would see, and the page printed.
    const QString shot = m_dir->filePath(QStringLiteral("report.png"));
    QVERIFY(chromium({QStringLiteral("--screenshot=") + shot, QUrl::fromLocalFile(page).toString()},
                     nullptr));
    const QImage image(shot);
    QCOMPARE(image.size(), QSize(1280, 720));
    // The bars' green is on it.
    bool green = false;
    // Looks at every second pixel in both directions and stops at the first exact match. Bars are
    // larger than that grid, so none can slip through it, and a blank page would have no such
    // pixel.
    for (int y = 0; y < image.height() && !green; y += 2)
        for (int x = 0; x < image.width() && !green; x += 2)
            green = image.pixel(x, y) == qRgb(0x2e, 0x7d, 0x32);
    QVERIFY(green);
    const QString pdf = m_dir->filePath(QStringLiteral("report.pdf"));
    QVERIFY(
        chromium({QStringLiteral("--print-to-pdf=") + pdf, QStringLiteral("--no-pdf-header-footer"),
                  QUrl::fromLocalFile(page).toString()},
                 nullptr));
    QFile printed(pdf);
    QVERIFY(printed.open(QIODevice::ReadOnly));
    // The signature at the start of a PDF file, so an empty file or an error text does not count
    // as printed.
    QVERIFY(printed.read(5) == "%PDF-");
    // Set by whoever wants to look at the picture afterwards, as m_dir is deleted at the end.
    // QFile::copy does not overwrite, so an earlier picture has to be removed first.
    const QString keep = qEnvironmentVariable("UPDATER_REPORT_SCREENSHOT");
    if (!keep.isEmpty()) {
        QFile::remove(keep);
        QVERIFY(QFile::copy(shot, keep));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed; loading a QImage works without
// one. The include below brings in the moc output that a Q_OBJECT class defined in a .cpp file
// needs.
QTEST_GUILESS_MAIN(TestHistoryReport)
#include "tst_historyreport.moc"
