/*
 * Checks that ended update rows saved in a local SQLite history reach a PostgreSQL server once,
 * and stay marked as unpushed when they cannot. A typical test saves rows built by endedEntry,
 * gives a HistoryOutbox that history and a connection string, calls pushPending and waits for the
 * round before reading its outcome. The result is then checked from both ends: a query on the
 * server, and rawColumn on the local file. The tests share one PgCluster but create databases of
 * their own on it, and init gives each run an empty folder for the history file.
 */
#include "history/historyschema.h"
#include "history/server/historyoutbox.h"
#include "history/server/historyserver.h"
#include "history/updatehistory.h"

#include "fakepgserver.h"
#include "pgcluster.h"
#include "samplerow.h"
#include "testpolicy.h"

#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// One round of the outbox: a few attempts' worth, each bounded by the server's time-outs.
constexpr int kRoundWaitMs = 4 * HistoryOutbox::kAttemptWaitMs;

// A finished row as a recorder leaves it, provenance included.
HistoryEntry endedEntry(const QString &serial, HistoryEntry::Outcome outcome, int minute)
{
    // The minute is the caller's and must lie in 0 to 59, or QTime is invalid. Seconds and
    // milliseconds are fixed, so minute 3 starts at 09:03:07.250 UTC.
    HistoryEntry e = sampleRow(
        serial, QDateTime(QDate(2025, 3, 14), QTime(9, minute, 7, 250), Qt::UTC), outcome);
    // A running row gets no end, duration or code here. An ended one that started at 09:03:07.250
    // finishes at 09:03:07.507, in step with the 257 ms duration, with code 0 for Ok and 2 for the
    // other ended outcomes.
    if (outcome != HistoryEntry::Outcome::Running) {
        e.finished = e.started.addMSecs(257);
        e.durationMs = 257;
        e.code = outcome == HistoryEntry::Outcome::Ok ? 0 : 2;
    }
    // New for each call, so separate entries count as separate updates. The braces are left off
    // because serverUids returns PostgreSQL's text form, which has none.
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.appSha256 = QString(64, QLatin1Char('a'));
    e.langSha256 = QString(64, QLatin1Char('b'));
    e.osUser = QStringLiteral("tech");
    e.operatorId = QStringLiteral("op-17");
    e.station = QStringLiteral("desk-2");
    return e;
}

// Runs statements on the file as another program would.
bool rawExec(const QString &path, const QStringList &statements)
{
    bool ok = true;
    {
        // The handle and the query must be destroyed before removeDatabase, which otherwise warns
        // that the connection is still in use; the inner block sees to that. The same name can
        // then be added again by the next call.
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        ok = db.open();
        QSqlQuery query(db);
        for (const QString &statement : statements)
            ok = ok && query.exec(statement);
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return ok;
}

// Returns the first column of the result as text, in the query's order, with SQL NULL spelled out
// so that it differs from an empty text. Errors are not reported: a failed open or query gives an
// empty list, which then fails a comparison with expected values.
QStringList rawColumn(const QString &path, const QString &sql)
{
    QStringList values;
    {
        QSqlDatabase db =
            QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        db.open();
        QSqlQuery query(db);
        query.exec(sql);
        while (query.next())
            values << (query.value(0).isNull() ? QStringLiteral("NULL")
                                               : query.value(0).toString());
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
    return values;
}

} // namespace

// Qt Test runs the private slots: initTestCase once, init before each data row, cleanupTestCase at
// the end. A slot ending in _data fills the table from which QFETCH reads in the slot of the same
// name without the suffix.
class TestHistoryOutbox : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void migrationGivesOldRowsAUid_data();
    void migrationGivesOldRowsAUid();
    void roundTrip();
    void pushesEndedRowsOnce();
    void cutOffBeforeTheLocalMark();
    void keptWhenTheServerCannotTakeIt_data();
    void keptWhenTheServerCannotTakeIt();
    void pushesInTransactions_data();
    void pushesInTransactions();
    void refusedAttemptKeepsItsSerial_data();
    void refusedAttemptKeepsItsSerial();
    void pushedOnceVerificationSettles_data();
    void pushedOnceVerificationSettles();
    void silentServerIsLeftAtTheBound_data();
    void silentServerIsLeftAtTheBound();

private:
    QString freshDatabase(bool withSchema = true);
    QString historyPath() const { return m_dir->filePath(QStringLiteral("history.sqlite")); }
    QStringList serverUids(const QString &database);

    std::unique_ptr<PgCluster> m_cluster;
    // Replaced before each data row, which deletes the previous folder with its history file.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Counts up through the whole run, since the names built from it must stay unique on the
    // shared cluster.
    int m_databases = 0;
};

