// The organisation's release policy through the real program: the owner publishes and decides on
// a throwaway TLS cluster, two stations in two groups (desk-A in `pilot`, desk-B in `line`) log in
// with their certificates and follow it, each checking the releases with its own trusted keys.

#include "fixtures.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "programrun.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "testpolicy.h"
#include "update/exitcode.h"

#include <QtTest>

#include <memory>

namespace {

// Two minutes for one start of the program. run() hands it to ProgramRun::of with each command, so
// a test function that starts the program ten times has this limit ten times over.
constexpr int kRunTimeoutMs = 120000;
// Differ from the build's packages in size and bytes.
constexpr int kAppPayloadBytes = 9000;
constexpr int kLangPayloadBytes = 4000;
// A cached read older than this many seconds is stale, for the test that needs one.
constexpr int kShortMaxAgeS = 1;

// A file that is missing or cannot be opened reads as empty, the same as an empty file. The tests
// use both sides of this: a comparison with real package bytes fails on a missing dump, and
// isEmpty() holds where no dump was written.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(ReleaseKey::sha256(bytes).toHex());
}

// cert and key stay empty until initTestCase() passes their addresses to PgCluster::addStation,
// which fills them in. From then on they serve both for registering the station and for its login.
struct Station
{
    QString name; // also its login role and its bench's folder
    QString group;
    QString cert;
    QString key;
};

} // namespace

class TestReleasePolicyProgram : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void stationsFollowThePolicy_data();
    void stationsFollowThePolicy();
    void haltReachedAtOneStationStopsEvery();
    void offlineServesAFreshCopyOnly();
    void onlyTheOwnerDecides();

private:
    ReleaseManifest manifestFor(const QString &version, const QByteArray &app,
                                const QByteArray &lang) const;
    // The real program at a bench (a station's name, or "owner"): its own data and settings.
    ProgramRun run(const QStringList &arguments, const QString &bench,
                   const QMap<QString, QString> &extra = {}) const;
    // A fresh database: the schema by its owner, the documented bench grants, both stations.
    bool prepare(const QString &database);
    // The one place the stations get their groups.
    bool registerStations(const QString &database);
    // The owner's command line on the database: `history release` and the words given.
    ProgramRun owner(const QString &database, const QStringList &words) const;
    QString stationServer(const QString &database, const Station &station) const;
    // An update at the station's bench with the virtual monitor.
    ProgramRun update(const QString &database, const Station &station, const QStringList &extra,
                      const QMap<QString, QString> &environment = {}) const;
    // The newest row of the bench's own history.
    QJsonObject lastRow(const Station &station) const;
    QString dump(const Station &station) const
    {
        return m_dir->filePath(station.name + QStringLiteral("/dump/1/"));
    }
    bool configure(const Station &station, const QString &lines) const;

    // Made once in initTestCase() and shared by all tests, so each test or data row has to work in
    // a database of its own.
    std::unique_ptr<PgCluster> m_cluster;
    // Replaced by init() before each test function and each data row. The benches' settings,
    // histories and dumps live in it, so none of them carries over.
    std::unique_ptr<QTemporaryDir> m_dir;
    QTemporaryDir m_files;
    QTemporaryDir m_keys; // the stations' trusted keys: the vendor's only
    ReleaseKey m_vendor;
    // Signs m_untrusted. Its public half is never written to m_keys, and that alone makes the
    // release untrusted.
    ReleaseKey m_stranger;
    QByteArray m_app;
    QByteArray m_lang;
    QString m_release;   // V2.4.0, signed by the vendor
    QString m_untrusted; // V2.5.0, signed by a key no station trusts
    // The order matters: 0 is desk-A and 1 is desk-B, and the data rows and tests pick a station
    // by this index. The list stays empty when the cluster is not running.
    QList<Station> m_stations;
};

