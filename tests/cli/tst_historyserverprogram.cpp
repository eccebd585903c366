// The organisation's record through the real executable: the virtual monitors preloaded, a
// throwaway PostgreSQL cluster as the server, the owner setting it up and a bench role that may
// only append and read.

#include "device/monitorlock.h"
#include "fakepgserver.h"
#include "filetamper.h"
#include "history/historychain.h"
#include "history/server/historyoutbox.h"
#include "history/server/historyserver.h"
#include "history/updatehistory.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "programrun.h"
#include "testpolicy.h"

#include <QDirIterator>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// Bound on one start of the program, in milliseconds, so two minutes. run() hands it to
// ProgramRun::of for each start separately; a test that starts the program ten times may take ten
// times as long before the bound ends it.
constexpr int kRunTimeoutMs = 120000;
// Looked for in the error output in two opposite ways: wholeUpdateReachesTheServer() wants it
// absent, serverDownKeepsTheRecordForLater() wants it exactly once. If the program's wording
// changes, only the second test notices, so this text has to be kept in step with it.
constexpr const char *kKeptText = "it is kept here and sent later";

// `history --json` prints one JSON array.
QJsonArray rowsOf(const QString &out)
{
    // Output that is no JSON at all, and JSON that is not an array, both come back as an empty
    // array. A caller therefore sees a wrong count, not a parse error, and checks the exit code
    // for itself.
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(out.toUtf8(), &error);
    return error.error == QJsonParseError::NoError ? document.array() : QJsonArray();
}

// Reads the file through the hash to its end and gives 64 lower-case hex digits, the form in which
// the package columns are compared. A file that cannot be opened gives a null string instead of
// the digest of no data.
QString sha256Of(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return QString::fromLatin1(hash.result().toHex());
}

// Name of the account the tests run under, which the program started from them inherits and
// records as os_user. An account without a password entry gives an empty string, so the caller
// checks for that before it compares.
QString effectiveUser()
{
    // getpwuid() returns a pointer to storage it may reuse on the next call; the name is copied
    // into a QString at once and the pointer goes no further.
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

} // namespace

// Each test gets a database of its own from prepare(), starts the program through run(), and then
// looks at the result from up to three sides: the exit code and output of the run, the bench's own
// history through localRows(), and the table on the server through serverRows(), which does not go
// through the program. A bench is just a folder name: runs with the same name share data and
// settings, runs with different names act as separate workplaces. The cluster is shared by the
// tests, the temporary folder and the extra environment are not.
class TestHistoryServerProgram : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this slot once, before the first test.
    void initTestCase();
    // Qt Test calls this slot before each test function and again before each data row, so rows of
    // one test share no folder and no environment settings either. The databases in the cluster do
    // outlive a row.
    void init();
    void wholeUpdateReachesTheServer();
    void serverDownKeepsTheRecordForLater();
    void twoStationsShareTheServer();
    // A slot whose name ends in _data fills the table for the test of the same name; Qt Test pairs
    // them by name and does not run it as a test. Renaming one of the two without the other breaks
    // the pair, and QFETCH then finds no data.
    void wrongPasswordIsRefusedUnsaid_data();
    void wrongPasswordIsRefusedUnsaid();
    void insecureServerIsRefused_data();
    void insecureServerIsRefused();
    void insecureByLibpqsOwnSettings_data();
    void insecureByLibpqsOwnSettings();
    void checkServerTellsTheTransportUsed_data();
    void checkServerTellsTheTransportUsed();
    void encodingOtherThanUtf8IsRefused_data();
    void encodingOtherThanUtf8IsRefused();
    void undecodableRowIsNamed_data();
    void undecodableRowIsNamed();
    void overrideIsSaid_data();
    void overrideIsSaid();
    void updateKeepsTheRecordOfAnInsecureServer();
    void serverSilentMidStatementIsGivenUp_data();
    void serverSilentMidStatementIsGivenUp();
    void readingNeverPushes();
    void unparsablePasswordIsNeverShown_data();
    void unparsablePasswordIsNeverShown();
    void passwordWhereOthersReadIt_data();
    void passwordWhereOthersReadIt();
    void checkedTlsTakesTheRecord();
    void certificateThatDoesNotVerify_data();
    void certificateThatDoesNotVerify();
    void checkServerTellsTheSetUp_data();
    void checkServerTellsTheSetUp();
    void stationsProveWhoTheyAre();
    void registeredStationsAreHeldToTheirLogins();
    void signaturesShowARewriteToEveryone();
    void readBackRewriteShowsToEveryone();
    void interruptedRowIsSettledByALaterRun();
    void verifyShowsWhatChangedOnTheServer_data();
    void verifyShowsWhatChangedOnTheServer();

private:
    // The real program as the bench `bench`: its own data, settings and virtual monitor.
    ProgramRun run(const QStringList &arguments,
                   const QString &bench = QStringLiteral("bench")) const;
    // A database with the schema set up by its owner through the program, and the bench grants.
    bool prepare(const QString &database);
    // Login of the shared bench role with its right password, over the cluster's Unix socket:
    // checkServerTellsTheSetUp() uses this string for its socket case.
    QString benchServer(const QString &database) const;
    // The rows on the server, each as the JSON PostgreSQL makes of it.
    QList<QJsonObject> serverRows(const QString &database);
    // One update with the virtual monitor: its result event, checked to be a success.
    QJsonObject update(const QStringList &extra, const QString &bench = QStringLiteral("bench"),
                       ProgramRun *finished = nullptr);

    // The rows of the bench's own history, through the program.
    QJsonArray localRows(const QString &bench = QStringLiteral("bench")) const;
    // `history verify` as JSON: the exit code and each break as "uid fault", sorted.
    QStringList breaksFound(const QStringList &arguments, int *code,
                            const QString &bench = QStringLiteral("bench")) const;
    // Station roles of their own with a client certificate each: role -> certificate, key.
    using Certificates = QMap<QString, QPair<QString, QString>>;
    bool stationRoles(const QStringList &roles, Certificates *certificates, QString *error);
    // The connection string of a station's role logging in with the certificate and key given.
    QString stationServer(const QString &database, const QString &role,
                          const QPair<QString, QString> &files) const;
    // Writes the bench's user configuration file.
    bool configure(const QString &bench, const QString &text) const;
    // A station of its own role and certificate, registered by the owner and named in the
    // bench's settings: its connection string, or empty (said) when any step failed.
    QString registeredStation(const QString &database, const QString &name);
    // A libpq service file with one entry, `lab`, of the settings given; PGSERVICEFILE names it.
    bool serviceFile(const QString &settings);

    // One cluster serves the whole run, and nothing here drops a database. Database names
    // therefore have to differ between tests and between the rows of one test, or the second
    // creation fails.
    std::unique_ptr<PgCluster> m_cluster;
    // Replaced in init(); the old QTemporaryDir removes its folder as it goes, and with it the
    // data, settings and locks of the benches of the previous test.
    std::unique_ptr<QTemporaryDir> m_dir;
    // Set for the program by a test, on top of the usual environment; cleared before each test.
    QList<QPair<QString, QString>> m_environment;
};

QJsonArray TestHistoryServerProgram::localRows(const QString &bench) const
{
    // A plain read of the bench's own file: no server is named, and run() has taken any server out
    // of the environment. A failed run is only warned about here, so the caller notices it through
    // the number of rows.
    const ProgramRun local = run({QStringLiteral("history"), QStringLiteral("--json")}, bench);
    if (local.code != 0)
        qWarning("history: %d %s", local.code, qPrintable(local.all()));
    return rowsOf(local.out);
}

// Has the cluster make each role with its certificate and key, and files the pair under the role's
// name. It stops at the first role that fails and leaves the earlier ones in the map; the caller
// gets the reason in error.
bool TestHistoryServerProgram::stationRoles(const QStringList &roles, Certificates *certificates,
                                            QString *error)
{
    for (const QString &role : roles) {
        QString cert;
        QString key;
        if (!m_cluster->addStation(role, &cert, &key, error))
            return false;
        // Certificate first, key second. stationServer() and the station add commands rely on this
        // order, and registeredStationsAreHeldToTheirLogins() uses the second file on purpose
        // where a certificate is asked for.
        certificates->insert(role, {cert, key});
    }
    return true;
}

// Role and files are given separately, so a test can pair a role with the certificate of another
// one, as stationsProveWhoTheyAre() does to be turned away.
QString TestHistoryServerProgram::stationServer(const QString &database, const QString &role,
                                                const QPair<QString, QString> &files) const
{
    return m_cluster->stationConnectionString(database, role, files.first, files.second);
}

// The file is replaced as a whole: a second call for the same bench keeps nothing of the first. It
// must lie under the folder that run() sets as XDG_CONFIG_HOME for this bench, or the program
// would start without these settings.
bool TestHistoryServerProgram::configure(const QString &bench, const QString &text) const
{
    const QString folder = m_dir->filePath(bench + QStringLiteral("/config/vantor-updater"));
    // The conditions below run from left to right: the folder has to exist before the file can be
    // opened, since opening creates no folders. The count written is compared with the size in
    // UTF-8 bytes, because one character may take several. The file is closed on return, before
    // any run reads it.
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
           file.write(text.toUtf8()) == text.toUtf8().size();
}

// Besides writing the file it adds PGSERVICEFILE to m_environment, so later runs of the same test
// find the entry. A test that assigns a new list to m_environment afterwards would lose it. The
// path is fixed: a second call replaces the entry and does not add one.
bool TestHistoryServerProgram::serviceFile(const QString &settings)
{
    const QString path = m_dir->filePath(QStringLiteral("pg_service.conf"));
    QFile file(path);
    const QByteArray text = (QStringLiteral("[lab]\n") + settings + QLatin1Char('\n')).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size())
        return false;
    m_environment.append({QStringLiteral("PGSERVICEFILE"), path});
    return true;
}

void TestHistoryServerProgram::initTestCase()
{
    // Tests that need the real server start with REQUIRE_CLUSTER. The others use SilentPort,
    // FakePgServer or a server string that leads nowhere, and do not touch the cluster.
    m_cluster = std::make_unique<PgCluster>();
}

void TestHistoryServerProgram::init()
{
    // A new folder means an empty history, no settings file and no locks for each bench name, so a
    // test can count on exactly the rows it writes itself.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Without this, a setting such as the language of libpq's messages or PGHOST would carry over
    // into the next test and change where or how it connects.
    m_environment.clear();
}

// Builds the environment in layers whose order matters: the usual one with the virtual monitor
// preloaded, then the removal of what the caller's shell may have set, then the bench's folders,
// and last what the test asked for.
ProgramRun TestHistoryServerProgram::run(const QStringList &arguments, const QString &bench) const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    // The program and libpq both read settings from the environment. A server, station, password
    // or service left over from the shell would send rows elsewhere, or let a login succeed that a
    // test expects to fail.
    for (const char *name : {"VANTOR_HISTORY_SERVER", "VANTOR_OPERATOR", "VANTOR_STATION",
                             "PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
        env.remove(QLatin1String(name));
    // The bench name becomes a folder that holds its dump, data and config. This is why a record
    // left by update can be sent by a later push under the same name, and why two names each keep
    // a history of their own.
    const QString home = m_dir->filePath(bench);
    env.insert(QStringLiteral("VMON_DUMP_DIR"), home + QStringLiteral("/dump"));
    // One virtual monitor, so an update has a single target; update() counts on exactly one result
    // event.
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    // No setting of the developer's may name a server or a station.
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    // A lock folder already set in the environment is kept. Otherwise one is used that lies beside
    // the bench folders and is shared by the benches of a test, unlike their data and settings.
    if (!env.contains(QLatin1String(MonitorLock::kDirectoryVariable)))
        env.insert(QLatin1String(MonitorLock::kDirectoryVariable),
                   m_dir->filePath(QStringLiteral("locks")));
    // Last on purpose: insert() replaces a value of the same name, so a test can override anything
    // set above.
    for (const auto &[name, value] : m_environment)
        env.insert(name, value);
    return ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), arguments, env, kRunTimeoutMs);
}