void TestHistoryOutbox::initTestCase()
{
    m_cluster = std::make_unique<PgCluster>();
}

void TestHistoryOutbox::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void TestHistoryOutbox::cleanupTestCase()
{
    m_cluster.reset();
}

QString TestHistoryOutbox::freshDatabase(bool withSchema)
{
    // The first call gives o1, the next o2. A failure below is only warned about and the name is
    // returned all the same, so it surfaces in the caller's own checks.
    const QString name = QStringLiteral("o%1").arg(++m_databases);
    QString error;
    if (!m_cluster->createDatabase(name, &error))
        qWarning() << "cannot create a database:" << error;
    if (withSchema) {
        HistoryServer owner(
            m_cluster->connectionString(name, PgCluster::kOwner, PgCluster::kOwnerPassword));
        HistoryServer::Failure failure;
        if (!owner.initSchema(&failure))
            qWarning() << "cannot create the schema:" << failure.text;
    }
    return name;
}

// Sorted by the text of the uid, not by insertion, so a caller expecting several uids must sort
// its list too.
QStringList TestHistoryOutbox::serverUids(const QString &database)
{
    QString error;
    return m_cluster->column(
        database, QStringLiteral("SELECT CAST(uid AS text) FROM updates ORDER BY 1"), &error);
}

void TestHistoryOutbox::migrationGivesOldRowsAUid_data()
{
    QTest::addColumn<int>("version");
    QTest::newRow("version 1") << 1;
    QTest::newRow("version 2") << 2;
}

// Builds an old history file by hand, lets upgrade bring it to the current schema and reads it
// back with plain SQL. In the NULL0 check, coalesce picks the first provenance value that is set,
// or the text NULL if none is, and the pushed flag 0 is appended; a made-up value or a set flag
// would change that text.
void TestHistoryOutbox::migrationGivesOldRowsAUid()
{
    QFETCH(int, version);
    QStringList statements;
    for (int step = 1; step <= version; ++step)
        statements << HistorySchema::step(step);
    const QString row =
        QStringLiteral("INSERT INTO updates (started, source, updater_version, build_title, "
                       "build_hwtype, build_hwlimit, build_version, build_language, state, code, "
                       "owner_host, owner_pid, owner_start, owner_boot, owner_token) VALUES "
                       "('2024-01-0%1T10:00:00.000Z', 'window', '0.0.1', 'T', 0, 0, 'V1', 'EN', "
                       "'ok', 0, 'h', 1, '1', 'b', 't')");
    statements << row.arg(1) << row.arg(2)
               << QStringLiteral("PRAGMA user_version = %1").arg(version);
    QVERIFY(rawExec(historyPath(), statements));

    UpdateHistory history(historyPath());
    QString error;
    QVERIFY2(history.upgrade(&error), qPrintable(error));

    const QStringList uids = rawColumn(historyPath(), QStringLiteral("SELECT uid FROM updates"));
    QCOMPARE(uids.size(), 2);
    // The form of a random UUID in lower case: the version digit 4 opens the third group, and a
    // variant digit of 8, 9, a or b opens the fourth.
    const QRegularExpression v4(
        QStringLiteral("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$"));
    for (const QString &uid : uids)
        QVERIFY2(v4.match(uid).hasMatch(), qPrintable(uid));
    QVERIFY(uids[0] != uids[1]);
    // What the old rows never knew stays unknown; neither is pushed.
    QCOMPARE(rawColumn(historyPath(),
                       QStringLiteral("SELECT coalesce(app_sha256, lang_sha256, os_user, operator, "
                                      "station, 'NULL') || pushed FROM updates")),
             QStringList({QStringLiteral("NULL0"), QStringLiteral("NULL0")}));
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("PRAGMA user_version")),
             QStringList(QString::number(HistorySchema::kVersion)));
}