// Sizes and hashes are taken from the very bytes that go into the release file, so the manifest
// matches its packages whatever they are. The remaining fields are fixed, so two manifests for the
// same packages differ in the version only.
ReleaseManifest TestReleasePolicyProgram::manifestFor(const QString &version, const QByteArray &app,
                                                      const QByteArray &lang) const
{
    ReleaseManifest manifest;
    manifest.version = version;
    manifest.hwType = 0x1200;
    manifest.language = QStringLiteral("JP");
    manifest.made = QDateTime(QDate(2026, 12, 1), QTime(9, 30, 0), Qt::UTC);
    manifest.notesEn = QStringLiteral("Menu fixed.");
    manifest.appSize = app.size();
    manifest.appSha256 = hexOf(app);
    manifest.langSize = lang.size();
    manifest.langSha256 = hexOf(lang);
    return manifest;
}

// The keys come first because the release files are signed with them, and the stations last
// because they need a running cluster.
void TestReleasePolicyProgram::initTestCase()
{
    m_cluster = std::make_unique<PgCluster>();
    m_vendor = ReleaseKey::generate();
    m_stranger = ReleaseKey::generate();
    QVERIFY(m_vendor.isValid() && m_stranger.isValid());
    QVERIFY(m_files.isValid() && m_keys.isValid());
    QFile key(m_keys.filePath(QStringLiteral("vendor.pub")));
    QVERIFY(key.open(QIODevice::WriteOnly));
    key.write(m_vendor.publicText());
    // Closed here so that the key is on disk before any started program looks for it.
    key.close();
    m_app = fixtures::package(kAppPayloadBytes, 7, fixtures::kAppMarker);
    m_lang = fixtures::package(kLangPayloadBytes, 9, fixtures::kLangMarker);
    // Gives the path only if every byte was accepted, otherwise an empty string. One isEmpty()
    // check per file further down therefore covers a failed open as well as a short write.
    const auto write = [this](const QString &name, const QByteArray &bytes) {
        const QString path = m_files.filePath(name);
        QFile file(path);
        return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size() ? path
                                                                                    : QString();
    };
    m_release =
        write(QStringLiteral("v2.4.0.vrel"),
              ReleaseFile::assemble(manifestFor(QStringLiteral("V2.4.0"), m_app, m_lang).toText(),
                                    m_app, m_lang, m_vendor));
    // Same packages as in V2.4.0. Only the version and the signing key differ, so a refusal of
    // this file cannot come from its contents.
    m_untrusted =
        write(QStringLiteral("v2.5.0.vrel"),
              ReleaseFile::assemble(manifestFor(QStringLiteral("V2.5.0"), m_app, m_lang).toText(),
                                    m_app, m_lang, m_stranger));
    QVERIFY(!m_release.isEmpty() && !m_untrusted.isEmpty());
    // Not a failure at this point: every test function calls REQUIRE_CLUSTER() before it touches
    // m_stations, whose at() would otherwise run on an empty list.
    if (!m_cluster->isRunning())
        return;
    m_stations = {{QStringLiteral("desk-A"), QStringLiteral("pilot"), {}, {}},
                  {QStringLiteral("desk-B"), QStringLiteral("line"), {}, {}}};
    // By non-const reference, since addStation writes the certificate and key into the list's own
    // entries. With a copy, both would be lost at the end of each pass.
    for (Station &station : m_stations) {
        QString error;
        QVERIFY2(m_cluster->addStation(station.name, &station.cert, &station.key, &error),
                 qPrintable(error));
    }
}