// Makes a database ready in three steps that cannot change places: create it, let the owner set up
// the schema through the program itself, then grant the bench its rights, which can only be given
// on tables that exist. The reason for a failure goes to the log and the caller gets false.
bool TestHistoryServerProgram::prepare(const QString &database)
{
    QString error;
    if (!m_cluster->createDatabase(database, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    // The owner's login is used here, while the tests mostly go on with the bench's. The setup is
    // thus done by one role and used by another with fewer rights.
    const ProgramRun init =
        run({QStringLiteral("history"), QStringLiteral("init-server"),
             QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)});
    if (init.code != 0) {
        qWarning("init-server: %d %s", init.code, qPrintable(init.all()));
        return false;
    }
    // The grants docs/history-server.md gives a bench: append and read, nothing more.
    if (!m_cluster->admin(
            database,
            PgCluster::documentedGrants(QStringLiteral(SOURCE_DIR "/docs/history-server.md")),
            &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    return true;
}

// Expects a database that prepare() has set up; without the grants the role may log in but cannot
// write its rows.
QString TestHistoryServerProgram::benchServer(const QString &database) const
{
    return m_cluster->connectionString(database, PgCluster::kBench, PgCluster::kBenchPassword);
}

// Asks the cluster directly, so a mistake in the program's own reading cannot hide one in its
// writing. Rows are ordered by station only: several rows of one station come in no fixed order,
// and tests with more than one look them up by content, not by position.
QList<QJsonObject> TestHistoryServerProgram::serverRows(const QString &database)
{
    QString error;
    const QStringList texts = m_cluster->column(
        database, QStringLiteral("SELECT row_to_json(u)::text FROM updates u ORDER BY station"),
        &error);
    // An error is only logged and gives an empty list. A test that expects rows fails on the
    // count.
    if (!error.isEmpty())
        qWarning("%s", qPrintable(error));
    QList<QJsonObject> rows;
    for (const QString &text : texts)
        rows << QJsonDocument::fromJson(text.toUtf8()).object();
    return rows;
}

// Succeeds only when the program ended with 0 and gave exactly one result event; otherwise it logs
// the output and returns an empty object. A server that is down, silent or refused does not make
// it fail, since the update itself still worked. Tests that ignore the returned object check the
// code in finished instead.
QJsonObject TestHistoryServerProgram::update(const QStringList &extra, const QString &bench,
                                             ProgramRun *finished)
{
    const ProgramRun done =
        run(QStringList{QStringLiteral("update"), QStringLiteral("--json")} + extra, bench);
    // Filled in before the outcome is judged, so the caller has the whole run to look at, and to
    // print, after a failure too.
    if (finished)
        *finished = done;
    const QList<QJsonObject> results = done.events(QStringLiteral("result"));
    if (done.code != 0 || results.size() != 1) {
        qWarning("update: %d %s", done.code, qPrintable(done.all()));
        return {};
    }
    return results.first();
}

// Follows one record through the places it appears in: the result event of the update, the bench's
// own history, the row on the server, and the program's reading of that row. The uid ties the
// local row to the server's, and the fields are compared along the way.
void TestHistoryServerProgram::wholeUpdateReachesTheServer()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("whole");
    QVERIFY(prepare(database));

    ProgramRun done;
    const QJsonObject result = update({QStringLiteral("--history-server"), benchServer(database),
                                       QStringLiteral("--operator"), QStringLiteral("op-7"),
                                       QStringLiteral("--station"), QStringLiteral("bench-A")},
                                      QStringLiteral("bench"), &done);
    QCOMPARE(done.code, 0);
    QCOMPARE(result.value(QLatin1String("code")).toInt(-1), 0);
    // That nothing was kept back is checked on both channels, the JSON event and the notice for
    // people on the error output.
    QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    QVERIFY2(!done.err.contains(QLatin1String(kKeptText)), qPrintable(done.err));

    const ProgramRun local = run({QStringLiteral("history"), QStringLiteral("--json")});
    QCOMPARE(local.code, 0);
    const QJsonArray localRows = rowsOf(local.out);
    QCOMPARE(localRows.size(), 1);
    const QJsonObject mine = localRows.first().toObject();
    QCOMPARE(mine.value(QLatin1String("pushed")), QJsonValue(true));
    const QString uid = mine.value(QLatin1String("uid")).toString();
    QVERIFY(!uid.isEmpty());

    const QList<QJsonObject> rows = serverRows(database);
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first();
    const auto column = [&row](const char *name) { return row.value(QLatin1String(name)); };
    QCOMPARE(column("uid").toString(), uid);
    // Checked before the comparison below: a serial absent on both sides would compare as equal
    // and prove nothing. The firmware gets the same check further down.
    QVERIFY(!result.value(QLatin1String("serial")).toString().isEmpty());
    QCOMPARE(column("serial"), result.value(QLatin1String("serial")));
    // The two defaults differ on purpose. Were the model absent from both objects, -1 would be
    // compared with -2 and the test would fail, where one common default would let it pass.
    QCOMPARE(column("model").toInt(-1), result.value(QLatin1String("model")).toInt(-2));
    // Only the low byte of the column is compared with the event: a stored 0x0102 would match a
    // reported 2. An absent column still fails, since -1 & 0xFF is 255 and the other side's
    // default is -2.
    QCOMPARE(column("hw_revision").toInt(-1) & 0xFF,
             result.value(QLatin1String("hw_revision")).toInt(-2));
    QVERIFY(!result.value(QLatin1String("firmware_before")).toString().isEmpty());
    QCOMPARE(column("firmware_before"), result.value(QLatin1String("firmware_before")));
    QCOMPARE(column("state").toString(), QStringLiteral("ok"));
    QCOMPARE(column("code").toInt(-1), 0);
    // The digests are computed here from the package files themselves, independently of the
    // program, so the columns are shown to name the files that were really given.
    QCOMPARE(column("app_sha256").toString(), sha256Of(QStringLiteral(UPDATER_APP_PACKAGE)));
    QCOMPARE(column("lang_sha256").toString(), sha256Of(QStringLiteral(UPDATER_LANG_PACKAGE)));
    // An empty name would match an empty column, so it is ruled out first.
    QVERIFY(!effectiveUser().isEmpty());
    QCOMPARE(column("os_user").toString(), effectiveUser());
    QCOMPARE(column("operator").toString(), QStringLiteral("op-7"));
    QCOMPARE(column("station").toString(), QStringLiteral("bench-A"));

    // The program reads back what it wrote, as the bench role may.
    const ProgramRun remote =
        run({QStringLiteral("history"), QStringLiteral("--server"), QStringLiteral("--json"),
             QStringLiteral("--history-server"), benchServer(database)});
    QCOMPARE(remote.code, 0);
    const QJsonArray remoteRows = rowsOf(remote.out);
    QCOMPARE(remoteRows.size(), 1);
    const QJsonObject read = remoteRows.first().toObject();
    // The server's reading and the local one must agree key by key; the key is the message when
    // they do not. What the table calls state appears in the program's JSON as outcome.
    for (const char *key : {"uid", "serial", "model", "hw_revision", "firmware_before", "outcome",
                            "code", "app_sha256", "lang_sha256", "os_user", "operator", "station"})
        QVERIFY2(read.value(QLatin1String(key)) == mine.value(QLatin1String(key)), key);
}

// Runs an update while the server is stopped, then pushes twice. The first push has to send the
// waiting row, the second has to find nothing to send and must not add the row again.
void TestHistoryServerProgram::serverDownKeepsTheRecordForLater()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("down");
    QVERIFY(prepare(database));

    // Stopped only after prepare(), which needs a running server to set up the schema.
    QVERIFY(m_cluster->stop());
    ProgramRun done;
    // The server is started again before the first check on this run. A failed check leaves the
    // test function at once, and the cluster would otherwise stay down for the tests that follow.
    const QJsonObject result = update({QStringLiteral("--history-server"), benchServer(database)},
                                      QStringLiteral("bench"), &done);
    QString error;
    QVERIFY2(m_cluster->start(&error), qPrintable(error));
    QCOMPARE(done.code, 0);
    QCOMPARE(result.value(QLatin1String("code")).toInt(-1), 0);
    // Said once and not once per attempt or per channel, with one event of the same meaning in the
    // JSON output.
    QCOMPARE(done.err.count(QLatin1String(kKeptText)), 1);
    QCOMPARE(done.events(QStringLiteral("history-kept")).size(), 1);
    QVERIFY2(!done.all().contains(QLatin1String(PgCluster::kBenchPassword)),
             qPrintable(done.all()));

    const ProgramRun local = run({QStringLiteral("history"), QStringLiteral("--json")});
    QCOMPARE(local.code, 0);
    QJsonArray localRows = rowsOf(local.out);
    QCOMPARE(localRows.size(), 1);
    QCOMPARE(localRows.first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
    const QString uid = localRows.first().toObject().value(QLatin1String("uid")).toString();
    QVERIFY(!uid.isEmpty());
    // The table survived the restart and is empty, so the row counted after the push can only have
    // come from the push.
    QVERIFY(serverRows(database).isEmpty());

    // Used for both pushes below, so the only difference between them is what the first one left
    // behind.
    const QStringList push{QStringLiteral("history"), QStringLiteral("push"),
                           QStringLiteral("--json"), QStringLiteral("--history-server"),
                           benchServer(database)};
    const ProgramRun first = run(push);
    QVERIFY2(first.code == 0, qPrintable(first.all()));
    const QJsonObject firstSaid = QJsonDocument::fromJson(first.out.toUtf8()).object();
    // The defaults of -1 make an absent count fail, which matters most for the counts expected to
    // be 0.
    QCOMPARE(firstSaid.value(QLatin1String("pushed")).toInt(-1), 1);
    QCOMPARE(firstSaid.value(QLatin1String("kept")).toInt(-1), 0);
    QList<QJsonObject> rows = serverRows(database);
    QCOMPARE(rows.size(), 1);
    // The uid was read from the bench's file before the push: the row sent is the one recorded
    // during the outage, not a new one.
    QCOMPARE(rows.first().value(QLatin1String("uid")).toString(), uid);

    const ProgramRun second = run(push);
    QVERIFY2(second.code == 0, qPrintable(second.all()));
    const QJsonObject secondSaid = QJsonDocument::fromJson(second.out.toUtf8()).object();
    QCOMPARE(secondSaid.value(QLatin1String("pushed")).toInt(-1), 0);
    QCOMPARE(secondSaid.value(QLatin1String("kept")).toInt(-1), 0);
    // Still one row after a push with nothing pending.
    QCOMPARE(serverRows(database).size(), 1);

    const ProgramRun after = run({QStringLiteral("history"), QStringLiteral("--json")});
    QCOMPARE(after.code, 0);
    localRows = rowsOf(after.out);
    QCOMPARE(localRows.size(), 1);
    // The same local row as before, now marked as sent. The mark is what keeps the second push
    // from sending it again.
    QCOMPARE(localRows.first().toObject().value(QLatin1String("pushed")), QJsonValue(true));
}

void TestHistoryServerProgram::twoStationsShareTheServer()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("stations");
    QVERIFY(prepare(database));

    // Filled from the benches' own files and later compared with what the server returns, so a row
    // shown under the wrong station would be noticed.
    QMap<QString, QString> uids; // station -> the uid its bench recorded
    for (const QString &station : {QStringLiteral("A"), QStringLiteral("B")}) {
        // The folder name differs per station, which gives each its own history; with one folder
        // for both, the second would hold two rows and the count below would fail.
        const QString bench = QStringLiteral("bench-") + station;
        ProgramRun done;
        update({QStringLiteral("--history-server"), benchServer(database),
                QStringLiteral("--station"), station},
               bench, &done);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
        const ProgramRun local = run({QStringLiteral("history"), QStringLiteral("--json")}, bench);
        QCOMPARE(local.code, 0);
        const QJsonArray rows = rowsOf(local.out);
        QCOMPARE(rows.size(), 1); // each bench keeps only its own
        const QJsonObject row = rows.first().toObject();
        QCOMPARE(row.value(QLatin1String("pushed")), QJsonValue(true));
        QCOMPARE(row.value(QLatin1String("station")).toString(), station);
        uids.insert(station, row.value(QLatin1String("uid")).toString());
    }
    // Two separate histories must not arrive at the same uid, since the shared table has to tell
    // their rows apart.
    QVERIFY(uids.value(QStringLiteral("A")) != uids.value(QStringLiteral("B")));

    struct Expected
    {
        // Added to the reading command as it stands; empty means no filter.
        QStringList filter;
        QStringList stations;
    };
    // No filter gives the rows of both stations, a filter only those of the one it names. Asking
    // for B from the bench of A also shows that the filter goes by the station in the row, not by
    // the bench that asks.
    const QList<Expected> readings{
        {{}, {QStringLiteral("A"), QStringLiteral("B")}},
        {{QStringLiteral("--station"), QStringLiteral("A")}, {QStringLiteral("A")}},
        {{QStringLiteral("--station"), QStringLiteral("B")}, {QStringLiteral("B")}},
    };
    for (const Expected &expected : readings) {
        // Read from the first bench: the server has the other bench's rows too.
        const ProgramRun read =
            run(QStringList{QStringLiteral("history"), QStringLiteral("--server"),
                            QStringLiteral("--json"), QStringLiteral("--history-server"),
                            benchServer(database)} +
                    expected.filter,
                QStringLiteral("bench-A"));
        QCOMPARE(read.code, 0);
        QStringList stations;
        for (const QJsonValue &value : rowsOf(read.out)) {
            const QJsonObject row = value.toObject();
            const QString station = row.value(QLatin1String("station")).toString();
            QCOMPARE(row.value(QLatin1String("uid")).toString(), uids.value(station));
            stations << station;
        }
        // The order of the rows is not what this test is about, so the names are sorted before
        // they are compared.
        stations.sort();
        QCOMPARE(stations, expected.stations);
    }
}

void TestHistoryServerProgram::wrongPasswordIsRefusedUnsaid_data()
{
    // Both ways libpq takes a connection string are covered, since a password sits in a different
    // place in each and has to be kept out of the messages for both.
    QTest::addColumn<bool>("uri");
    QTest::addColumn<bool>("json");
    QTest::newRow("key=value") << false << false;
    QTest::newRow("key=value --json") << false << true;
    QTest::newRow("URI") << true << false;
}

void TestHistoryServerProgram::wrongPasswordIsRefusedUnsaid()
{
    QFETCH(bool, uri);
    QFETCH(bool, json);
    REQUIRE_CLUSTER();
    // Each row needs its own database in the shared cluster: the three rows give password_0_0,
    // password_0_1 and password_1_0.
    const QString database = QStringLiteral("password_%1_%2").arg(int(uri)).arg(int(json));
    QVERIFY(prepare(database));
    const QString secret = QStringLiteral("Wr0ngSecret71c3");

    // A record waiting for the server, so that push has to log in.
    ProgramRun done;
    update({}, QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));

    // In the URI the part after the @ has no host; the socket folder goes into the host parameter
    // instead. Its slashes are percent-encoded, so that they are read as part of the folder and
    // not of the URI.
    const QString server =
        uri ? QStringLiteral("postgresql://%1:%2@/%3?host=%4&port=%5")
                  .arg(QLatin1String(PgCluster::kBench), secret, database,
                       QString::fromLatin1(QUrl::toPercentEncoding(m_cluster->socketFolder())),
                       QString::number(m_cluster->port()))
            : m_cluster->connectionString(database, PgCluster::kBench, secret);
    QStringList push{QStringLiteral("history"), QStringLiteral("push"),
                     QStringLiteral("--history-server"), server};
    if (json)
        push << QStringLiteral("--json");
    const ProgramRun refused = run(push);
    // 77 is what these tests expect wherever a server turns the login or the row away; a server
    // that cannot be reached or does not answer gives 69 elsewhere in this file.
    QVERIFY2(refused.code == 77, qPrintable(QString::number(refused.code) + refused.all()));
    // A refusal without the password must still not be silent.
    QVERIFY2(!refused.err.trimmed().isEmpty(), "a refusal says why");
    QVERIFY2(!refused.out.contains(secret), qPrintable(refused.out));
    QVERIFY2(!refused.err.contains(secret), qPrintable(refused.err));
    // The JSON answer is complete even on a refusal: nothing sent, and the one pending row counted
    // as kept.
    if (json) {
        const QJsonObject said = QJsonDocument::fromJson(refused.out.toUtf8()).object();
        QCOMPARE(said.value(QLatin1String("pushed")).toInt(-1), 0);
        QCOMPARE(said.value(QLatin1String("kept")).toInt(-1), 1);
    }
    QVERIFY(serverRows(database).isEmpty());
}