void TestHistoryOutbox::roundTrip()
{
    REQUIRE_CLUSTER();
    // A local row survives the trip to the server and back, and reads back as pushed.
    const QString database = freshDatabase();
    HistoryServer server(
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword));
    HistoryServer::Failure failure;
    const HistoryEntry sent = endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Failed, 3);
    QVERIFY2(server.push({sent}, nullptr, &failure), qPrintable(failure.text));
    QList<HistoryEntry> read;
    QVERIFY2(server.readEach(
                 {},
                 [&read](const HistoryEntry &row) {
                     read << row;
                     return true;
                 },
                 &failure),
             qPrintable(failure.text));
    QCOMPARE(read.size(), 1);
    const HistoryEntry &back = read.first();
    QCOMPARE(back.uid, sent.uid);
    QCOMPARE(back.outcome, sent.outcome);
    QCOMPARE(back.serial, sent.serial);
    QCOMPARE(back.code, sent.code);
    QCOMPARE(back.appSha256, sent.appSha256);
    QCOMPARE(back.langSha256, sent.langSha256);
    QCOMPARE(back.osUser, sent.osUser);
    QCOMPARE(back.operatorId, sent.operatorId);
    QCOMPARE(back.station, sent.station);
    // Not compared with sent, since endedEntry does not set the flag: a row read from the server
    // has to report itself as pushed.
    QVERIFY(back.pushed);
}

void TestHistoryOutbox::pushesEndedRowsOnce()
{
    REQUIRE_CLUSTER();
    const QString database = freshDatabase();
    UpdateHistory history(historyPath());
    const HistoryEntry ok = endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Ok, 1);
    const HistoryEntry stopped =
        endedEntry(QStringLiteral("VM2"), HistoryEntry::Outcome::Stopped, 2);
    const HistoryEntry running =
        endedEntry(QStringLiteral("VM3"), HistoryEntry::Outcome::Running, 3);
    QVERIFY(history.save(ok) > 0);
    QVERIFY(history.save(stopped) > 0);
    QVERIFY(history.save(running) > 0); // owned by this live process: never pushed

    HistoryOutbox outbox(&history, m_cluster->connectionString(database, PgCluster::kBench,
                                                               PgCluster::kBenchPassword));
    // The bench role has INSERT and SELECT only.
    QString error;
    // Must come before pushPending: without INSERT the bench role could not deliver a row.
    QVERIFY2(m_cluster->admin(database, HistoryServer::benchGrants(PgCluster::kBench), &error),
             qPrintable(error));
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    QVERIFY2(outbox.outcome().ok(),
             qPrintable(outbox.outcome().failure.text + outbox.outcome().localError));
    QCOMPARE(outbox.outcome().pushed, 2);
    QStringList expected{ok.uid, stopped.uid};
    expected.sort();
    QCOMPARE(serverUids(database), expected);
    // The serial and the flag are glued together: VM1 pushed reads VM11, VM3 unpushed reads VM30.
    QCOMPARE(rawColumn(historyPath(),
                       QStringLiteral("SELECT serial || pushed FROM updates ORDER BY id")),
             QStringList({QStringLiteral("VM11"), QStringLiteral("VM21"), QStringLiteral("VM30")}));
    QCOMPARE(m_cluster->column(database,
                               QStringLiteral("SELECT operator || ' ' || station || ' ' || os_user "
                                              "|| ' ' || app_sha256 FROM updates WHERE serial = "
                                              "'VM1'"),
                               &error),
             QStringList(QStringLiteral("op-17 desk-2 tech ") + QString(64, QLatin1Char('a'))));

    // Nothing left: a second round sends nothing.
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    // The count belongs to the latest round and is not a running total, so it falls from 2 to 0.
    QCOMPARE(outbox.outcome().pushed, 0);
    QCOMPARE(serverUids(database).size(), 2);
}

// Covers a round that repeats an insert the server already has. Sending the row again must count
// as success, leave one copy on the server and set the local flag; otherwise the row would stay
// pending although it was delivered.
void TestHistoryOutbox::cutOffBeforeTheLocalMark()
{
    REQUIRE_CLUSTER();
    const QString database = freshDatabase();
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    UpdateHistory history(historyPath());
    const HistoryEntry entry = endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Ok, 1);
    QVERIFY(history.save(entry) > 0);
    // The insert reached the server, the answer never reached the station.
    HistoryServer server(owner);
    HistoryServer::Failure failure;
    // Goes past the outbox, so the local row still says unpushed while the server already holds
    // the same uid.
    QVERIFY(server.push({entry}, nullptr, &failure));

    HistoryOutbox outbox(&history, owner);
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    QVERIFY(outbox.outcome().ok());
    QCOMPARE(serverUids(database), QStringList(entry.uid));
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("SELECT pushed FROM updates")),
             QStringList(QStringLiteral("1")));
}