// Assigning the new folder destroys the previous QTemporaryDir, which removes the last test's
// folder from disk.
void TestReleasePolicyProgram::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Builds the whole environment anew for each start. Two runs share state only through what is on
// disk below the same bench folder, through the lock folder and through the database.
ProgramRun TestReleasePolicyProgram::run(const QStringList &arguments, const QString &bench,
                                         const QMap<QString, QString> &extra) const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    // Values from the developer's shell would otherwise leak into the test. libpq reads the three
    // PG variables by itself, so a login could succeed with a password that the test never gave.
    for (const char *name : {"VANTOR_HISTORY_SERVER", "VANTOR_OPERATOR", "VANTOR_STATION",
                             "PGPASSWORD", "PGPASSFILE", "PGSERVICE"})
        env.remove(QLatin1String(name));
    const QString home = m_dir->filePath(bench);
    env.insert(QStringLiteral("VMON_DUMP_DIR"), home + QStringLiteral("/dump"));
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QStringLiteral("VANTOR_RELEASE_KEYS"), m_keys.path());
    // Directly below m_dir and not below the bench's home, so all benches of one test share one
    // lock folder.
    env.insert(QStringLiteral("VANTOR_LOCK_DIR"), m_dir->filePath(QStringLiteral("locks")));
    // Comes after the fixed settings because insert() replaces an existing value, so the caller's
    // wins. The halt test adds VMON_FAULTS this way.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), arguments, env, kRunTimeoutMs);
}

// Writes the file from scratch, so a second call drops the lines of the first. The given lines
// land inside the [history] group and each needs its own newline: for desk-A,
// "policy-max-age=1s\n" gives the group line, station=desk-A and policy-max-age=1s.
bool TestReleasePolicyProgram::configure(const Station &station, const QString &lines) const
{
    const QString folder = m_dir->filePath(station.name + QStringLiteral("/config/vantor-updater"));
    const QByteArray text =
        QStringLiteral("[history]\nstation=%1\n%2").arg(station.name, lines).toUtf8();
    QFile file(folder + QStringLiteral("/vantor-updater.conf"));
    // The order of the && chain counts: open() does not create folders, so mkpath() has to run
    // first. It also succeeds when the folder is already there, as on a second call.
    return QDir().mkpath(folder) && file.open(QIODevice::WriteOnly) &&
           file.write(text) == text.size();
}

// Runs with the owner's login at the owner's bench. The station's name doubles as its login role,
// which ties the registered station to the role that stationServer() connects with. Stops at the
// first station that fails.
bool TestReleasePolicyProgram::registerStations(const QString &database)
{
    for (const Station &station : m_stations) {
        const ProgramRun added = run(
            {QStringLiteral("history"), QStringLiteral("station"), QStringLiteral("add"),
             station.name, QStringLiteral("--login-role"), station.name,
             QStringLiteral("--certificate"), station.cert, QStringLiteral("--group"),
             station.group, QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)},
            QStringLiteral("owner"));
        if (added.code != 0) {
            qWarning("station add: %s", qPrintable(added.why()));
            return false;
        }
    }
    return true;
}