namespace {

// Placed in connection strings and then searched for in everything the program prints. Its odd
// spelling keeps it from turning up there by chance.
constexpr const char *kInsecureSecret = "Ins3cure-Pw-4411";

// A loopback TCP port that takes connections and never answers, so that an attempt shows: the
// kernel queues a connection while the test waits for the program.
class SilentPort
{
public:
    SilentPort() = default;
    ~SilentPort()
    {
        if (m_socket >= 0)
            ::close(m_socket);
    }
    // The object owns the descriptor and closes it in its destructor; a copy would close the same
    // number a second time, perhaps after it had been given to another file.
    SilentPort(const SilentPort &) = delete;
    SilentPort &operator=(const SilentPort &) = delete;

    // Binds to port 0, which the zeroed address holds, so the kernel picks a free port and
    // parallel runs do not collide. Must succeed before connection(), port() or reached() say
    // anything useful.
    bool listen()
    {
        m_socket = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        // Loopback only: nothing outside this machine can connect and make reached() true by
        // accident.
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        // getsockname() reads this as the size of the buffer and writes back the size used, so it
        // needs a variable and not a constant.
        socklen_t size = sizeof(address);
        // The steps depend on each other and stop at the first that fails. A socket already opened
        // by then is closed by the destructor. The last step reads back the port that the kernel
        // chose.
        if (m_socket < 0 || ::bind(m_socket, reinterpret_cast<sockaddr *>(&address), size) != 0 ||
            ::listen(m_socket, 8) != 0 ||
            ::getsockname(m_socket, reinterpret_cast<sockaddr *>(&address), &size) != 0)
            return false;
        // The address holds the port in network byte order; connection() needs it as an ordinary
        // number.
        m_port = ntohs(address.sin_port);
        return true;
    }
    // key=value for the port, with the mode (empty: none) and a password that must never show.
    QString connection(const QString &sslMode) const
    {
        // The connect_timeout limits the wait in the tests where the program does go ahead and
        // connect; this port would otherwise leave it waiting for an answer.
        QString text = QStringLiteral("host=127.0.0.1 port=%1 dbname=vantor user=bench "
                                      "password=%2 connect_timeout=2")
                           .arg(m_port)
                           .arg(QLatin1String(kInsecureSecret));
        // An empty mode leaves the keyword out altogether. That is a case of its own: libpq then
        // falls back on its default instead of using a mode the user chose.
        if (!sslMode.isEmpty())
            text += QStringLiteral(" sslmode=") + sslMode;
        return text;
    }
    int port() const { return m_port; }
    // Whether anything connected: a queued connection makes the socket readable.
    bool reached() const
    {
        // A time-out of 0 asks for the state now and does not wait, so this is meant to be called
        // after the program has ended. Nothing here accepts the connection, so it stays queued and
        // can still be seen then. Without a socket the descriptor is -1, which poll() ignores, and
        // the answer is false.
        pollfd descriptor{m_socket, POLLIN, 0};
        return ::poll(&descriptor, 1, 0) == 1;
    }

private:
    // -1 until listen() succeeds in making a socket, since 0 would be a valid descriptor.
    int m_socket = -1;
    int m_port = 0;
};

} // namespace

void TestHistoryServerProgram::insecureServerIsRefused_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("sslMode");
    // Sending is tried with each of the modes below; reading and setting up get one mode each,
    // enough to show that the same rule holds for them.
    const QStringList push{QStringLiteral("history"), QStringLiteral("push")};
    // The modes of libpq short of verify-full, with the empty one for no mode at all. Both require
    // and verify-ca encrypt, yet neither checks that the certificate belongs to the host that was
    // asked for, and the program is expected to refuse them like the others.
    for (const char *mode : {"", "disable", "allow", "prefer", "require", "verify-ca"})
        QTest::newRow(qPrintable(QStringLiteral("push, sslmode=%1").arg(QLatin1String(mode))))
            << push << QString::fromLatin1(mode);
    QTest::newRow("history --server")
        << QStringList{QStringLiteral("history"), QStringLiteral("--server")} << QString();
    QTest::newRow("init-server") << QStringList{QStringLiteral("history"),
                                                QStringLiteral("init-server")}
                                 << QStringLiteral("require");
}