void TestHistoryOutbox::keptWhenTheServerCannotTakeIt_data()
{
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("exitCode");
    QTest::newRow("wrong password") << "password" << 77;
    QTest::newRow("no table") << "table" << 69;
    QTest::newRow("server down") << "down" << 69;
}

void TestHistoryOutbox::keptWhenTheServerCannotTakeIt()
{
    QFETCH(QString, problem);
    QFETCH(int, exitCode);
    REQUIRE_CLUSTER();
    const QString database = freshDatabase(problem != QLatin1String("table"));
    // Kept in a variable because the failure text is searched for it later: a password must not
    // show up in a message.
    const QString wrong = QStringLiteral("Wrong-Pw-0e1f");
    const QString connection = m_cluster->connectionString(
        database, PgCluster::kOwner,
        problem == QLatin1String("password") ? wrong
                                             : QString::fromLatin1(PgCluster::kOwnerPassword));
    UpdateHistory history(historyPath());
    QVERIFY(history.save(endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Ok, 1)) > 0);
    if (problem == QLatin1String("down"))
        QVERIFY(m_cluster->stop());

    HistoryOutbox outbox(&history, connection);
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    const HistoryOutbox::Outcome outcome = outbox.outcome();
    // Restarted ahead of the checks on the outcome, because a failing QVERIFY or QCOMPARE returns
    // from the function and would leave the shared cluster stopped for the tests that follow.
    if (problem == QLatin1String("down")) {
        QString error;
        QVERIFY2(m_cluster->start(&error), qPrintable(error));
    }
    QVERIFY(!outcome.ok());
    QCOMPARE(outcome.kept, 1);
    QCOMPARE(outcome.failure.exitCode(), exitCode);
    QVERIFY2(!outcome.failure.text.contains(wrong), qPrintable(outcome.failure.text));
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("SELECT pushed FROM updates")),
             QStringList(QStringLiteral("0")));

    // Once the server can take it, the next round sends what was kept.
    if (problem == QLatin1String("down")) {
        // Only the stopped server works again by now: the wrong password is still in the
        // connection string and the table is still missing. The second outbox shares just the
        // history with the first, so it has to find the kept row there.
        HistoryOutbox again(&history, connection);
        again.pushPending();
        QVERIFY(again.wait(kRoundWaitMs));
        QVERIFY2(again.outcome().ok(), qPrintable(again.outcome().failure.text));
        QCOMPARE(serverUids(database).size(), 1);
    }
}

void TestHistoryOutbox::pushesInTransactions_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<bool>("reachable");
    QTest::addColumn<int>("running"); // of the rows, how many have not ended

    QTest::newRow("one row pushed") << 1 << true << 0;
    QTest::newRow("more than one transaction's worth")
        << HistoryOutbox::kRowsPerTransaction + 3 << true << 0;
    QTest::newRow("a running row stays, the rest pushed") << 3 << true << 1;
    QTest::newRow("server absent: all kept") << 4 << false << 0;
}

void TestHistoryOutbox::pushesInTransactions()
{
    QFETCH(int, rows);
    QFETCH(bool, reachable);
    QFETCH(int, running);
    REQUIRE_CLUSTER();
    const QString database = freshDatabase();
    // A host that begins with a slash names a socket directory to libpq, and this one is not meant
    // to exist, so the connection fails without any network being involved.
    const QString where = reachable ? m_cluster->connectionString(database, PgCluster::kOwner,
                                                                  PgCluster::kOwnerPassword)
                                    : QStringLiteral("host=/nonexistent/vantor dbname=v user=u");
    UpdateHistory history(historyPath());
    QStringList ended;
    // The first rows are the running ones: with 3 rows and 1 running, S0 stays and S1 and S2 go.
    // The remainder keeps the minute valid, so a row numbered 60 would start at minute 0 again.
    for (int i = 0; i < rows; ++i) {
        // A running row of this live process is never pushed.
        const HistoryEntry entry = endedEntry(
            QStringLiteral("S%1").arg(i),
            i < running ? HistoryEntry::Outcome::Running : HistoryEntry::Outcome::Ok, i % 60);
        QVERIFY(history.save(entry) > 0);
        if (i >= running)
            ended << entry.uid;
    }

    HistoryOutbox outbox(&history, where);
    // The spy must be connected before the round starts, or an early signal would be missed.
    QSignalSpy finished(&outbox, &HistoryOutbox::finished);
    outbox.pushPending();
    // One attempt a transaction at the most.
    const int transactions = 1 + rows / HistoryOutbox::kRowsPerTransaction;
    QVERIFY(finished.wait(transactions * HistoryOutbox::kAttemptWaitMs));
    const HistoryOutbox::Outcome outcome = outbox.outcome();
    // A running row counts neither as pushed nor as kept. With 3 rows and 1 running the result is
    // 2 and 0; with the server absent and 4 ended rows it is 0 and 4.
    QCOMPARE(outcome.pushed, reachable ? ended.size() : 0);
    QCOMPARE(outcome.kept, reachable ? 0 : ended.size());
    QCOMPARE(outcome.failure.kind, reachable ? HistoryServer::Failure::Kind::None
                                             : HistoryServer::Failure::Kind::Unreachable);
    QVERIFY2(outcome.localError.isEmpty(), qPrintable(outcome.localError));
    ended.sort();
    QCOMPARE(serverUids(database), reachable ? ended : QStringList());
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("SELECT count(*) FROM updates WHERE pushed")),
             QStringList(QString::number(reachable ? ended.size() : 0)));
}