// Each step builds on the one before: the database, the schema in it, the grants on that schema,
// the stations, and last the local settings. On a failure it prints the reason and returns false,
// and the half-made database stays, so a name should not be used twice.
bool TestReleasePolicyProgram::prepare(const QString &database)
{
    QString error;
    if (!m_cluster->createDatabase(database, &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    const ProgramRun init =
        run({QStringLiteral("history"), QStringLiteral("init-server"),
             QStringLiteral("--history-server"),
             m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)},
            QStringLiteral("owner"));
    if (init.code != 0) {
        qWarning("init-server: %s", qPrintable(init.why()));
        return false;
    }
    // PostgreSQL refuses a grant on a table that does not exist, so this follows init-server. The
    // grants are taken from the manual itself, so a mistake in the documented text shows up as a
    // failing test.
    if (!m_cluster->admin(
            database,
            PgCluster::documentedGrants(QStringLiteral(SOURCE_DIR "/docs/history-server.md")),
            &error)) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    if (!registerStations(database))
        return false;
    // No extra lines: at first a bench is told only its station name, and the permitted age of a
    // cached policy is left at the program's default.
    for (const Station &station : m_stations)
        if (!configure(station, QString()))
            return false;
    return true;
}

// The words go to the program as separate arguments without a shell, so a path with spaces in it
// needs no quoting.
ProgramRun TestReleasePolicyProgram::owner(const QString &database, const QStringList &words) const
{
    return run(QStringList{QStringLiteral("history"), QStringLiteral("release")} + words +
                   QStringList{QStringLiteral("--history-server"),
                               m_cluster->connectionString(database, PgCluster::kOwner,
                                                           PgCluster::kOwnerPassword)},
               QStringLiteral("owner"));
}

QString TestReleasePolicyProgram::stationServer(const QString &database,
                                                const Station &station) const
{
    return m_cluster->stationConnectionString(database, station.name, station.cert, station.key);
}

// The extra words choose what gets installed: --release-from-server, --release with a path, or
// nothing for the build's own packages. The environment is for faults of the virtual monitor.
ProgramRun TestReleasePolicyProgram::update(const QString &database, const Station &station,
                                            const QStringList &extra,
                                            const QMap<QString, QString> &environment) const
{
    return run(QStringList{QStringLiteral("update"), QStringLiteral("--history-server"),
                           stationServer(database, station)} +
                   extra,
               station.name, environment);
}

// Names no server, and run() has removed the variable that could, so the row comes from the
// bench's data folder. Output that is no JSON array, or an empty one, ends as an empty object,
// whose code reads as 0 and whose reason reads as empty.
QJsonObject TestReleasePolicyProgram::lastRow(const Station &station) const
{
    const ProgramRun history = run({QStringLiteral("history"), QStringLiteral("--json"),
                                    QStringLiteral("--limit"), QStringLiteral("1")},
                                   station.name);
    return QJsonDocument::fromJson(history.out.toUtf8()).array().first().toObject();
}

void TestReleasePolicyProgram::stationsFollowThePolicy_data()
{
    // The owner's decisions (`history release …`, RELEASE and UNTRUSTED standing for the files'
    // paths), then one station's update: from the server, the same release file given by hand,
    // or the build's own packages.
    QTest::addColumn<QList<QStringList>>("decisions");
    QTest::addColumn<int>("station");
    QTest::addColumn<QString>("how");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");

    const QStringList publish{QStringLiteral("publish"), QStringLiteral("RELEASE")};
    const QStringList pilot{QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                            QStringLiteral("--group"), QStringLiteral("pilot")};
    const QStringList line{QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                           QStringLiteral("--group"), QStringLiteral("line")};
    // Without --group the withdrawal covers every group, as the two refusals by file below show.
    // The row that adds --group pilot leaves desk-B's approval in force.
    const QStringList withdraw{QStringLiteral("withdraw"), QStringLiteral("V2.4.0")};
    // Plain int copies, because Qt Test checks that the type of each value streamed into a row is
    // the type of its column. The cast in the last row serves the same end.
    const int ok = ExitCode::kOk;
    const int refused = ExitCode::kNotApproved;
    const int A = 0;
    const int B = 1;

    QTest::newRow("pilot approved: A installs it")
        << QList<QStringList>{publish, pilot} << A << "server" << ok << "";
    QTest::newRow("pilot approved: B finds none for its group")
        << QList<QStringList>{publish, pilot} << B << "server" << refused
        << "approves no release for the group line";
    QTest::newRow("pilot approved: B refuses the file given by hand")
        << QList<QStringList>{publish, pilot} << B << "file" << refused
        << "is not approved for the group line";
    QTest::newRow("line approved too: B installs it")
        << QList<QStringList>{publish, pilot, line} << B << "server" << ok << "";
    // Given by hand on purpose. Asked for from the server, a withdrawn release is simply not
    // offered, and the answer is the other one, shown by the row "nothing to fetch".
    QTest::newRow("withdrawn: A refuses it")
        << QList<QStringList>{publish, pilot, line, withdraw} << A << "file" << refused
        << "was withdrawn for the group pilot";
    QTest::newRow("withdrawn: B refuses it")
        << QList<QStringList>{publish, pilot, line, withdraw} << B << "file" << refused
        << "was withdrawn for the group line";
    QTest::newRow("withdrawn: nothing to fetch")
        << QList<QStringList>{publish, pilot, withdraw} << A << "server" << refused
        << "approves no release for the group pilot";
    QTest::newRow("withdrawn for pilot only: B installs it")
        << QList<QStringList>{publish, pilot, line, withdraw + QStringList{"--group", "pilot"}} << B
        << "server" << ok << "";
    // The approval is stored but takes effect at a time that lies far ahead of the test's clock.
    // Only the date is compared, not how the time of day is written.
    QTest::newRow("approved from a later time: not yet")
        << QList<QStringList>{publish, pilot + QStringList{"--from", "2099-01-01T00:00:00Z"}} << A
        << "file" << refused << "only from 2099-01-01";
    QTest::newRow("the build's own packages are no published release")
        << QList<QStringList>{publish, pilot} << A << "embedded" << refused
        << "this build's packages are not a release published";
    // Here nobody has approved anything, and the file installs. Once one group has an approval, a
    // group without one is refused, as desk-B is in the third row. The first approval is thus what
    // switches the policy on.
    QTest::newRow("published, nowhere approved: no policy yet")
        << QList<QStringList>{publish} << A << "file" << ok << "";
    // Publishing and approving must both succeed here, though the owner's runs are given the same
    // key folder. It is the station's update that turns the release down, with a code of its own.
    QTest::newRow("signed by a key the station does not trust, published by the owner")
        << QList<QStringList>{{QStringLiteral("publish"), QStringLiteral("UNTRUSTED")},
                              {QStringLiteral("approve"), QStringLiteral("V2.5.0"),
                               QStringLiteral("--group"), QStringLiteral("pilot")}}
        << A << "server" << int(ExitCode::kUntrustedRelease) << "is not a trusted key";
}

void TestReleasePolicyProgram::stationsFollowThePolicy()
{
    QFETCH(QList<QStringList>, decisions);
    QFETCH(int, station);
    QFETCH(QString, how);
    QFETCH(int, code);
    QFETCH(QString, said);
    REQUIRE_CLUSTER();
    // Static, so it counts on across the data rows, which share one cluster. A full run of the 12
    // rows makes policy_1 to policy_12.
    static int databases = 0;
    const QString database = QStringLiteral("policy_%1").arg(++databases);
    QVERIFY(prepare(database));
    // By value, because replaceInStrings changes the list in place. It matches parts of words and
    // minds capitals, so lower-case words such as publish are left alone.
    for (QStringList words : decisions) {
        words.replaceInStrings(QStringLiteral("UNTRUSTED"), m_untrusted);
        words.replaceInStrings(QStringLiteral("RELEASE"), m_release);
        const ProgramRun decided = owner(database, words);
        QVERIFY2(decided.code == 0, qPrintable(words.join(' ') + ": " + decided.why()));
    }
    const Station &bench = m_stations.at(station);
    // The "embedded" rows match neither branch below and so add no option, which leaves the
    // program with its built-in packages.
    QStringList extra;
    if (how == QLatin1String("server"))
        extra << QStringLiteral("--release-from-server");
    else if (how == QLatin1String("file"))
        extra << QStringLiteral("--release") << m_release;
    const ProgramRun done = update(database, bench, extra);
    QVERIFY2(done.code == code, qPrintable(done.why()));
    QVERIFY2(done.all().contains(said), qPrintable(done.why()));
    // The dump holds payloads without the package header, hence the mid() on the expected side.
    if (code == ExitCode::kOk) {
        // Byte for byte: the release's packages, not the build's.
        QCOMPARE(fileBytes(dump(bench) + QStringLiteral("payload-0.bin")),
                 m_app.mid(protocol::kHeaderSize));
        QCOMPARE(fileBytes(dump(bench) + QStringLiteral("payload-1.bin")),
                 m_lang.mid(protocol::kHeaderSize));
        return;
    }
    // The monitor was never opened: not even its identity was asked for.
    const QString summary = QString::fromLatin1(fileBytes(dump(bench) + "summary.txt"));
    QVERIFY2(!summary.contains(QStringLiteral("request=")), qPrintable(summary));
    QVERIFY(fileBytes(dump(bench) + QStringLiteral("payload-0.bin")).isEmpty());
    // The untrusted release also comes from the server but has another code, so it goes on to the
    // check of its history row.
    if (how == QLatin1String("server") && code == ExitCode::kNotApproved)
        return; // no release to try, no monitor chosen: nothing to record
    const QJsonObject row = lastRow(bench);
    QCOMPARE(row.value("code").toInt(), code);
    QVERIFY2(row.value("reason").toString().contains(said),
             qPrintable(row.value("reason").toString()));
}

// Both groups get the release approved before the rule is set, so a later refusal at desk-B can
// come only from the halt. The rule needs both parts: a share of failures above 50 percent, and at
// least 2 attempts.
void TestReleasePolicyProgram::haltReachedAtOneStationStopsEvery()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("halt");
    QVERIFY(prepare(database));
    for (const QStringList &words :
         {QStringList{QStringLiteral("publish"), m_release},
          QStringList{QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                      QStringLiteral("--group"), QStringLiteral("pilot")},
          QStringList{QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                      QStringLiteral("--group"), QStringLiteral("line")},
          QStringList{QStringLiteral("halt-rule"), QStringLiteral("V2.4.0"),
                      QStringLiteral("--above"), QStringLiteral("50"), QStringLiteral("--after"),
                      QStringLiteral("2")}}) {
        const ProgramRun decided = owner(database, words);
        QVERIFY2(decided.code == 0, qPrintable(decided.why()));
    }
    const Station &a = m_stations.at(0);
    const Station &b = m_stations.at(1);
    const QStringList fromServer{QStringLiteral("--release-from-server")};
    // One failure of one attempt is not yet the rule's two.
    const QMap<QString, QString> unplugged{
        {QStringLiteral("VMON_FAULTS"), QStringLiteral("5:unplug")}};
    ProgramRun done = update(database, a, fromServer, unplugged);
    QCOMPARE(done.code, 5);
    // After the first failure the share is already 1 of 1, or 100 percent, but one attempt is
    // below the rule's two. Ending with 5 again, and not with kNotApproved, proves that this
    // second start was still let through.
    done = update(database, a, fromServer, unplugged);
    QCOMPARE(done.code, 5);
    // Both rows are on the server now: the next start is refused here and at the other group.
    for (const Station &station : {a, b}) {
        done = update(database, station, {QStringLiteral("--release"), m_release});
        QVERIFY2(done.code == ExitCode::kNotApproved, qPrintable(done.why()));
        QVERIFY2(done.all().contains(QStringLiteral("is halted: 2 of 2 attempts failed")),
                 qPrintable(done.why()));
        QVERIFY2(lastRow(station).value("reason").toString().contains(QStringLiteral("halted")),
                 qPrintable(station.name));
    }
    ProgramRun listed = owner(database, {QStringLiteral("list"), QStringLiteral("--json")});
    QCOMPARE(listed.code, 0);
    QJsonObject release = QJsonDocument::fromJson(listed.out.toUtf8())
                              .object()
                              .value("releases")
                              .toArray()
                              .first()
                              .toObject();
    QCOMPARE(release.value("state").toString(), QStringLiteral("halted"));
    // Still 2, although two more starts were refused since: a refused start is not counted as an
    // attempt. No update has succeeded yet, so no unit is on the release.
    QCOMPARE(release.value("attempts").toInt(), 2);
    QCOMPARE(release.value("failures").toInt(), 2);
    QCOMPARE(release.value("units").toInt(), 0);
    // The report shows the rollout in each of its forms, the halt with it.
    const QStringList report{
        QStringLiteral("history"), QStringLiteral("report"), QStringLiteral("--server"),
        QStringLiteral("--history-server"),
        m_cluster->connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword)};
    const ProgramRun json = run(report + QStringList{QStringLiteral("--json")}, "owner");
    const QJsonObject rollout = QJsonDocument::fromJson(json.out.toUtf8())
                                    .object()
                                    .value("rollout")
                                    .toArray()
                                    .first()
                                    .toObject();
    QVERIFY2(rollout.value("halted").toBool(), qPrintable(json.why()));
    QCOMPARE(rollout.value("attempts").toInt(), 2);
    // 2 failures in 2 attempts, given as a fraction of 1, whereas the rule's --above takes a
    // percentage.
    QCOMPARE(rollout.value("failure_share").toDouble(), 1.0);
    QCOMPARE(rollout.value("groups").toArray().size(), 2);
    const ProgramRun csv = run(report + QStringList{QStringLiteral("--csv")}, "owner");
    // The leading line break pins the header to the start of a line, and the closing one pins the
    // row to its end, so a column added after the last would fail this check.
    QVERIFY2(csv.out.contains(QStringLiteral("\r\nrelease,version,groups,state,")) &&
                 csv.out.contains(QStringLiteral(",V2.4.0,line pilot,halted,2,2,1,0,true\r\n")),
             qPrintable(csv.out));
    const ProgramRun text = run(report, "owner");
    QVERIFY2(text.out.contains(QStringLiteral("V2.4.0 (")) &&
                 text.out.contains(QStringLiteral("HALTED, groups line, pilot, attempts 2")),
             qPrintable(text.out));
    const QString page = m_dir->filePath(QStringLiteral("rollout.html"));
    QCOMPARE(run(report + QStringList{QStringLiteral("--html"), page}, "owner").code, 0);
    const QString html = QString::fromUtf8(fileBytes(page));
    // On a failure only the last 2000 characters of the page are printed, to keep the test log
    // readable.
    QVERIFY2(html.contains(QStringLiteral("id=\"table-rollout\"")) &&
                 html.contains(QStringLiteral("<tr class=\"halted\">")),
             qPrintable(html.right(2000)));

    // Resumed, the next attempt goes; its unit is then on the release.
    QCOMPARE(owner(database, {QStringLiteral("resume"), QStringLiteral("V2.4.0")}).code, 0);
    done = update(database, b, fromServer);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    listed = owner(database, {QStringLiteral("list"), QStringLiteral("--json")});
    release = QJsonDocument::fromJson(listed.out.toUtf8())
                  .object()
                  .value("releases")
                  .toArray()
                  .first()
                  .toObject();
    QCOMPARE(release.value("state").toString(), QStringLiteral("approved"));
    QCOMPARE(release.value("attempts").toInt(), 1);
    QCOMPARE(release.value("units").toInt(), 1);
}