void TestHistoryServerProgram::insecureServerIsRefused()
{
    QFETCH(QStringList, command);
    QFETCH(QString, sslMode);
    // A record waiting for the server, so that push has something to send.
    ProgramRun done;
    // No server is named here, so the row is written to the bench's own file and stays pending.
    update({}, QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    SilentPort port;
    QVERIFY(port.listen());

    // Run with --verbose, so that the more detailed output is searched for the password too.
    const ProgramRun refused =
        run(command + QStringList{QStringLiteral("--verbose"), QStringLiteral("--history-server"),
                                  port.connection(sslMode)});
    // 78 stands in these tests for a server or connection whose setup the program does not accept,
    // as opposed to 77 for a login turned away by the server itself.
    QVERIFY2(refused.code == 78, qPrintable(QString::number(refused.code) + refused.all()));
    QVERIFY2(refused.err.contains(QLatin1String("sslmode=verify-full")), qPrintable(refused.err));
    QVERIFY2(!refused.all().contains(QLatin1String(kInsecureSecret)), qPrintable(refused.all()));
    // Together with the code this shows when the refusal comes: before any connection is opened,
    // so not even a first packet went out.
    QVERIFY(!port.reached());
    const QJsonArray rows = localRows();
    // The refusal neither loses the row nor marks it as sent.
    QCOMPARE(rows.size(), 1);
    QCOMPARE(rows.first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::insecureByLibpqsOwnSettings_data()
{
    // What libpq adds to the string: the environment (NAME=value;...) and a service file.
    QTest::addColumn<QString>("environment");
    QTest::addColumn<QString>("service");
    QTest::addColumn<QString>("server");
    // The login part is common to the rows, which therefore differ only in where the host and the
    // mode come from.
    const QString login = QStringLiteral(" dbname=vantor user=bench connect_timeout=2 password=") +
                          QLatin1String(kInsecureSecret);
    // The string alone looks like a Unix socket, which needs no TLS. PGHOSTADDR makes libpq dial
    // TCP all the same, so a judgement by the host in the string would be wrong. Here and below %1
    // becomes the port of the SilentPort, which is not known until the test itself runs.
    QTest::newRow("PGHOSTADDR under a socket folder")
        << "PGHOSTADDR=127.0.0.1;PGPORT=%1" << QString()
        << QStringLiteral("host=/tmp sslmode=disable") + login;
    // The string names no host at all; host, port and mode come from the service file, which is
    // chosen by the environment.
    QTest::newRow("PGSERVICE") << "PGSERVICE=lab"
                               << "host=127.0.0.1\nport=%1\nsslmode=disable" << login;
    QTest::newRow("service= with host") << QString() << "host=127.0.0.1\nport=%1\nsslmode=disable"
                                        << QStringLiteral("service=lab") + login;
    // The address in the service file wins over its host, which looks like a socket folder. The
    // mode is given in the string and encrypts, but does not check the certificate.
    QTest::newRow("service= with hostaddr")
        << QString() << "host=/tmp\nhostaddr=127.0.0.1\nport=%1"
        << QStringLiteral("service=lab sslmode=require") + login;
    // libpq tries the hosts of a list in turn. The first is a socket folder that does not exist,
    // so it would go on to the second over TCP: the list has to be judged by each of its hosts,
    // not only by the first.
    QTest::newRow("host list of a socket and TCP")
        << QString() << QString()
        << QStringLiteral("host=/nonexistent/vantor,127.0.0.1 port=%1") + login;
}

void TestHistoryServerProgram::insecureByLibpqsOwnSettings()
{
    QFETCH(QString, environment);
    QFETCH(QString, service);
    QFETCH(QString, server);
    ProgramRun done;
    update({}, QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    SilentPort port;
    QVERIFY(port.listen());
    // Put in wherever a row has %1, so that a connection opened in spite of the rule would land on
    // this port and be seen.
    const QString portText = QString::number(port.port());
    if (!service.isEmpty())
        QVERIFY(serviceFile(service.arg(portText)));
    // An entry such as PGHOSTADDR=...;PGPORT=%1 gives two pairs, the second with the real port
    // number. An empty string gives no pair because empty parts are skipped.
    for (const QString &pair : environment.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const int equals = pair.indexOf(QLatin1Char('='));
        const QString value = pair.mid(equals + 1);
        // arg() is called only where there is a placeholder; without one Qt prints a warning about
        // the argument and leaves the text as it is.
        m_environment.append(
            {pair.left(equals), value.contains(QLatin1String("%1")) ? value.arg(portText) : value});
    }
    const QString connection = server.contains(QLatin1String("%1")) ? server.arg(portText) : server;

    // check-server is included because it would log in just as push does, and so would send the
    // password as well.
    for (const QStringList &command :
         {QStringList{QStringLiteral("history"), QStringLiteral("push")},
          QStringList{QStringLiteral("history"), QStringLiteral("check-server")}}) {
        const ProgramRun refused =
            run(command + QStringList{QStringLiteral("--history-server"), connection});
        QVERIFY2(refused.code == 78, qPrintable(refused.why()));
        QVERIFY2(refused.err.contains(QLatin1String("sslmode=verify-full")),
                 qPrintable(refused.err));
        QVERIFY2(!refused.all().contains(QLatin1String(kInsecureSecret)),
                 qPrintable(refused.all()));
    }
    // Refused before libpq dialled: the password never went out in the clear.
    QVERIFY(!port.reached());
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::checkServerTellsTheTransportUsed_data()
{
    // The two ways to a real server that are allowed without an override, each with its settings
    // coming from outside the connection string. The report must describe the connection that was
    // really made.
    QTest::addColumn<bool>("tcp");
    QTest::newRow("service file: TLS to 127.0.0.1") << true;
    QTest::newRow("PGHOST: the socket folder") << false;
}

void TestHistoryServerProgram::checkServerTellsTheTransportUsed()
{
    QFETCH(bool, tcp);
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("transport_%1").arg(int(tcp));
    QVERIFY(prepare(database));
    const QString login = QStringLiteral("dbname=%1 user=%2 password=%3")
                              .arg(database, QLatin1String(PgCluster::kBench),
                                   QLatin1String(PgCluster::kBenchPassword));
    QString server;
    // The host is the name the certificate is checked against, the hostaddr is where libpq
    // connects, which also spares a name lookup. The report is expected to show both.
    if (tcp) {
        QVERIFY(serviceFile(QStringLiteral("host=localhost\nhostaddr=127.0.0.1\nport=%1\n"
                                           "sslmode=verify-full\nsslrootcert=%2")
                                .arg(m_cluster->port())
                                .arg(m_cluster->caFile())));
        server = QStringLiteral("service=lab ") + login;
    } else {
        // An assignment, not an append: these two become the only extra settings. The connection
        // string then holds nothing but the database and the login.
        m_environment = {{QStringLiteral("PGHOST"), m_cluster->socketFolder()},
                         {QStringLiteral("PGPORT"), QString::number(m_cluster->port())}};
        server = login;
    }
    const ProgramRun checked =
        run({QStringLiteral("history"), QStringLiteral("check-server"), QStringLiteral("--json"),
             QStringLiteral("--history-server"), server});
    QVERIFY2(checked.code == 0, qPrintable(checked.why()));
    const QJsonObject said = QJsonDocument::fromJson(checked.out.toUtf8()).object();
    // TLS and socket exclude each other here, and a socket has no address, so that field has to be
    // empty instead of holding something misleading.
    QCOMPARE(said.value(QLatin1String("tls")).toBool(), tcp);
    QCOMPARE(said.value(QLatin1String("socket")).toBool(), !tcp);
    QCOMPARE(said.value(QLatin1String("address")).toString(),
             tcp ? QStringLiteral("127.0.0.1") : QString());
    QCOMPARE(said.value(QLatin1String("host")).toString(),
             tcp ? QStringLiteral("localhost") : m_cluster->socketFolder());
    // The same connection once more without --json, since the text for people is put together
    // separately and must tell the same.
    const ProgramRun text = run({QStringLiteral("history"), QStringLiteral("check-server"),
                                 QStringLiteral("--history-server"), server});
    QVERIFY2(text.out.contains(tcp ? QStringLiteral("Connection: TCP to localhost (127.0.0.1), TLS "
                                                    "with sslmode=verify-full")
                                   : QStringLiteral("Connection: a Unix socket in ") +
                                         m_cluster->socketFolder()),
             qPrintable(text.out));
}

void TestHistoryServerProgram::encodingOtherThanUtf8IsRefused_data()
{
    // The owner's setup and the later check must both notice the encoding: the first before it
    // creates anything, the second for a database that already exists.
    QTest::addColumn<QString>("command");
    QTest::newRow("init-server") << "init-server";
    QTest::newRow("check-server") << "check-server";
}

void TestHistoryServerProgram::encodingOtherThanUtf8IsRefused()
{
    QFETCH(QString, command);
    REQUIRE_CLUSTER();
    // The first four letters of the command keep the two databases apart: ascii_init and
    // ascii_chec.
    const QString database = QStringLiteral("ascii_%1").arg(command.left(4));
    QString error;
    // What CREATE DATABASE gives without an ENCODING where the cluster's template is SQL_ASCII.
    QVERIFY2(m_cluster->admin(QStringLiteral("postgres"),
                              {QStringLiteral("CREATE DATABASE %1 ENCODING 'SQL_ASCII' TEMPLATE "
                                              "template0 OWNER %2")
                                   .arg(database, QLatin1String(PgCluster::kOwner))},
                              &error),
             qPrintable(error));
    // Logged in as the owner, who may create tables there, so the refusal cannot come from lacking
    // rights.
    const ProgramRun refused =
        run({QStringLiteral("history"), command, QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)});
    QVERIFY2(refused.code == 78, qPrintable(refused.why()));
    // The message has to name the encoding that was found and, in the next check, the clause that
    // creates a database as it is needed.
    QVERIFY2(refused.err.contains(QLatin1String("SQL_ASCII")), qPrintable(refused.err));
    QVERIFY2(refused.err.contains(QLatin1String("ENCODING 'UTF8' TEMPLATE template0")),
             qPrintable(refused.err));
    // Nothing was made there.
    QCOMPARE(m_cluster->column(database,
                               QStringLiteral("SELECT count(*) FROM pg_tables WHERE "
                                              "schemaname = 'public'"),
                               &error),
             QStringList{QStringLiteral("0")});
}

void TestHistoryServerProgram::undecodableRowIsNamed_data()
{
    // The commands that read rows from the server, each of which has to cope with a row it cannot
    // decode.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("history --server")
        << QStringList{QStringLiteral("history"), QStringLiteral("--server")};
    QTest::newRow("history --server --json") << QStringList{
        QStringLiteral("history"), QStringLiteral("--server"), QStringLiteral("--json")};
    QTest::newRow("verify --server") << QStringList{
        QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--server")};
    QTest::newRow("history report --server") << QStringList{
        QStringLiteral("history"), QStringLiteral("report"), QStringLiteral("--server")};
}

void TestHistoryServerProgram::undecodableRowIsNamed()
{
    QFETCH(QStringList, command);
    REQUIRE_CLUSTER();
    // Made from the name of the data row without its spaces and dashes: "history --server --json"
    // gives undecodable_historyserverjson. PostgreSQL folds unquoted names to lower case, so a
    // lower-case name is the same with and without quotes.
    const QString database = QStringLiteral("undecodable_%1")
                                 .arg(QString::fromLatin1(QTest::currentDataTag())
                                          .remove(QRegularExpression(QStringLiteral("\\W")))
                                          .toLower());
    QVERIFY(prepare(database));
    const QString server = benchServer(database);
    ProgramRun done;
    update({QStringLiteral("--history-server"), server}, QStringLiteral("bench"), &done);
    QCOMPARE(serverRows(database).size(), 1);
    // Read while the row can still be decoded; afterwards this query would meet the bad byte as
    // well.
    const QString uid = serverRows(database).first().value(QLatin1String("uid")).toString();
    QString error;
    // A database made as SQL_ASCII, where any byte is taken: one row holds 0xff.
    QVERIFY2(m_cluster->admin(QStringLiteral("postgres"),
                              {QStringLiteral("UPDATE pg_database SET encoding = "
                                              "pg_char_to_encoding('SQL_ASCII') WHERE datname = "
                                              "'%1'")
                                   .arg(database)},
                              &error),
             qPrintable(error));
    // The byte 0xff occurs nowhere in valid UTF-8. With the encoding still at UTF8 the server
    // would reject this literal, so the catalogue has to be changed first.
    QVERIFY2(m_cluster->admin(database,
                              {QStringLiteral("UPDATE updates SET operator = E'op\\xff'")}, &error),
             qPrintable(error));
    const ProgramRun read = run(command + QStringList{QStringLiteral("--history-server"), server});
    // 65 marks data that is wrong, the same code that history verify gives for a broken chain. The
    // server did answer, so the message must name the row and must not speak of a connection
    // problem.
    QVERIFY2(read.code == 65, qPrintable(read.why()));
    QVERIFY2(read.err.contains(uid), qPrintable(read.err));
    QVERIFY2(!read.err.contains(QLatin1String("cannot be reached")), qPrintable(read.err));
    // A failed read prints no array that looks whole.
    QVERIFY2(!read.out.contains(QLatin1String("[]")), qPrintable(read.out));
}

void TestHistoryServerProgram::overrideIsSaid_data()
{
    // The override can come from the command line or from the settings file; both must have the
    // same effect and both must be announced.
    QTest::addColumn<bool>("fromSetting");
    QTest::newRow("--allow-insecure-server") << false;
    QTest::newRow("history/insecure=true") << true;
}

void TestHistoryServerProgram::overrideIsSaid()
{
    QFETCH(bool, fromSetting);
    ProgramRun done;
    update({}, QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    SilentPort port;
    QVERIFY(port.listen());
    // No sslmode is given, which insecureServerIsRefused() shows to be refused with 78. What
    // changes the outcome here is the override alone.
    QStringList push{QStringLiteral("history"), QStringLiteral("push"),
                     QStringLiteral("--history-server"), port.connection(QString())};
    if (fromSetting)
        QVERIFY(configure(QStringLiteral("bench"), QStringLiteral("[history]\ninsecure=true\n")));
    else
        push << QStringLiteral("--allow-insecure-server");

    const ProgramRun tried = run(push);
    // It connects now; the port never answers, so the row waits for a later push.
    QVERIFY(port.reached());
    // No longer refused, but not answered either: 69 is the code for a server that cannot be used
    // right now.
    QVERIFY2(tried.code == 69, qPrintable(QString::number(tried.code) + tried.all()));
    // The notice appears once per run, however the override was given.
    QCOMPARE(tried.err.count(QLatin1String("without a checked TLS connection")), 1);
    QVERIFY2(!tried.all().contains(QLatin1String(kInsecureSecret)), qPrintable(tried.all()));
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::updateKeepsTheRecordOfAnInsecureServer()
{
    SilentPort port;
    QVERIFY(port.listen());
    // The one case in which the insecure server is given to update itself and not to a later push.
    ProgramRun done;
    const QJsonObject result =
        update({QStringLiteral("--history-server"), port.connection(QStringLiteral("prefer"))},
               QStringLiteral("bench"), &done);
    // The update itself is never blocked: it worked, and its record waits.
    QCOMPARE(done.code, 0);
    QCOMPARE(result.value(QLatin1String("code")).toInt(-1), 0);
    // The reason travels in the event, so a program that reads the JSON learns what to change, not
    // merely that the row was kept.
    const QList<QJsonObject> kept = done.events(QStringLiteral("history-kept"));
    QCOMPARE(kept.size(), 1);
    QVERIFY2(kept.first()
                 .value(QLatin1String("reason"))
                 .toString()
                 .contains(QLatin1String("sslmode=verify-full")),
             qPrintable(done.all()));
    QVERIFY(!port.reached());
    QVERIFY2(!done.all().contains(QLatin1String(kInsecureSecret)), qPrintable(done.all()));
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::serverSilentMidStatementIsGivenUp_data()
{
    // The row is sent either at the end of an update or by a later push; the wait has to be
    // bounded in both.
    QTest::addColumn<bool>("push");
    QTest::newRow("update") << false;
    QTest::newRow("history push") << true;
}

// A server that takes the login and never answers the insert: its own statement time-out never
// fires, so the program itself gives the attempt up after its bound.
void TestHistoryServerProgram::serverSilentMidStatementIsGivenUp()
{
    QFETCH(bool, push);
    QDir().mkpath(m_dir->filePath(QStringLiteral("silent")));
    // The second argument is the word in a statement at which the server stops answering; the
    // login before it goes through.
    FakePgServer server(m_dir->filePath(QStringLiteral("silent")), "INSERT");
    QVERIFY(server.isListening());
    // Taken from the program's own source, so the test follows when the wording changes and does
    // not hold a second copy.
    const QString noAnswer = HistoryOutbox::noAnswerText();
    ProgramRun done;
    // For the push case the update runs without a server and just leaves a pending row. In the
    // other case the update itself meets the silent server and still has to end with 0.
    update(push ? QStringList()
                : QStringList{QStringLiteral("--history-server"), server.connectionString()},
           QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    if (push) {
        const ProgramRun tried =
            run({QStringLiteral("history"), QStringLiteral("push"),
                 QStringLiteral("--history-server"), server.connectionString()});
        QVERIFY2(tried.code == 69, qPrintable(QString::number(tried.code) + tried.all()));
        QVERIFY2(tried.err.contains(noAnswer), qPrintable(tried.all()));
    } else {
        const QList<QJsonObject> kept = done.events(QStringLiteral("history-kept"));
        QCOMPARE(kept.size(), 1);
        QCOMPARE(kept.first().value(QLatin1String("reason")).toString(), noAnswer);
    }
    // Shows that the insert did arrive and was left hanging. Without it, an attempt that failed
    // before the insert could pass for the case meant here.
    QVERIFY(server.hungStatements() >= 1);
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::readingNeverPushes()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("reading");
    QVERIFY(prepare(database));
    ProgramRun done;
    // Leaves one row pending, so there is something that a reading command could wrongly send.
    update({}, QStringLiteral("bench"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));

    // A server is named but --server is not given, so the bench's own rows are shown. The server
    // is reachable and the login right: nothing but the program's own restraint keeps the row from
    // being sent.
    for (const QStringList &format : {QStringList(), QStringList{QStringLiteral("--json")},
                                      QStringList{QStringLiteral("--csv")}}) {
        const ProgramRun read =
            run(QStringList{QStringLiteral("history"), QStringLiteral("--history-server"),
                            benchServer(database)} +
                format);
        QVERIFY2(read.code == 0, qPrintable(read.all()));
    }
    QVERIFY(serverRows(database).isEmpty());
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::unparsablePasswordIsNeverShown_data()
{
    // The commands reach the connection string by different ways, and each way has its own
    // messages in which a piece of the password could appear.
    QTest::addColumn<QStringList>("command");
    QTest::newRow("history --server")
        << QStringList{QStringLiteral("history"), QStringLiteral("--server")};
    QTest::newRow("init-server") << QStringList{QStringLiteral("history"),
                                                QStringLiteral("init-server")};
    QTest::newRow("push") << QStringList{QStringLiteral("history"), QStringLiteral("push")};
    QTest::newRow("update") << QStringList{QStringLiteral("update"), QStringLiteral("--json")};
}

void TestHistoryServerProgram::unparsablePasswordIsNeverShown()
{
    QFETCH(QStringList, command);
    const QString secret = QStringLiteral("Tr0ub4dor");
    // An unencoded '/' makes libpq read pieces of the password as the port and the database.
    const QString server =
        QStringLiteral("postgresql://bench:%1/Zq8x@db.example/vantor?sslmode=verify-full")
            .arg(secret);
    // Gives push and update something to send, so they really get as far as using the string.
    ProgramRun pending;
    update({}, QStringLiteral("bench"), &pending);
    QVERIFY2(pending.code == 0, qPrintable(pending.all()));
    // The extra detail of --verbose is where a raw connection string or libpq's own message would
    // most likely show.
    const ProgramRun said = run(command + QStringList{QStringLiteral("--verbose"),
                                                      QStringLiteral("--history-server"), server});
    // Any exit code will do, because update succeeds where push fails; only a run that did not end
    // by itself is ruled out.
    QVERIFY2(said.code >= 0, "the program ended");
    QVERIFY2(!said.all().contains(secret), qPrintable(said.all()));
    // The part of the password after the slash is searched for separately, since libpq splits the
    // string there and may quote either half.
    QVERIFY2(!said.all().contains(QLatin1String("Zq8x")), qPrintable(said.all()));
}

void TestHistoryServerProgram::passwordWhereOthersReadIt_data()
{
    QTest::addColumn<QString>("where"); // "command line", or the file's mode in octal
    QTest::addColumn<bool>("warned");
    QTest::newRow("command line") << "command line" << true;
    QTest::newRow("file others read") << "644" << true;
    QTest::newRow("file of the user's alone") << "600" << false;
}

void TestHistoryServerProgram::passwordWhereOthersReadIt()
{
    QFETCH(QString, where);
    QFETCH(bool, warned);
    ProgramRun pending;
    update({}, QStringLiteral("bench"), &pending);
    QVERIFY2(pending.code == 0, qPrintable(pending.all()));
    // No server in that folder: the push fails at once, after the warning.
    const QString server = QStringLiteral("host=/nonexistent/vantor dbname=v user=bench "
                                          "password=%1")
                               .arg(QLatin1String(kInsecureSecret));
    // The arguments below are added only in the command line case; otherwise the program has to
    // find the server in its settings file.
    QStringList push{QStringLiteral("history"), QStringLiteral("push")};
    if (where == QLatin1String("command line")) {
        push << QStringLiteral("--history-server") << server;
    } else {
        QVERIFY(configure(QStringLiteral("bench"),
                          QStringLiteral("[history]\nserver=\"%1\"\n").arg(server)));
        // The same path that configure() has just written. The mode is set explicitly because that
        // of a new file depends on the umask of whoever runs the tests.
        const QString file =
            m_dir->filePath(QStringLiteral("bench/config/vantor-updater/vantor-updater.conf"));
        bool ok = false;
        // The text is read in base 8, as chmod takes it: "644" becomes 420 in decimal. The result
        // of the conversion is looked at after the call, so a mistyped mode fails the test.
        QVERIFY(::chmod(QFile::encodeName(file).constData(), where.toUInt(&ok, 8)) == 0 && ok);
    }
    const ProgramRun done = run(push);
    QVERIFY2(done.code == 69, qPrintable(QString::number(done.code) + done.all()));
    // The advice names the file where libpq looks for passwords. It must appear once where others
    // can read the password and not at all where they cannot, so that it stays worth reading.
    QCOMPARE(done.err.count(QLatin1String("~/.pgpass")), warned ? 1 : 0);
    QVERIFY2(!done.all().contains(QLatin1String(kInsecureSecret)), qPrintable(done.all()));
}

void TestHistoryServerProgram::checkedTlsTakesTheRecord()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("tls");
    QVERIFY(prepare(database));
    // The certificate authority given is the one of the cluster. certificateThatDoesNotVerify()
    // uses the same kind of string with a wrong authority or a wrong host name, so the two tests
    // together show that the check decides.
    const QString server = m_cluster->tlsConnectionString(
        database, PgCluster::kBench, PgCluster::kBenchPassword, m_cluster->caFile());
    ProgramRun done;
    update({QStringLiteral("--history-server"), server}, QStringLiteral("bench"), &done);
    QCOMPARE(done.code, 0);
    QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    // Arrived and, in the next check, marked as sent: the two have to agree, since a row marked
    // without arriving would not be sent again.
    QCOMPARE(serverRows(database).size(), 1);
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(true));
}

void TestHistoryServerProgram::certificateThatDoesNotVerify_data()
{
    QTest::addColumn<bool>("otherAuthority");
    QTest::addColumn<QString>("host");
    // libpq translates its messages. A program that told the cases apart by English words would
    // give another code in this row.
    QTest::addColumn<bool>("japanese"); // libpq's messages in Japanese
    QTest::newRow("another authority") << true << "localhost" << false;
    QTest::newRow("another name") << false << "db.example" << false;
    QTest::newRow("another name, libpq in Japanese") << false << "db.example" << true;
}

void TestHistoryServerProgram::certificateThatDoesNotVerify()
{
    QFETCH(bool, otherAuthority);
    QFETCH(QString, host);
    QFETCH(bool, japanese);
    REQUIRE_CLUSTER();
    // One database per row: cert_1_0, cert_0_0 and cert_0_1.
    const QString database =
        QStringLiteral("cert_%1_%2").arg(int(otherAuthority)).arg(int(japanese));
    if (japanese)
        m_environment = {{QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8")},
                         {QStringLiteral("LANGUAGE"), QStringLiteral("ja")}};
    QVERIFY(prepare(database));
    const QString server = m_cluster->tlsConnectionString(
        database, PgCluster::kBench, PgCluster::kBenchPassword,
        otherAuthority ? m_cluster->otherCaFile() : m_cluster->caFile(), host);

    // update keeps its row for later ...
    ProgramRun done;
    update({QStringLiteral("--history-server"), server}, QStringLiteral("bench"), &done);
    QCOMPARE(done.code, 0);
    // The event is there although the server was up: a certificate that does not verify counts for
    // update as a reason to keep the row, not to fail.
    QCOMPARE(done.events(QStringLiteral("history-kept")).size(), 1);
    // ... and history push is refused.
    const ProgramRun refused = run({QStringLiteral("history"), QStringLiteral("push"),
                                    QStringLiteral("--history-server"), server});
    // 77 and not 69: the server was reached but its certificate was not accepted, so trying again
    // later would not help.
    QVERIFY2(refused.code == 77, qPrintable(QString::number(refused.code) + refused.all()));
    QVERIFY2(!refused.all().contains(QLatin1String(PgCluster::kBenchPassword)),
             qPrintable(refused.all()));
    QVERIFY(serverRows(database).isEmpty());
    QCOMPARE(localRows().first().toObject().value(QLatin1String("pushed")), QJsonValue(false));
}

void TestHistoryServerProgram::checkServerTellsTheSetUp_data()
{
    QTest::addColumn<bool>("tls");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<int>("code");
    QTest::newRow("TLS, granted") << true << true << 0;
    QTest::newRow("socket, granted") << false << true << 0;
    // The transport is in order and only the rights are lacking, so the code of 78 can be put down
    // to them.
    QTest::newRow("TLS, no grants") << true << false << 78;
}

void TestHistoryServerProgram::checkServerTellsTheSetUp()
{
    QFETCH(bool, tls);
    QFETCH(bool, granted);
    QFETCH(int, code);
    REQUIRE_CLUSTER();
    // The rows give check_1_1, check_0_1 and check_1_0.
    const QString database = QStringLiteral("check_%1_%2").arg(int(tls)).arg(int(granted));
    QString error;
    if (granted) {
        QVERIFY(prepare(database));
    } else {
        QVERIFY2(m_cluster->createDatabase(database, &error), qPrintable(error));
        // The first two steps of prepare() done by hand, because prepare() would go on to the
        // documented grants. The few rights below are enough for check-server to look at the
        // schema and to report that insert is not allowed.
        const ProgramRun init = run(
            {QStringLiteral("history"), QStringLiteral("init-server"),
             QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)});
        QCOMPARE(init.code, 0);
        // The schema's USAGE and its version, but nothing on the rows.
        QVERIFY2(m_cluster->admin(database,
                                  {QStringLiteral("GRANT USAGE ON SCHEMA public TO %1")
                                       .arg(QLatin1String(PgCluster::kBench)),
                                   QStringLiteral("GRANT SELECT ON updates_schema_version TO %1")
                                       .arg(QLatin1String(PgCluster::kBench))},
                                  &error),
                 qPrintable(error));
    }
    // Both strings use the bench role and its right password; only the transport differs.
    const QString server =
        tls ? m_cluster->tlsConnectionString(database, PgCluster::kBench, PgCluster::kBenchPassword,
                                             m_cluster->caFile())
            : benchServer(database);
    const ProgramRun checked =
        run({QStringLiteral("history"), QStringLiteral("check-server"), QStringLiteral("--json"),
             QStringLiteral("--history-server"), server});
    QVERIFY2(checked.code == code, qPrintable(QString::number(checked.code) + checked.all()));
    // Read in the failing case too: the report has to be complete when the code is not 0, since
    // that is when it is needed.
    const QJsonObject said = QJsonDocument::fromJson(checked.out.toUtf8()).object();
    QCOMPARE(said.value(QLatin1String("tls")).toBool(), tls);
    QCOMPARE(said.value(QLatin1String("socket")).toBool(), !tls);
    QCOMPARE(said.value(QLatin1String("role")).toString(), QLatin1String(PgCluster::kBench));
    QCOMPARE(said.value(QLatin1String("insert")).toBool(), granted);
    // False in each row, with the documented grants too: the role may add rows but not change or
    // remove them.
    QCOMPARE(said.value(QLatin1String("update")).toBool(), false);
    QCOMPARE(said.value(QLatin1String("delete")).toBool(), false);
    QCOMPARE(said.value(QLatin1String("ok")).toBool(), code == 0);
    QVERIFY2(!checked.all().contains(QLatin1String(PgCluster::kBenchPassword)),
             qPrintable(checked.all()));
    // Checking sends no row.
    if (granted)
        QVERIFY(serverRows(database).isEmpty());
}

void TestHistoryServerProgram::stationsProveWhoTheyAre()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("certificates");
    QVERIFY(prepare(database));
    QString error;
    Certificates certificates;
    // Each role gets a certificate of its own, and the login has to come with the one that fits
    // the role.
    QVERIFY2(
        stationRoles({QStringLiteral("desk-A"), QStringLiteral("desk-B")}, &certificates, &error),
        qPrintable(error));
    const auto serverFor = [&](const QString &role, const QString &certificateOf) {
        return stationServer(database, role, certificates.value(certificateOf));
    };

    // Each bench names a station and logs in with a certificate: the forger with desk-A's.
    struct Bench
    {
        // The bench folder, and so the history and settings used.
        QString name;
        // What the bench claims to be, through its settings file.
        QString station;
        // What the server knows it as, through the role and its certificate.
        QString role;
    };
    const QList<Bench> benches{
        {QStringLiteral("bench-A"), QStringLiteral("desk-A"), QStringLiteral("desk-A")},
        {QStringLiteral("bench-B"), QStringLiteral("desk-B"), QStringLiteral("desk-B")},
        {QStringLiteral("forger"), QStringLiteral("desk-C"), QStringLiteral("desk-A")}};
    // No station is registered in this database, so the server takes the forger's row as well; the
    // check is that each reading marks it. How registration makes the server refuse such a row is
    // shown in registeredStationsAreHeldToTheirLogins().
    for (const Bench &bench : benches) {
        QVERIFY(
            configure(bench.name, QStringLiteral("[history]\nstation=%1\n").arg(bench.station)));
        ProgramRun done;
        update({QStringLiteral("--history-server"), serverFor(bench.role, bench.role)}, bench.name,
               &done);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
        QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    }

    // Another station's certificate is no way in.
    const ProgramRun borrowed = run({QStringLiteral("history"), QStringLiteral("check-server"),
                                     QStringLiteral("--history-server"),
                                     serverFor(QStringLiteral("desk-B"), QStringLiteral("desk-A"))},
                                    QStringLiteral("bench-B"));
    // Role desk-B with the certificate of desk-A: the server compares the two at login, and no row
    // is involved.
    QVERIFY2(borrowed.code == 77, qPrintable(borrowed.why()));

    const QStringList read{QStringLiteral("history"), QStringLiteral("--server"),
                           QStringLiteral("--history-server"),
                           serverFor(QStringLiteral("desk-A"), QStringLiteral("desk-A"))};
    const ProgramRun json =
        run(read + QStringList(QStringLiteral("--json")), QStringLiteral("bench-A"));
    QVERIFY2(json.code == 0, qPrintable(json.why()));
    // A QMap gives its keys in sorted order, so they can be compared with the sorted names
    // directly. It holds one row per station, which is enough because each bench ran one update.
    QMap<QString, QJsonObject> byStation;
    for (const QJsonValue &row : rowsOf(json.out))
        byStation.insert(row.toObject().value(QLatin1String("station")).toString(), row.toObject());
    QCOMPARE(byStation.keys(), QStringList({QStringLiteral("desk-A"), QStringLiteral("desk-B"),
                                            QStringLiteral("desk-C")}));
    for (const Bench &bench : benches) {
        const QJsonObject row = byStation.value(bench.station);
        // The role recorded is that of the login and not of the claim. For the forger this is
        // desk-A beside the station desk-C, so the match below has to be false.
        QCOMPARE(row.value(QLatin1String("login_role")).toString(), bench.role);
        QCOMPARE(row.value(QLatin1String("station_matches_login")),
                 QJsonValue(bench.station == bench.role));
    }

    const ProgramRun csv =
        run(read + QStringList(QStringLiteral("--csv")), QStringLiteral("bench-A"));
    QVERIFY2(csv.code == 0, qPrintable(csv.why()));
    // The lines are split at CR LF, the line ending the CSV output uses.
    const QStringList lines = csv.out.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // The heading and three rows.
    QCOMPARE(lines.size(), 4);
    QVERIFY2(lines.first().endsWith(QLatin1String(",login_role,station_matches_login")),
             qPrintable(lines.first()));
    // The forger's row alone ends with role desk-A and false; the row of desk-A itself has the
    // same role and true.
    QCOMPARE(lines.filter(QStringLiteral(",desk-A,false")).size(), 1);

    const ProgramRun text = run(read, QStringLiteral("bench-A"));
    QVERIFY2(text.code == 0, qPrintable(text.why()));
    QStringList marked;
    for (const QString &line : text.out.split(QLatin1Char('\n')))
        if (line.contains(QLatin1String("NOT this station's role")))
            marked << line;
    // One line marked out of three rows: the mark has to appear for the mismatch and must not
    // appear for the others.
    QCOMPARE(marked.size(), 1);
    QVERIFY2(marked.first().contains(QLatin1String("desk-C")), qPrintable(text.out));
}

// The owner registers two stations, each bound to its own login role and certificate; the
// server then refuses, whoever sends it, a row of a station not bound to the sender, a row without
// hashes in a chain that has begun and a row that does not follow the station's last one.
void TestHistoryServerProgram::registeredStationsAreHeldToTheirLogins()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("registered");
    QVERIFY(prepare(database));
    // Used for registering and retiring, and further down also as a sender, to show that even the
    // owner's login may not write for a station.
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    QString error;
    Certificates certificates;
    QVERIFY2(
        stationRoles({QStringLiteral("line-A"), QStringLiteral("line-B")}, &certificates, &error),
        qPrintable(error));
    const auto serverFor = [&](const QString &role) {
        return stationServer(database, role, certificates.value(role));
    };
    // Runs in a bench folder called owner whichever login is used, so the rights come from the
    // connection string alone and no setting of a station plays a part.
    const auto station = [&](const QStringList &words, const QString &server) {
        return run(QStringList{QStringLiteral("history"), QStringLiteral("station")} + words +
                       QStringList{QStringLiteral("--history-server"), server},
                   QStringLiteral("owner"));
    };

    // Only the owner registers.
    const QStringList addA{QStringLiteral("add"),           QStringLiteral("line-A"),
                           QStringLiteral("--login-role"),  QStringLiteral("line-A"),
                           QStringLiteral("--certificate"), certificates.value("line-A").first,
                           QStringLiteral("--group"),       QStringLiteral("north")};
    // Tried before the owner does the same. Had this attempt left an entry behind, the owner's own
    // would fail, since a name already taken is a mistake in the list below.
    const ProgramRun refused = station(addA, serverFor(QStringLiteral("line-A")));
    QVERIFY2(refused.code == 77, qPrintable(refused.why()));
    ProgramRun done = station(addA, owner);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    done = station({QStringLiteral("add"), QStringLiteral("line-B"), QStringLiteral("--login-role"),
                    QStringLiteral("line-B"), QStringLiteral("--certificate"),
                    certificates.value("line-B").first},
                   owner);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    // Not twice, not to a role the server lacks, not without a certificate.
    const QList<QPair<const char *, QStringList>> mistakes{
        {"a name taken", addA},
        {"no such role",
         {QStringLiteral("add"), QStringLiteral("line-C"), QStringLiteral("--login-role"),
          QStringLiteral("nobody-here"), QStringLiteral("--certificate"),
          certificates.value("line-A").first}},
        {"no certificate",
         {QStringLiteral("add"), QStringLiteral("line-C"), QStringLiteral("--login-role"),
          QStringLiteral("line-A"), QStringLiteral("--certificate"),
          certificates.value("line-A").second}},
        {"retire a station never added", {QStringLiteral("retire"), QStringLiteral("line-C")}}};
    // 64 for a wrong request, in contrast to the 77 above for a request that was right but not
    // allowed. The third entry passes the key file where the certificate belongs.
    for (const auto &[what, words] : mistakes) {
        const ProgramRun wrong = station(words, owner);
        QVERIFY2(wrong.code == 64,
                 qPrintable(QLatin1String(what) + QLatin1String(": ") + wrong.why()));
    }

    // A station reads the list; the certificate kept is the one given.
    const ProgramRun listed = station({QStringLiteral("list"), QStringLiteral("--json")},
                                      serverFor(QStringLiteral("line-B")));
    QVERIFY2(listed.code == 0, qPrintable(listed.why()));
    const QJsonArray stations = rowsOf(listed.out);
    // Two entries although the mistakes were tried in between: none of them left anything behind.
    QCOMPARE(stations.size(), 2);
    const QJsonObject a = stations.at(0).toObject();
    QCOMPARE(a.value(QLatin1String("name")).toString(), QStringLiteral("line-A"));
    QCOMPARE(a.value(QLatin1String("login_role")).toString(), QStringLiteral("line-A"));
    QCOMPARE(a.value(QLatin1String("group")).toString(), QStringLiteral("north"));
    // line-B was added without a group, which has to show as null and not as an empty text.
    QCOMPARE(stations.at(1).toObject().value(QLatin1String("group")), QJsonValue(QJsonValue::Null));
    QVERIFY(a.value(QLatin1String("retired")).isNull());
    // The server's copy is looked for inside the file given, and trimmed first, so that a line
    // break at the end makes no difference.
    QFile certificate(certificates.value("line-A").first);
    QVERIFY(certificate.open(QIODevice::ReadOnly));
    QVERIFY2(QString::fromLatin1(certificate.readAll())
                 .contains(a.value(QLatin1String("certificate")).toString().trimmed()),
             qPrintable(a.value(QLatin1String("certificate")).toString()));

    // The group of a station, as the login bound to it asks for it; another login gets none.
    const auto groupAs = [&](const QString &role) {
        // The session is switched to the role before the query runs, so the function sees that
        // login. coalesce() turns NULL into a visible word, since an empty answer could also come
        // from a failed query.
        return m_cluster
            ->column(database, QStringLiteral("SELECT coalesce(station_group('line-A'), '(none)')"),
                     &error, {QStringLiteral("SET SESSION AUTHORIZATION \"%1\"").arg(role)})
            .value(0);
    };
    // The same question for the same station from two logins: the answer depends on who asks.
    QCOMPARE(groupAs(QStringLiteral("line-A")), QStringLiteral("north"));
    QCOMPARE(groupAs(QStringLiteral("line-B")), QStringLiteral("(none)"));

    // Each station writes its own rows.
    for (const QString &role : {QStringLiteral("line-A"), QStringLiteral("line-B")}) {
        // Folder, station and role share one name here, so the update below claims exactly the
        // station its login is bound to.
        QVERIFY(configure(role, QStringLiteral("[history]\nstation=%1\n").arg(role)));
        update({QStringLiteral("--history-server"), serverFor(role)}, role, &done);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
        QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    }
    // Hash of the only row line-B has so far, and so the value the next row of its chain must
    // carry as prev_hash. The attempts below use it both rightly and wrongly.
    const QString tipOfB =
        m_cluster
            ->column(database,
                     QStringLiteral("SELECT row_hash FROM updates WHERE station = 'line-B'"),
                     &error)
            .value(0);
    // A SHA-256 in hex has 64 digits. The check also catches an empty answer, with which the
    // attempts would be refused for another reason than the one meant.
    QVERIFY2(tipOfB.size() == 64, qPrintable(error));

    // Rows written by hand as each login, the published formula's row_hash or none.
    struct Attempt
    {
        // Names the attempt in the message of a failed check.
        const char *name;
        QString server;
        QString station;
        QString prevHash; // empty: NULL
        QString rowHash;  // empty: NULL
        QString refusal;  // empty: taken
    };
    // Has the length of a hash but belongs to no row. The last attempt is taken with it, so the
    // server's trigger goes by the place in the chain and does not compute the hash again; that is
    // left to verify.
    const QString forged(64, QLatin1Char('f'));
    // The one attempt that is taken has to come last: it becomes the new end of line-B's chain,
    // and tipOfB would no longer be the right prev_hash for an attempt after it. Each refusal
    // names its own rule, so an attempt refused by another rule than intended is noticed.
    const QList<Attempt> attempts{
        {"line-A writes a row into line-B's chain", serverFor(QStringLiteral("line-A")),
         QStringLiteral("line-B"), tipOfB, forged,
         QStringLiteral("is not registered to the login role \"line-A\"")},
        {"line-A writes a row for a station never registered", serverFor(QStringLiteral("line-A")),
         QStringLiteral("line-C"), QString(), forged, QStringLiteral("is not registered")},
        {"the owner writes a row into line-B's chain", owner, QStringLiteral("line-B"), tipOfB,
         forged, QStringLiteral("is not registered to the login role \"vantor_owner\"")},
        {"line-B's row without hashes after its chain began", serverFor(QStringLiteral("line-B")),
         QStringLiteral("line-B"), QString(), QString(),
         QStringLiteral("has begun, and a row without hashes has no place in it")},
        {"line-B's row that starts its chain again", serverFor(QStringLiteral("line-B")),
         QStringLiteral("line-B"), QStringLiteral(""), forged,
         QStringLiteral("its prev_hash is not the last row")},
        {"line-B's row after its last one", serverFor(QStringLiteral("line-B")),
         QStringLiteral("line-B"), tipOfB, forged, QString()},
    };
    // Counts up for each attempt, refused or not, so no two share a uid.
    int written = 0;
    for (const Attempt &attempt : attempts) {
        // Goes by null and not by empty, because the two mean different things here: a null text
        // becomes NULL, a row without hashes, while an empty one becomes '', the prev_hash of the
        // first row of a chain.
        const auto text = [](const QString &value) {
            return value.isNull() ? QStringLiteral("NULL") : QLatin1Char('\'') + value + '\'';
        };
        // The counter fills the lowest placeholder, %1, padded with zeros to twelve digits to
        // complete the uid: the first attempt ends in 000000000001. The second arg() then fills
        // the three that are left in a single pass.
        const QString insert =
            QStringLiteral(
                "INSERT INTO updates (uid, started, source, updater_version, build_title, "
                "build_hwtype, build_hwlimit, build_version, build_language, state, station, "
                "prev_hash, row_hash) VALUES ('00000000-0000-4000-8000-%1', now(), 'psql', '1', "
                "'t', 1, 1, 'V1', 'en', 'ok', '%2', %3, %4)")
                .arg(++written, 12, 10, QLatin1Char('0'))
                .arg(attempt.station, text(attempt.prevHash), text(attempt.rowHash));
        HistoryServer::Failure failure;
        // Sent through the class and not through the program, which would only send rows it has
        // made and sealed itself.
        const bool taken = HistoryServer(attempt.server).execute({insert}, &failure);
        // Right when taken and no refusal expected, or refused and one expected; the server's text
        // is printed with the name otherwise.
        QVERIFY2(taken == attempt.refusal.isEmpty(),
                 qPrintable(QLatin1String(attempt.name) + QLatin1String(": ") + failure.text));
        if (taken)
            continue;
        QVERIFY2(failure.text.contains(attempt.refusal),
                 qPrintable(QLatin1String(attempt.name) + QLatin1String(": ") + failure.text));
        // A refusal by one of the server's rules leads to the same code as a refused login.
        QCOMPARE(failure.exitCode(), 77);
    }

    // A station that names another's name with its own login: its row stays pending, and
    // `history push` says which rule refused it.
    QVERIFY(configure(QStringLiteral("forger"), QStringLiteral("[history]\nstation=line-B\n")));
    // The login is valid and so is the station; only the two do not belong together. The update
    // still ends with 0 and keeps its row.
    update({QStringLiteral("--history-server"), serverFor(QStringLiteral("line-A"))},
           QStringLiteral("forger"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    QCOMPARE(done.events(QStringLiteral("history-kept")).size(), 1);
    const ProgramRun push =
        run({QStringLiteral("history"), QStringLiteral("push"), QStringLiteral("--history-server"),
             serverFor(QStringLiteral("line-A"))},
            QStringLiteral("forger"));
    // The rule is passed on in the server's words, so whoever runs the push can see what has to be
    // changed.
    QVERIFY2(push.code == 77, qPrintable(push.why()));
    QVERIFY2(push.err.contains(QLatin1String("is not registered to the login role \"line-A\"")),
             qPrintable(push.err));
    QCOMPARE(localRows(QStringLiteral("forger")).first().toObject().value(QLatin1String("pushed")),
             QJsonValue(false));

    // A retired station writes no more, and its rows stay.
    done = station({QStringLiteral("retire"), QStringLiteral("line-A")}, owner);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    update({QStringLiteral("--history-server"), serverFor(QStringLiteral("line-A"))},
           QStringLiteral("line-A"), &done);
    // The certificate and the login still work, but the row is not accepted any more and waits in
    // the bench's file.
    QCOMPARE(done.events(QStringLiteral("history-kept")).size(), 1);
    QCOMPARE(m_cluster
                 ->column(database,
                          QStringLiteral("SELECT count(*) FROM updates WHERE station = 'line-A'"),
                          &error)
                 .value(0),
             QStringLiteral("1"));
    // The entry stays in the list after it was retired, with the time filled in that was null
    // before. It is still the first, as the list is ordered by name.
    const ProgramRun after = station({QStringLiteral("list"), QStringLiteral("--json")}, owner);
    QVERIFY(!rowsOf(after.out).at(0).toObject().value(QLatin1String("retired")).isNull());
}

// Each row is signed with its station's key as it is sealed, and checked against the certificate
// the owner registered: an owner who turns the trigger off, changes a row and re-chains the
// station's rows is named by every verifier, not only by the station that wrote them. A station
// without a key is said to be unsigned, never whole.
void TestHistoryServerProgram::signaturesShowARewriteToEveryone()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("signed");
    QVERIFY(prepare(database));
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    QString error;
    Certificates certificates;
    QVERIFY2(
        stationRoles({QStringLiteral("sig-A"), QStringLiteral("sig-B")}, &certificates, &error),
        qPrintable(error));
    const auto serverFor = [&](const QString &role) {
        return stationServer(database, role, certificates.value(role));
    };
    // sig-U logs in with the shared password and has no key: it registers with a certificate it
    // cannot sign with.
    const QList<QPair<QString, QString>> stations{
        {QStringLiteral("sig-A"), QStringLiteral("sig-A")},
        {QStringLiteral("sig-B"), QStringLiteral("sig-B")},
        {QStringLiteral("sig-U"), QLatin1String(PgCluster::kBench)}};
    // The bench folder, the station and, for the first two, the role have the same name. sig-U is
    // registered with the certificate of sig-A, because registering asks for one, while its runs
    // log in with a password and have no key to sign with.
    for (const auto &[name, role] : stations) {
        const ProgramRun added =
            run({QStringLiteral("history"), QStringLiteral("station"), QStringLiteral("add"), name,
                 QStringLiteral("--login-role"), role, QStringLiteral("--certificate"),
                 certificates.value(name == QLatin1String("sig-U") ? QStringLiteral("sig-A") : name)
                     .first,
                 QStringLiteral("--history-server"), owner},
                QStringLiteral("owner"));
        QVERIFY2(added.code == 0, qPrintable(added.why()));
        QVERIFY(configure(name, QStringLiteral("[history]\nstation=%1\n").arg(name)));
    }
    // Looked up by bench below, so that each one writes and verifies with the login it was
    // registered with.
    const QMap<QString, QString> servers{{QStringLiteral("sig-A"), serverFor("sig-A")},
                                         {QStringLiteral("sig-B"), serverFor("sig-B")},
                                         {QStringLiteral("sig-U"), benchServer(database)}};
    // sig-A runs twice on purpose: with two rows in its chain, a change to the first one also
    // forces a new prev_hash and hash on the second.
    for (const QString &bench : {QStringLiteral("sig-A"), QStringLiteral("sig-A"),
                                 QStringLiteral("sig-B"), QStringLiteral("sig-U")}) {
        ProgramRun done;
        update({QStringLiteral("--history-server"), servers.value(bench)}, bench, &done);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
        QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    }

    // Runs verify and packs the outcome into one list, so that a single comparison covers it all.
    // The breaks are sorted first and the exit code is put in front afterwards: a whole chain
    // gives just "0", a broken one "65" and then its breaks.
    const auto verifyAs = [&](const QString &bench, const QString &server, QJsonObject *report) {
        const ProgramRun done =
            run({QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--server"),
                 QStringLiteral("--json"), QStringLiteral("--history-server"), server},
                bench);
        *report = QJsonDocument::fromJson(done.out.toUtf8()).object();
        QStringList found;
        for (const QJsonValue &each : report->value(QLatin1String("breaks")).toArray())
            found << each.toObject().value(QLatin1String("uid")).toString() + QLatin1Char(' ') +
                         each.toObject().value(QLatin1String("break")).toString();
        found.sort();
        found.prepend(QString::number(done.code));
        return found;
    };
    // A station that is not in the report gives an empty object, whose values equal neither true
    // nor false, so the checks below fail for it.
    const auto stationOf = [](const QJsonObject &report, const QString &name) {
        for (const QJsonValue &each : report.value(QLatin1String("stations")).toArray())
            if (each.toObject().value(QLatin1String("station")).toString() == name)
                return each.toObject();
        return QJsonObject();
    };
    QJsonObject report;
    QCOMPARE(verifyAs(QStringLiteral("sig-B"), servers.value("sig-B"), &report),
             QStringList(QStringLiteral("0")));
    QCOMPARE(stationOf(report, QStringLiteral("sig-A")).value(QLatin1String("whole")),
             QJsonValue(true));
    // An unsigned row is not a break, as the exit code of 0 above shows, but it keeps the station
    // from being called whole.
    QCOMPARE(stationOf(report, QStringLiteral("sig-U")).value(QLatin1String("unsigned")).toInt(),
             1);
    QCOMPARE(stationOf(report, QStringLiteral("sig-U")).value(QLatin1String("whole")),
             QJsonValue(false));
    const ProgramRun text =
        run({QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--server"),
             QStringLiteral("--history-server"), servers.value("sig-B")},
            QStringLiteral("sig-B"));
    QVERIFY2(text.out.contains(QLatin1String("Station sig-U (1 in the chain, 1 unsigned): "
                                             "unsigned: only this station can tell")),
             qPrintable(text.out));

    // The owner, with the trigger off, changes sig-A's first row and hashes the chain again.
    QList<HistoryEntry> rowsOfA;
    HistoryServer::Failure failure;
    HistoryServer::Filter filter;
    // Only this station's chain, from its oldest row on: the new hashes have to be computed in the
    // order in which the rows follow each other.
    filter.station = QStringLiteral("sig-A");
    filter.oldestFirst = true;
    QVERIFY2(HistoryServer(owner).readEach(
                 filter,
                 [&](const HistoryEntry &row) {
                     rowsOfA << row;
                     return true;
                 },
                 &failure),
             qPrintable(failure.text));
    QCOMPARE(rowsOfA.size(), 2);
    // Without a signature on the row, the breaks expected below would have nothing to come from.
    QVERIFY(!rowsOfA.at(0).signature.isEmpty());
    rowsOfA[0].operatorId = QStringLiteral("someone");
    // Has to be the first statement. With this setting PostgreSQL does not fire ordinary triggers
    // in the session, so the updates after it are not held back by the table's own rules.
    QStringList rewrite{QStringLiteral("SET session_replication_role = replica")};
    // The first row keeps the prev_hash it had; only what comes after the change is new.
    QString prevHash = rowsOfA.at(0).prevHash;
    // The first row's new operator changes its hash, which becomes the prev_hash of the second and
    // so changes the second hash too. Links and hashes are consistent again afterwards. The
    // signatures are left as they were, and they were made over the old content.
    for (HistoryEntry &row : rowsOfA) {
        // Set before the hash is computed, because the hash covers it.
        row.prevHash = prevHash;
        row.rowHash = HistoryChain::hash(row);
        prevHash = row.rowHash;
        rewrite << QStringLiteral("UPDATE updates SET operator = '%1', prev_hash = '%2', row_hash "
                                  "= '%3' WHERE uid = '%4'")
                       .arg(row.operatorId, row.prevHash, row.rowHash, row.uid);
    }
    QVERIFY2(m_cluster->admin(database, rewrite, &error), qPrintable(error));

    const QStringList named{QStringLiteral("65"), rowsOfA.at(0).uid + QStringLiteral(" signature"),
                            rowsOfA.at(1).uid + QStringLiteral(" signature")};
    // The uids differ from run to run, so the order of the two breaks cannot be written down; they
    // are sorted as verifyAs() sorts them, with the code put in front again.
    QStringList expected = named.mid(1);
    expected.sort();
    expected.prepend(named.first());
    // Another station, the owner and the unsigned station all name both rows.
    QCOMPARE(verifyAs(QStringLiteral("sig-B"), servers.value("sig-B"), &report), expected);
    QCOMPARE(verifyAs(QStringLiteral("owner"), owner, &report), expected);
    QCOMPARE(verifyAs(QStringLiteral("sig-U"), servers.value("sig-U"), &report), expected);
}

// The read after the restart comes after the row was sealed and is appended with its own hash and
// signature: the owner changing the read on the server is named by every verifier, and so is the
// read changed and hashed again.
void TestHistoryServerProgram::readBackRewriteShowsToEveryone()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("readback");
    QVERIFY(prepare(database));
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    QString error;
    // Name of the bench, the station and the login role in one; the runs below use the same name
    // for the bench, where the settings were written.
    const QString server = registeredStation(database, QStringLiteral("rb-A"));
    QVERIFY(!server.isEmpty());
    // Makes the virtual monitor come back after its restart with a given firmware, so that the
    // read after the restart has a known result.
    m_environment = {{QStringLiteral("VMON_RESTART_MS"), QStringLiteral("500")},
                     {QStringLiteral("VMON_RESTART_FIRMWARE"), QStringLiteral("2.3.6")}};
    ProgramRun done;
    const QJsonObject result = update({QStringLiteral("--verify"), QStringLiteral("60"),
                                       QStringLiteral("--history-server"), server},
                                      QStringLiteral("rb-A"), &done);
    QCOMPARE(result.value(QLatin1String("code")).toInt(-1), 0);
    QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));

    QList<HistoryEntry> rows;
    HistoryServer::Failure failure;
    // An empty filter reads the whole table, which holds just the one row of this test. The row is
    // needed as a HistoryEntry so that its hashes can be computed here.
    QVERIFY2(HistoryServer(owner).readEach(
                 {},
                 [&](const HistoryEntry &row) {
                     rows << row;
                     return true;
                 },
                 &failure),
             qPrintable(failure.text));
    QCOMPARE(rows.size(), 1);
    HistoryEntry row = rows.first();
    QCOMPARE(row.verification, HistoryEntry::Verification::Verified);
    // The monitor was given the plain number; the record holds it with a V in front.
    QCOMPARE(row.firmwareAfter, QStringLiteral("V2.3.6"));
    QVERIFY(!row.readBackSignature.isEmpty());
    // The stored hash of the read equals one computed afresh from the row, so the later steps
    // start from a state that is consistent.
    QCOMPARE(row.readBackHash, HistoryChain::readBackHash(row));
    // The row was sealed as it ended, before the read.
    QCOMPARE(HistoryChain::hash(row.beforeReadBack()), row.rowHash);

    int code = -1;
    // Nothing is wrong before the change, so the breaks found later come from the change.
    QCOMPARE(breaksFound({QStringLiteral("--server"), QStringLiteral("--history-server"), owner},
                         &code, QStringLiteral("owner")),
             QStringList());
    QCOMPARE(code, 0);

    // Changes only what was read after the restart. The row's own hash does not cover it, so the
    // hash of the read has to show the difference.
    row.firmwareAfter = QStringLiteral("V9.9.9");
    const QString changed = QStringLiteral("UPDATE updates SET firmware_after = '%1' WHERE uid = "
                                           "'%2'")
                                .arg(row.firmwareAfter, row.uid);
    QVERIFY2(m_cluster->admin(database,
                              {QStringLiteral("SET session_replication_role = replica"), changed},
                              &error),
             qPrintable(error));
    // The firmware no longer fits the stored hash of the read, and this is reported before the
    // signature comes into question.
    QCOMPARE(breaksFound({QStringLiteral("--server"), QStringLiteral("--history-server"), owner},
                         &code, QStringLiteral("owner")),
             QStringList(row.uid + QStringLiteral(" readback-changed")));
    QCOMPARE(code, 65);

    // The hash is now made to fit the changed value, which removes the first break. What is left
    // is the signature, made over the old hash.
    QVERIFY2(m_cluster->admin(database,
                              {QStringLiteral("UPDATE updates SET readback_hash = '%1' WHERE uid = "
                                              "'%2'")
                                   .arg(HistoryChain::readBackHash(row), row.uid)},
                              &error),
             qPrintable(error));
    QCOMPARE(breaksFound({QStringLiteral("--server"), QStringLiteral("--history-server"), owner},
                         &code, QStringLiteral("owner")),
             QStringList(row.uid + QStringLiteral(" signature")));
    // The station that wrote it also finds its row differs from its own.
    QCOMPARE(breaksFound({QStringLiteral("--server"), QStringLiteral("--history-server"), server},
                         &code, QStringLiteral("rb-A")),
             QStringList({row.uid + QStringLiteral(" server-differs"),
                          row.uid + QStringLiteral(" signature")}));
    QCOMPARE(code, 65);
}

// The steps build on each other: the role and its certificate, the registration by the owner, and
// the settings file that makes the bench use the name. Runs of this station have to be started
// with the same name as the bench, since that is where the settings lie.
QString TestHistoryServerProgram::registeredStation(const QString &database, const QString &name)
{
    QString error;
    Certificates certificates;
    if (!stationRoles({name}, &certificates, &error)) {
        qWarning("%s", qPrintable(error));
        return QString();
    }
    const ProgramRun added =
        run({QStringLiteral("history"), QStringLiteral("station"), QStringLiteral("add"), name,
             QStringLiteral("--login-role"), name, QStringLiteral("--certificate"),
             certificates.value(name).first, QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)},
            QStringLiteral("owner"));
    // The settings are written only after the registration succeeded. Either failure gives the
    // empty string, which callers check before they use it.
    if (added.code != 0 || !configure(name, QStringLiteral("[history]\nstation=%1\n").arg(name))) {
        qWarning("station add: %s", qPrintable(added.why()));
        return QString();
    }
    return stationServer(database, name, certificates.value(name));
}

// Gives the breaks in sorted order, since uids are random and their order means nothing. The
// arguments choose what is verified: none for the bench's own file, --server with a connection
// string for the table.
QStringList TestHistoryServerProgram::breaksFound(const QStringList &arguments, int *code,
                                                  const QString &bench) const
{
    const ProgramRun done = run(
        QStringList{QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--json")} +
            arguments,
        bench);
    *code = done.code;
    const QJsonObject report = QJsonDocument::fromJson(done.out.toUtf8()).object();
    // A run that printed no report leads to an empty list, which looks like a chain without breaks
    // if the code was not 0. The callers therefore compare the code as well.
    if (report.isEmpty())
        qWarning("verify: %s", qPrintable(done.why()));
    QStringList found;
    for (const QJsonValue &each : report.value(QLatin1String("breaks")).toArray()) {
        const QJsonObject broken = each.toObject();
        found << broken.value(QLatin1String("uid")).toString() + QLatin1Char(' ') +
                     broken.value(QLatin1String("break")).toString();
    }
    found.sort();
    // The code and the field whole have to say the same. When they do not, a line is added that no
    // test expects, so the comparison in the caller fails and shows it.
    if ((*code == 0) != report.value(QLatin1String("whole")).toBool())
        found << QStringLiteral("exit code and \"whole\" disagree");
    return found;
}

// A row whose program died while it ran is settled by the station's next run: sealed and signed
// by that run, it joins the chain as interrupted, the server's trigger takes it, and every
// verifier counts it as left by its process instead of a break.
void TestHistoryServerProgram::interruptedRowIsSettledByALaterRun()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("settled");
    QVERIFY(prepare(database));
    const QString owner =
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    QString error;
    const QString server = registeredStation(database, QStringLiteral("set-A"));
    QVERIFY(!server.isEmpty());
    ProgramRun done;
    // The first row gives the chain its beginning and serves as the pattern for the row put in
    // below.
    update({QStringLiteral("--history-server"), server}, QStringLiteral("set-A"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));

    // A row left running by a program that is gone: another start time and token.
    QDirIterator files(m_dir->filePath(QStringLiteral("set-A/data")),
                       {QLatin1String(UpdateHistory::kFileName)}, QDir::Files,
                       QDirIterator::Subdirectories);
    // The folder is searched because the place of the file under the data folder is up to the
    // program.
    QVERIFY(files.hasNext());
    // Copies the only row under a fixed uid, still running and without hashes or signature. Host,
    // process number and boot stay those of this machine, but the start time does not fit any
    // process, so the next run can tell that the writer is gone.
    QVERIFY(tamperFile(
        files.next(),
        {QStringLiteral("INSERT INTO updates (uid, started, source, updater_version, build_title, "
                        "build_hwtype, build_hwlimit, build_version, build_language, serial, "
                        "state, station, owner_host, owner_pid, owner_start, owner_boot, "
                        "owner_token) SELECT '6a1d0b7e-0000-4000-8000-0000000000aa', started, "
                        "source, updater_version, build_title, build_hwtype, build_hwlimit, "
                        "build_version, build_language, serial, 'running', station, owner_host, "
                        "owner_pid, 'gone', owner_boot, 'gone' FROM updates")}));

    // One run with two tasks: it settles the row left behind and records its own update, and both
    // have to reach the server.
    update({QStringLiteral("--history-server"), server}, QStringLiteral("set-A"), &done);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    QVERIFY2(done.events(QStringLiteral("history-kept")).isEmpty(), qPrintable(done.all()));
    const QList<QJsonObject> rows = serverRows(database);
    // The first update, the settled row and the second update.
    QCOMPARE(rows.size(), 3);
    int interrupted = 0;
    for (const QJsonObject &row : rows) {
        // Checked for each row, the settled one included: the run that settles it also signs it.
        QVERIFY2(!row.value(QLatin1String("signature")).toString().isEmpty(),
                 qPrintable(row.value(QLatin1String("uid")).toString()));
        if (row.value(QLatin1String("state")).toString() == QLatin1String("interrupted")) {
            ++interrupted;
            QCOMPARE(row.value(QLatin1String("uid")).toString(),
                     QStringLiteral("6a1d0b7e-0000-4000-8000-0000000000aa"));
        }
    }
    QCOMPARE(interrupted, 1);

    // The same chain seen from three sides: the station's own file, the server with the station's
    // login, and the server with the owner's login from a folder that has no history of its own.
    for (const auto &[bench, arguments] : QList<QPair<QString, QStringList>>{
             {QStringLiteral("set-A"), {}},
             {QStringLiteral("set-A"),
              {QStringLiteral("--server"), QStringLiteral("--history-server"), server}},
             {QStringLiteral("owner"),
              {QStringLiteral("--server"), QStringLiteral("--history-server"), owner}}}) {
        const ProgramRun verified =
            run(QStringList{QStringLiteral("history"), QStringLiteral("verify"),
                            QStringLiteral("--json")} +
                    arguments,
                bench);
        QVERIFY2(verified.code == 0, qPrintable(verified.all()));
        const QJsonObject report = QJsonDocument::fromJson(verified.out.toUtf8()).object();
        const QJsonArray stations = report.value(QLatin1String("stations")).toArray();
        QCOMPARE(stations.size(), 1);
        const QJsonObject chain = stations.at(0).toObject();
        // The settled row counts among the three in the chain and is listed once more as settled
        // later, which does not keep the chain from being whole.
        QCOMPARE(chain.value(QLatin1String("chained")).toInt(), 3);
        QCOMPARE(chain.value(QLatin1String("settled_later")).toInt(), 1);
        QCOMPARE(chain.value(QLatin1String("whole")), QJsonValue(true));
    }
}

// Each row of data pairs some statements with the breaks they must lead to; the test itself puts
// the real uids into both.
void TestHistoryServerProgram::verifyShowsWhatChangedOnTheServer_data()
{
    // What the owner (here the superuser) does to the server's rows of station desk-A, which
    // wrote rows 0, 1 and 2 in that order; %0 %1 %2 stand for their uids. The breaks expected
    // name a row by its number.
    QTest::addColumn<QStringList>("tampering");
    QTest::addColumn<QStringList>("expected");
    // The control case: with no change the same steps must end with no breaks and a code of 0.
    QTest::newRow("untouched") << QStringList() << QStringList();
    // Only row 1 is named: its content no longer gives its hash. The stored hash itself is
    // untouched, so row 2 still links to it properly.
    QTest::newRow("a row changed")
        << QStringList{QStringLiteral("UPDATE updates SET operator = 'someone' WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 changed")};
    // Two signs of one removal: the station finds that its row 1 is no longer on the server, and
    // row 2 refers to a predecessor that is not there.
    QTest::newRow("a row removed")
        << QStringList{QStringLiteral("DELETE FROM updates WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 not-on-server"), QStringLiteral("2 missing")};
    // Only the station can tell: the server's chain alone is whole.
    QTest::newRow("the last row removed")
        << QStringList{QStringLiteral("DELETE FROM updates WHERE uid = '%2'")}
        << QStringList{QStringLiteral("2 not-on-server")};
    // Row 2 is made to follow row 0, and row 1 to follow row 2, so the links again form a line: 0,
    // 2, 1. The hash of a row covers its prev_hash, however, so neither of the two fits its own
    // hash any more.
    QTest::newRow("two rows swapped in the chain")
        << QStringList{QStringLiteral(
                           "UPDATE updates SET prev_hash = (SELECT row_hash FROM updates "
                           "WHERE uid = '%0') WHERE uid = '%2'"),
                       QStringLiteral(
                           "UPDATE updates SET prev_hash = (SELECT row_hash FROM updates "
                           "WHERE uid = '%2') WHERE uid = '%1'")}
        << QStringList{QStringLiteral("1 changed"), QStringLiteral("2 changed")};
    // A copy of row 1 under another uid. Its hash was computed with the old uid, so it counts as
    // changed, and it claims the same predecessor as row 1, so it also counts as inserted. The
    // function takes the remaining columns from the copied row.
    QTest::newRow("a row inserted")
        << QStringList{QStringLiteral(
               "INSERT INTO updates SELECT (json_populate_record(u, json_build_object('uid', "
               "'00000000-0000-4000-8000-000000000001', 'received', now()))).* FROM updates u "
               "WHERE uid = '%1'")}
        << QStringList{QStringLiteral("00000000-0000-4000-8000-000000000001 changed"),
                       QStringLiteral("00000000-0000-4000-8000-000000000001 inserted")};
    // The same kind of copy with both hashes set to null. It contradicts no link, so it is
    // reported for standing outside a chain that has begun.
    QTest::newRow("a row without hashes put in among the station's")
        << QStringList{QStringLiteral(
               "INSERT INTO updates SELECT (json_populate_record(u, json_build_object('uid', "
               "'00000000-0000-4000-8000-000000000002', 'received', now(), 'prev_hash', NULL, "
               "'row_hash', NULL))).* FROM updates u WHERE uid = '%1'")}
        << QStringList{QStringLiteral("00000000-0000-4000-8000-000000000002 unchained")};
}

void TestHistoryServerProgram::verifyShowsWhatChangedOnTheServer()
{
    QFETCH(QStringList, tampering);
    QFETCH(QStringList, expected);
    REQUIRE_CLUSTER();
    // Static, so it goes on counting from one data row to the next; the seven rows get chain1 to
    // chain7.
    static int databases = 0;
    const QString database = QStringLiteral("chain%1").arg(++databases);
    QVERIFY(prepare(database));
    const QString server = benchServer(database);
    // Both benches log in with the shared role; they are told apart by the station in their
    // settings alone.
    QVERIFY(configure(QStringLiteral("bench"), QStringLiteral("[history]\nstation=desk-A\n")));
    QVERIFY(configure(QStringLiteral("other"), QStringLiteral("[history]\nstation=desk-B\n")));

    // Three runs give rows 0, 1 and 2: the middle one has a neighbour on each side and the last
    // one has no successor, which the cases need.
    for (int row = 0; row < 3; ++row) {
        ProgramRun done;
        update({QStringLiteral("--history-server"), server}, QStringLiteral("bench"), &done);
        QVERIFY2(done.code == 0, qPrintable(done.why()));
    }
    // A second chain in the same table, there to show that the changes to the first one do not
    // spill over.
    ProgramRun other;
    update({QStringLiteral("--history-server"), server}, QStringLiteral("other"), &other);
    QVERIFY2(other.code == 0, qPrintable(other.why()));
    QStringList uids;
    // The program lists the newest row first. Putting each uid in front of the others turns the
    // list round, so the index is the row number used in the data.
    const QJsonArray rows = localRows();
    for (const QJsonValue &row : rows)
        uids.prepend(row.toObject().value(QLatin1String("uid")).toString()); // oldest first
    QCOMPARE(uids.size(), 3);

    int code = -1;
    const QStringList serverArguments{QStringLiteral("--server"),
                                      QStringLiteral("--history-server"), server};
    // The bench's file and the server are both whole at the start, so each break found later comes
    // from the statements.
    QCOMPARE(breaksFound({}, &code), QStringList());
    QCOMPARE(code, 0);
    QCOMPARE(breaksFound(serverArguments, &code), QStringList());
    QCOMPARE(code, 0);

    // The owner may turn the server's own checks off (here: the superuser's session, with no
    // trigger): what it then does is still found by every verifier.
    QStringList statements{QStringLiteral("SET session_replication_role = replica")};
    // Taken by value because the placeholders are replaced in it. arg() would not do here: it
    // fills the lowest placeholder present, so a statement with only %1 would get the uid of row
    // 0.
    for (QString statement : tampering) {
        for (int row = 0; row < uids.size(); ++row)
            statement.replace(QLatin1Char('%') + QString::number(row), uids.at(row));
        statements << statement;
    }
    QString error;
    QVERIFY2(m_cluster->admin(database, statements, &error), qPrintable(error));

    QStringList wanted;
    // "2 missing" becomes the uid of row 2 followed by "missing". A first word longer than one
    // character is already a uid, as in the cases that insert a row, and is left as it is.
    for (QString each : expected) {
        const QString row = each.section(QLatin1Char(' '), 0, 0);
        if (row.size() == 1)
            each.replace(0, 1, uids.at(row.toInt()));
        wanted << each;
    }
    // Sorted after the uids were put in, as breaksFound() does; sorting by the row numbers would
    // give another order.
    wanted.sort();
    QCOMPARE(breaksFound(serverArguments, &code), wanted);
    QCOMPARE(code, wanted.isEmpty() ? 0 : 65);
    // The other station's chain is untouched, and so is each station's own file.
    QCOMPARE(breaksFound(serverArguments +
                             QStringList{QStringLiteral("--station"), QStringLiteral("desk-B")},
                         &code, QStringLiteral("other")),
             QStringList());
    QCOMPARE(code, 0);
    // Verifying without --server reads the bench's own file, which the statements never touched.
    // This is also why the station can name a row that has vanished from the server.
    QCOMPARE(breaksFound({}, &code), QStringList());
    QCOMPARE(code, 0);
}

// Supplies main() with a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TestHistoryServerProgram)
#include "tst_historyserverprogram.moc"