void TestHistoryOutbox::refusedAttemptKeepsItsSerial_data()
{
    QTest::addColumn<int>("code");
    QTest::newRow("77: not permitted") << 77;
    QTest::newRow("75: another updater has it") << 75;
}

void TestHistoryOutbox::refusedAttemptKeepsItsSerial()
{
    QFETCH(int, code);
    REQUIRE_CLUSTER();
    const QString database = freshDatabase();
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    // Refused before a byte was sent: no identity, the serial enumeration listed.
    const QString serial = QStringLiteral("VM-LISTED-%1").arg(code);
    HistoryEntry refused = endedEntry(serial, HistoryEntry::Outcome::Failed, 4);
    refused.identityRead = false;
    refused.model = 0;
    refused.hwRevision = 0;
    refused.firmwareBefore = QString();
    refused.code = code;
    refused.message = QStringLiteral("refused");
    UpdateHistory history(historyPath());
    QVERIFY(history.save(refused) > 0);
    QList<HistoryEntry> local;
    QVERIFY(history.read(&local, serial));
    QCOMPARE(local.size(), 1);

    HistoryOutbox outbox(&history, owner);
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    QVERIFY2(outbox.outcome().ok(),
             qPrintable(outbox.outcome().failure.text + outbox.outcome().localError));
    QCOMPARE(outbox.outcome().pushed, 1);

    // `history --server --serial` finds it as `history --serial` does.
    HistoryServer server(owner);
    HistoryServer::Failure failure;
    QList<HistoryEntry> remote;
    HistoryServer::Filter filter;
    filter.serial = serial;
    QVERIFY2(server.readEach(
                 filter,
                 [&remote](const HistoryEntry &row) {
                     remote << row;
                     return true;
                 },
                 &failure),
             qPrintable(failure.text));
    QCOMPARE(remote.size(), 1);
    QCOMPARE(remote.first().uid, refused.uid);
    QCOMPARE(remote.first().serial, serial);
    // The flag has to travel as well, or the zero model and revision would read as real values.
    QVERIFY(!remote.first().identityRead);
    QCOMPARE(remote.first().code, code);
}

// Defines main with a QCoreApplication, so no display is needed. The class is declared in a .cpp,
// so its moc output has to be included here. The test functions defined below still run, because
// moc takes the slots from the class declaration, not from where their bodies stand.
QTEST_GUILESS_MAIN(TestHistoryOutbox)
#include "tst_historyoutbox.moc"

void TestHistoryOutbox::pushedOnceVerificationSettles_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("onServer"); // firmware_after|verification, empty: not pushed

    QTest::newRow("still waiting") << "waiting" << QString();
    QTest::newRow("verified") << "verified"
                              << "V2.3.6|verified";
    QTest::newRow("not taken") << "not-taken"
                               << "V2.3.5|not-taken";
    QTest::newRow("not back") << "not-back"
                              << "NULL|not-back";
    // The process died while waiting: the row goes once its window has closed, unverified.
    QTest::newRow("window closed, nobody left") << "abandoned"
                                                << "NULL|NULL";
}