void TestReleasePolicyProgram::offlineServesAFreshCopyOnly()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("offline");
    QVERIFY(prepare(database));
    QCOMPARE(owner(database, {QStringLiteral("publish"), m_release}).code, 0);
    QCOMPARE(owner(database, {QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                              QStringLiteral("--group"), QStringLiteral("pilot")})
                 .code,
             0);
    const Station &a = m_stations.at(0);
    const QStringList fromServer{QStringLiteral("--release-from-server")};
    // This online run is what fills the bench's local copy of the policy and of the release file.
    // Without it the run after the stop would have nothing to fall back on.
    ProgramRun done = update(database, a, fromServer);
    QVERIFY2(done.code == 0, qPrintable(done.why()));

    QVERIFY(m_cluster->stop());
    // The copy read a moment ago serves, the release file with it.
    done = update(database, a, fromServer);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    QCOMPARE(fileBytes(dump(a) + QStringLiteral("payload-0.bin")),
             m_app.mid(protocol::kHeaderSize));
    // Once older than allowed, it no longer does, and says since when.
    QVERIFY(configure(a, QStringLiteral("policy-max-age=%1s\n").arg(kShortMaxAgeS)));
    QTest::qWait((kShortMaxAgeS + 1) * 1000);
    // Given by hand, so the release file is certainly at hand and only the age of the policy can
    // be the cause of the refusal.
    done = update(database, a, {QStringLiteral("--release"), m_release});
    QString error;
    // Started again before the result is checked. A failing QVERIFY2 returns from the function at
    // once, and the tests after this one would then meet a stopped cluster.
    const bool restarted = m_cluster->start(&error);
    QVERIFY2(done.code == ExitCode::kNotApproved, qPrintable(done.why()));
    QVERIFY2(done.all().contains(QStringLiteral("could not be reached since")),
             qPrintable(done.why()));
    QVERIFY2(restarted, qPrintable(error));
}