// An ended row is held back while its verification is open, and goes once there is a verdict or
// the time in verifyUntil has passed. Since a row is sent once, one sent too early would reach the
// server without its verdict.
void TestHistoryOutbox::pushedOnceVerificationSettles()
{
    QFETCH(QString, state);
    QFETCH(QString, onServer);
    REQUIRE_CLUSTER();
    const QString database = freshDatabase();
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    UpdateHistory history(historyPath());
    HistoryEntry entry = endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Ok, 1);
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // Only the abandoned case has a closed window, one second ago. The others have 600 seconds
    // left, so the settled ones show that a verdict releases the row without waiting for the
    // window to close.
    entry.verifyUntil = state == QLatin1String("abandoned") ? now.addSecs(-1) : now.addSecs(600);
    // The same call gives both verdicts: the version handed to setVerified decides whether the
    // entry reads verified or not-taken. Waiting and abandoned match no branch and stay without a
    // verdict.
    if (state == QLatin1String("verified"))
        entry.setVerified(QStringLiteral("V2.3.6"));
    else if (state == QLatin1String("not-taken"))
        entry.setVerified(QStringLiteral("V2.3.5"));
    else if (state == QLatin1String("not-back"))
        entry.setNotBack();
    QVERIFY(history.save(entry) > 0);

    HistoryOutbox outbox(&history, owner);
    outbox.pushPending();
    QVERIFY(outbox.wait(kRoundWaitMs));
    // Holding a row back is no failure: the round has to be ok in the waiting case too, though it
    // sends nothing.
    QVERIFY2(outbox.outcome().ok(),
             qPrintable(outbox.outcome().failure.text + outbox.outcome().localError));
    QString error;
    // In SQL, joining NULL with || gives NULL, so each column goes through coalesce first;
    // otherwise the not-back row would lose its verdict in the joined text.
    const QStringList rows =
        m_cluster->column(database,
                          QStringLiteral("SELECT coalesce(firmware_after, 'NULL') || '|' || "
                                         "coalesce(verification, 'NULL') FROM updates"),
                          &error);
    QCOMPARE(rows, onServer.isEmpty() ? QStringList() : QStringList(onServer));
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("SELECT pushed FROM updates")),
             QStringList(onServer.isEmpty() ? QStringLiteral("0") : QStringLiteral("1")));
}

void TestHistoryOutbox::silentServerIsLeftAtTheBound_data()
{
    // Whether the owner waits for the round, or ends the outbox while the statement hangs.
    QTest::addColumn<bool>("waited");
    QTest::newRow("waited for") << true;
    QTest::newRow("outbox ended meanwhile") << false;
}

// A server that takes the login and then never answers the insert: its own statement time-out
// never fires, so only the waiting side can end the attempt.
void TestHistoryOutbox::silentServerIsLeftAtTheBound()
{
    QFETCH(bool, waited);
    FakePgServer server(m_dir->path(), "INSERT");
    QVERIFY(server.isListening());
    UpdateHistory history(historyPath());
    QVERIFY(history.save(endedEntry(QStringLiteral("VM1"), HistoryEntry::Outcome::Ok, 1)) > 0);
    {
        // The block ends the outbox's life before the last checks. When the round is not waited
        // for, that happens while the insert hangs, so the destructor has to deal with the open
        // attempt.
        HistoryOutbox outbox(&history, server.connectionString());
        outbox.pushPending();
        // Asked for again while the first round runs: a server that failed is not tried twice.
        outbox.pushPending();
        // Waits until the insert has arrived and hangs, so both cases go on from the same point;
        // without it, the outbox could end before it had sent anything.
        QTRY_COMPARE_WITH_TIMEOUT(server.hungStatements(), 1, kRoundWaitMs);
        if (waited) {
            QVERIFY(outbox.wait(kRoundWaitMs));
            const HistoryOutbox::Outcome outcome = outbox.outcome();
            QCOMPARE(outcome.kept, 1);
            QCOMPARE(outcome.failure.text, HistoryOutbox::noAnswerText());
            QCOMPARE(outcome.failure.exitCode(), 69);
            // Still one after the round: the second pushPending led to no further insert.
            QCOMPARE(server.hungStatements(), 1);
        }
    }
    // Nothing of the outbox's is left talking to the server, and the row waits for a later start.
    QTRY_COMPARE_WITH_TIMEOUT(server.openConnections(), 0, kRoundWaitMs);
    // Both ways of ending leave the flag at 0; an unanswered insert must not count as delivered.
    QCOMPARE(rawColumn(historyPath(), QStringLiteral("SELECT pushed FROM updates")),
             QStringList(QStringLiteral("0")));
}