void TestReleasePolicyProgram::onlyTheOwnerDecides()
{
    REQUIRE_CLUSTER();
    const QString database = QStringLiteral("grants");
    QVERIFY(prepare(database));
    QCOMPARE(owner(database, {QStringLiteral("publish"), m_release}).code, 0);
    const Station &a = m_stations.at(0);
    // A station reads the policy, and may change none of it.
    const auto asStation = [&](const QStringList &words) {
        return run(QStringList{QStringLiteral("history"), QStringLiteral("release")} + words +
                       QStringList{QStringLiteral("--history-server"), stationServer(database, a)},
                   a.name);
    };
    ProgramRun listed = asStation({QStringLiteral("list")});
    // Shows that the station's login and its right to read work, so the refusals in the loop are
    // about changing the policy and not about a failed connection.
    QVERIFY2(listed.code == 0 && listed.out.contains(QStringLiteral("V2.4.0")),
             qPrintable(listed.why()));
    // Publishing uses the other file, V2.5.0, so that a publish that got through would show up as
    // a second release in the owner's list.
    for (const QStringList &words :
         {QStringList{QStringLiteral("publish"), m_untrusted},
          QStringList{QStringLiteral("approve"), QStringLiteral("V2.4.0"),
                      QStringLiteral("--group"), QStringLiteral("pilot")},
          QStringList{QStringLiteral("withdraw"), QStringLiteral("V2.4.0")},
          QStringList{QStringLiteral("halt-rule"), QStringLiteral("V2.4.0"),
                      QStringLiteral("--above"), QStringLiteral("1"), QStringLiteral("--after"),
                      QStringLiteral("1")},
          QStringList{QStringLiteral("resume"), QStringLiteral("V2.4.0")}}) {
        const ProgramRun tried = asStation(words);
        QVERIFY2(tried.code == ExitCode::kServerRefused, qPrintable(words.first() + tried.why()));
    }
    listed = owner(database, {QStringLiteral("list"), QStringLiteral("--json")});
    const QJsonArray releases =
        QJsonDocument::fromJson(listed.out.toUtf8()).object().value("releases").toArray();
    // The exit codes alone would not prove that nothing was written. One release, still
    // "published" and not "approved", shows that neither the station's publish nor its approve
    // left a trace.
    QCOMPARE(releases.size(), 1);
    QCOMPARE(releases.first().toObject().value("state").toString(), QStringLiteral("published"));
}

// A QCoreApplication is enough, so the test runs without a display. The .moc file has to be
// included below because the class with Q_OBJECT is defined in this source file and not in a
// header.
QTEST_GUILESS_MAIN(TestReleasePolicyProgram)
#include "tst_releasepolicyprogram.moc"
