#include "history/historychain.h"
#include "history/historycolumns.h"
#include "history/server/historyserver.h"

#include "pgcluster.h"
#include "testpolicy.h"

#include <QFile>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QUuid>
#include <QtTest>

#include <algorithm>
#include <memory>

namespace {

using Failure = HistoryServer::Failure;
using Kind = Failure::Kind;

QString newUid()
{
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QDateTime at(int minute)
{
    return QDateTime(QDate(2025, 3, 14), QTime(9, minute, 7, 250), Qt::UTC);
}

// A row with every column set, each to a value of its own.
HistoryEntry fullRow(const QString &station = QStringLiteral("bench-1"),
                     const QString &serial = QStringLiteral("VM2612160001"), int minute = 0)
{
    HistoryEntry row;
    row.uid = newUid();
    row.started = at(minute);
    row.finished = at(minute).addMSecs(23417);
    row.durationMs = 23417;
    row.source = QStringLiteral("command line");
    row.updaterVersion = QStringLiteral("0.0.2");
    row.buildTitle = QStringLiteral("Vantor Updater");
    row.buildHwType = 0x0400;
    row.buildHwLimit = 3;
    row.buildVersion = QStringLiteral("V2.4.0");
    row.buildLanguage = QStringLiteral("English");
    row.path = QStringLiteral("/dev/hidraw3");
    row.identityRead = true;
    row.serial = serial;
    row.model = 4;
    row.hwRevision = -62;
    row.firmwareBefore = QStringLiteral("V2.3.5");
    row.outcome = HistoryEntry::Outcome::Ok;
    row.code = 0;
    row.message = QString();
    row.failedPackage = HistoryEntry::kNone;
    row.failedFrame = HistoryEntry::kNone;
    row.bytesSent[0] = 914048;
    row.bytesSent[1] = 440448;
    row.reason = QString();
    row.appSha256 = QString(64, QLatin1Char('a'));
    row.langSha256 = QString(64, QLatin1Char('b'));
    row.osUser = QStringLiteral("tech");
    row.operatorId = QStringLiteral("op-17");
    row.station = station;
    return row;
}

void compareRows(const HistoryEntry &got, const HistoryEntry &want)
{
    QCOMPARE(got.uid, want.uid);
    QCOMPARE(got.started, want.started);
    QCOMPARE(got.finished, want.finished);
    QCOMPARE(got.durationMs, want.durationMs);
    QCOMPARE(got.source, want.source);
    QCOMPARE(got.updaterVersion, want.updaterVersion);
    QCOMPARE(got.buildTitle, want.buildTitle);
    QCOMPARE(got.buildHwType, want.buildHwType);
    QCOMPARE(got.buildHwLimit, want.buildHwLimit);
    QCOMPARE(got.buildVersion, want.buildVersion);
    QCOMPARE(got.buildLanguage, want.buildLanguage);
    QCOMPARE(got.path, want.path);
    QCOMPARE(got.identityRead, want.identityRead);
    QCOMPARE(got.serial, want.serial); // the listed one too, when the identity was not read
    QCOMPARE(got.model, want.identityRead ? want.model : 0);
    QCOMPARE(got.hwRevision, want.identityRead ? want.hwRevision : 0);
    QCOMPARE(got.firmwareBefore, want.firmwareBefore); // as stored, with or without the identity
    QCOMPARE(got.outcome, want.outcome);
    QCOMPARE(got.code, want.code);
    QCOMPARE(got.message, want.message);
    QCOMPARE(got.failedPackage, want.failedPackage);
    QCOMPARE(got.failedFrame, want.failedFrame);
    QCOMPARE(got.bytesSent[0], want.bytesSent[0]);
    QCOMPARE(got.bytesSent[1], want.bytesSent[1]);
    QCOMPARE(got.reason, want.reason);
    QCOMPARE(got.appSha256, want.appSha256);
    QCOMPARE(got.langSha256, want.langSha256);
    QCOMPARE(got.osUser, want.osUser);
    QCOMPARE(got.operatorId, want.operatorId);
    QCOMPARE(got.station, want.station);
}

QList<HistoryEntry> readAll(HistoryServer &server, const HistoryServer::Filter &filter = {})
{
    QList<HistoryEntry> rows;
    Failure failure;
    const bool read = server.readEach(
        filter,
        [&rows](const HistoryEntry &row) {
            rows << row;
            return true;
        },
        &failure);
    if (!read)
        qWarning() << "read failed:" << failure.text;
    return rows;
}

// The SQL lines of the block the documentation marks as the bench role's grants.
QStringList documentedGrants()
{
    return PgCluster::documentedGrants(QStringLiteral(SOURCE_DIR "/docs/history-server.md"));
}

} // namespace

Q_DECLARE_METATYPE(HistoryServer::Failure::Kind)
Q_DECLARE_METATYPE(HistoryEntry)

class TestHistoryServer : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    // Without a server.
    void schemaStepsStay_data();
    void schemaStepsStay();
    void connectionString_data();
    void connectionString();
    void badConnectionString_data();
    void badConnectionString();
    void unreachable_data();
    void unreachable();
    void tlsIsChecked_data();
    void tlsIsChecked();
    void passwordPiecesAreMasked();
    void shortPasswordPiecesAreMasked_data();
    void shortPasswordPiecesAreMasked();

    // Against the throwaway cluster.
    void schema_data();
    void schema();
    void pushAndReadBack_data();
    void pushAndReadBack();
    void pushIsIdempotent_data();
    void pushIsIdempotent();
    void pushFollowsTheChain();
    void benchRole_data();
    void benchRole();
    void refusedLogin_data();
    void refusedLogin();
    void readEachFilters_data();
    void readEachFilters();
    void migratesFromEarlierSteps_data();
    void migratesFromEarlierSteps();
    void readsAServerNotYetBroughtUp_data();
    void readsAServerNotYetBroughtUp();
    void viewsSumUpTheRows_data();
    void viewsSumUpTheRows();
    void serverDownThenBack();

private:
    // A fresh database with the schema, for one test row; its owner's connection string.
    QString freshDatabase(bool withSchema = true);
    QString bench(const QString &database) const;

    std::unique_ptr<PgCluster> m_cluster;
    QString m_database; // the last freshDatabase()
    int m_databases = 0;
};

void TestHistoryServer::initTestCase()
{
    QVERIFY(HistoryServer::driverAvailable() || !testpolicy::everyTestRequired());
    m_cluster = std::make_unique<PgCluster>();
}

void TestHistoryServer::cleanupTestCase()
{
    m_cluster.reset();
}

QString TestHistoryServer::freshDatabase(bool withSchema)
{
    m_database = QStringLiteral("t%1").arg(++m_databases);
    QString error;
    if (!m_cluster->createDatabase(m_database, &error))
        QTest::qFail(qPrintable("cannot create a database: " + error), __FILE__, __LINE__);
    const QString owner =
        m_cluster->connectionString(m_database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    if (withSchema) {
        HistoryServer server(owner);
        Failure failure;
        if (!server.initSchema(&failure))
            QTest::qFail(qPrintable("initSchema: " + failure.text), __FILE__, __LINE__);
        if (!server.execute(HistoryServer::benchGrants(PgCluster::kBench), &failure))
            QTest::qFail(qPrintable("grants: " + failure.text), __FILE__, __LINE__);
    }
    return owner;
}

QString TestHistoryServer::bench(const QString &database) const
{
    return m_cluster->connectionString(database, PgCluster::kBench, PgCluster::kBenchPassword);
}

void TestHistoryServer::schemaStepsStay_data()
{
    QTest::addColumn<int>("version");
    QTest::addColumn<QStringList>("statements");

    // Servers already made ran these very statements: a step once released never changes.
    QTest::newRow("1: the table and its indexes")
        << 1
        << QStringList{
               "CREATE TABLE updates (uid uuid PRIMARY KEY, started timestamptz NOT NULL, "
               "finished timestamptz, duration_ms bigint, source text NOT NULL, updater_version "
               "text NOT NULL, build_title text NOT NULL, build_hwtype integer NOT NULL, "
               "build_hwlimit integer NOT NULL, build_version text NOT NULL, build_language text "
               "NOT NULL, monitor_path text, serial text, model integer, hw_revision integer, "
               "firmware_before text, state text NOT NULL CHECK (state IN ('ok', 'failed', "
               "'interrupted')), code integer, message text, failed_package integer, "
               "failed_frame integer, app_bytes_sent bigint NOT NULL DEFAULT 0, lang_bytes_sent "
               "bigint NOT NULL DEFAULT 0, reason text, app_sha256 text, lang_sha256 text, "
               "os_user text, operator text, station text NOT NULL, received timestamptz NOT "
               "NULL DEFAULT now())",
               "CREATE INDEX updates_serial_started ON updates (serial, started DESC)",
               "CREATE INDEX updates_started ON updates (started DESC)",
               "CREATE INDEX updates_station_started ON updates (station, started DESC)"};
    QTest::newRow("2: 'stopped' among the states")
        << 2
        << QStringList{"ALTER TABLE updates DROP CONSTRAINT updates_state_check, ADD CONSTRAINT "
                       "updates_state_check CHECK (state IN ('ok', 'failed', 'stopped', "
                       "'interrupted'))"};
    QTest::newRow("3: the read after the restart, 'current' and 'older-package'")
        << 3
        << QStringList{"ALTER TABLE updates ADD COLUMN firmware_after text, ADD COLUMN "
                       "verification text CHECK (verification IN ('verified', 'not-taken', "
                       "'not-back')), DROP CONSTRAINT updates_state_check, ADD CONSTRAINT "
                       "updates_state_check CHECK (state IN ('ok', 'failed', 'stopped', "
                       "'interrupted', 'current', 'older-package'))"};
    QTest::newRow("4: the stations' chains and who sent each row")
        << 4
        << QStringList{"ALTER TABLE updates ADD COLUMN prev_hash text, ADD COLUMN row_hash text, "
                       "ADD COLUMN login_role text",
                       "ALTER TABLE updates ALTER COLUMN login_role SET DEFAULT session_user"};
    QTest::newRow("5: the views")
        << 5
        << QStringList{
               "CREATE VIEW updates_per_day AS SELECT CAST(started AS date) AS day, station, "
               "count(*) AS attempts, count(*) FILTER (WHERE state = 'ok') AS ok, count(*) "
               "FILTER (WHERE state NOT IN ('ok', 'current', 'older-package')) AS failed FROM "
               "updates GROUP BY 1, 2",
               "CREATE VIEW updates_per_station AS SELECT station, count(*) AS attempts, count(*) "
               "FILTER (WHERE state = 'ok') AS ok, count(*) FILTER (WHERE state NOT IN ('ok', "
               "'current', 'older-package')) AS failed, count(DISTINCT NULLIF(serial, '')) AS "
               "units, min(started) AS first_started, max(started) AS last_started FROM updates "
               "GROUP BY station",
               "CREATE VIEW updates_latest_per_serial AS SELECT DISTINCT ON (serial) serial, "
               "model, station, started, state, coalesce(firmware_after, CASE WHEN state = 'ok' "
               "THEN build_version ELSE firmware_before END) AS firmware FROM updates WHERE "
               "serial <> '' AND model IS NOT NULL ORDER BY serial, started DESC, uid DESC"};
    QTest::newRow("6: the release the packages came from")
        << 6
        << QStringList{"ALTER TABLE updates ADD COLUMN release_sha256 text, ADD COLUMN "
                       "release_key text"};
    QTest::newRow("7: the stations and the trigger that holds rows to them")
        << 7
        << QStringList{
               "CREATE TABLE stations (name text PRIMARY KEY, login_role text NOT NULL, "
               "certificate text NOT NULL, station_group text, added timestamptz NOT "
               "NULL DEFAULT now(), retired timestamptz)",
               "CREATE TABLE station_tips (station text PRIMARY KEY, row_hash text NOT "
               "NULL)",
               "CREATE FUNCTION updates_station_check() RETURNS trigger LANGUAGE plpgsql SECURITY "
               "DEFINER SET search_path = public, pg_temp AS $body$\n"
               "DECLARE tip text;\n"
               "BEGIN\n"
               "  IF EXISTS (SELECT 1 FROM stations) AND NOT EXISTS (SELECT 1 FROM stations WHERE "
               "name = NEW.station AND login_role = session_user AND retired IS NULL) THEN\n"
               "    RAISE EXCEPTION 'row %: the station \"%\" is not registered to the login role "
               "\"%\" (history station add)', NEW.uid, NEW.station, session_user USING ERRCODE "
               "= 'insufficient_privilege';\n"
               "  END IF;\n"
               "  PERFORM pg_advisory_xact_lock(1986096756, hashtext(NEW.station));\n"
               "  IF EXISTS (SELECT 1 FROM updates WHERE uid = NEW.uid) THEN\n"
               "    RETURN NEW;\n"
               "  END IF;\n"
               "  SELECT row_hash INTO tip FROM station_tips WHERE station = NEW.station;\n"
               "  IF NOT FOUND THEN\n"
               "    SELECT u.row_hash INTO tip FROM updates u WHERE u.station = NEW.station AND "
               "u.row_hash IS NOT NULL AND NOT EXISTS (SELECT 1 FROM updates v WHERE v.station = "
               "u.station AND v.prev_hash = u.row_hash) ORDER BY u.received DESC LIMIT 1;\n"
               "  END IF;\n"
               "  IF NEW.row_hash IS NULL THEN\n"
               "    IF tip IS NOT NULL THEN\n"
               "      RAISE EXCEPTION 'row %: the chain of the station \"%\" has begun, and a row "
               "without hashes has no place in it', NEW.uid, NEW.station USING ERRCODE = "
               "'insufficient_privilege';\n"
               "    END IF;\n"
               "    RETURN NEW;\n"
               "  END IF;\n"
               "  IF NEW.prev_hash IS DISTINCT FROM coalesce(tip, '') THEN\n"
               "    RAISE EXCEPTION 'row %: its prev_hash is not the last row of the station "
               "\"%\" on the server', NEW.uid, NEW.station USING ERRCODE = "
               "'insufficient_privilege';\n"
               "  END IF;\n"
               "  INSERT INTO station_tips (station, row_hash) VALUES (NEW.station, NEW.row_hash) "
               "ON CONFLICT (station) DO UPDATE SET row_hash = EXCLUDED.row_hash;\n"
               "  RETURN NEW;\n"
               "END\n"
               "$body$",
               "CREATE TRIGGER updates_station_check BEFORE INSERT ON updates FOR EACH "
               "ROW EXECUTE FUNCTION updates_station_check()",
               "ALTER TABLE updates ADD COLUMN signature text",
               "CREATE FUNCTION station_group(station_name text) RETURNS text LANGUAGE "
               "sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS "
               "$body$SELECT station_group FROM stations WHERE name = station_name AND "
               "login_role = session_user AND retired IS NULL$body$"};
    QTest::newRow("10: the read after the restart appended to a sealed row")
        << 10
        << QStringList{"ALTER TABLE updates ADD COLUMN readback_hash text, ADD COLUMN "
                       "readback_signature text"};
    QTest::newRow("past the last: nothing") << HistoryServer::kSchemaVersion + 1 << QStringList();
}

void TestHistoryServer::schemaStepsStay()
{
    QFETCH(int, version);
    QFETCH(QStringList, statements);
    QCOMPARE(HistoryServer::schemaStep(version), statements);
}

void TestHistoryServer::connectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("database");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("option"); // key=value among the connect options
    QTest::addColumn<QString>("description");

    QTest::newRow("key=value, socket folder")
        << "host=/run/postgresql dbname=vantor"
        << "/run/postgresql" << -1 << "vantor" << QString() << QString() << "connect_timeout=5"
        << "host=/run/postgresql dbname=vantor connect_timeout=5";
    QTest::newRow("URI with TLS")
        << "postgresql://bench@db.example:5433/vantor?sslmode=verify-full&sslrootcert=/etc/ca.pem"
        << "db.example" << 5433 << "vantor"
        << "bench" << QString() << "sslmode=verify-full"
        << "host=db.example port=5433 dbname=vantor user=bench sslmode=verify-full "
           "sslrootcert=/etc/ca.pem connect_timeout=5";
    QTest::newRow("URI with a password")
        << "postgresql://bench:s3cret-Pw@db.example/vantor"
        << "db.example" << -1 << "vantor"
        << "bench"
        << "s3cret-Pw"
        << "connect_timeout=5"
        << "host=db.example dbname=vantor user=bench password=*** connect_timeout=5";
    QTest::newRow("its own connect time-out")
        << "host=h connect_timeout=2"
        << "h" << -1 << QString() << QString() << QString() << "connect_timeout=2"
        << "host=h connect_timeout=2";
    QTest::newRow("an endless connect time-out is bounded")
        << "host=h connect_timeout=0"
        << "h" << -1 << QString() << QString() << QString() << "connect_timeout=5"
        << "host=h connect_timeout=5";
    QTest::newRow("a list of ports goes as an option")
        << "host=a,b port=5432,5433"
        << "a,b" << -1 << QString() << QString() << QString() << "port=5432,5433"
        << "host=a,b port=5432,5433 connect_timeout=5";
    QTest::newRow("its own session settings after ours")
        << "host=h options='-c search_path=vantor'"
        << "h" << -1 << QString() << QString() << QString()
        << "options=-c statement_timeout=10000 -c TimeZone=UTC -c client_min_messages=warning "
           "-c search_path=vantor"
        << "host=h connect_timeout=5";
}

void TestHistoryServer::connectionString()
{
    QFETCH(QString, text);
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(QString, database);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, option);
    QFETCH(QString, description);

    // The lab's override: these rows are about parsing, not about TLS.
    const HistoryServer server(text, true);
    QVERIFY2(server.isValid(), qPrintable(server.parseFailure().text));
    const HistoryServer::Parameters &p = server.parameters();
    QCOMPARE(p.host, host);
    QCOMPARE(p.port, port);
    QCOMPARE(p.databaseName, database);
    QCOMPARE(p.userName, user);
    QCOMPARE(p.password, password);
    QStringList options;
    for (const auto &pair : p.options)
        options << pair.first + '=' + pair.second;
    QVERIFY2(options.contains(option), qPrintable(options.join(" | ")));
    QCOMPARE(server.description(), description);
    if (!password.isEmpty()) {
        QVERIFY(!server.description().contains(password));
        QVERIFY(!p.connectOptions().contains(password));
    }
}

void TestHistoryServer::badConnectionString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("secret"); // must not appear

    QTest::newRow("unknown keyword") << "host=h colour=blue"
                                     << "invalid connection option \"colour\"" << QString();
    QTest::newRow("bad URI with a password")
        << "postgresql://bench:Secr3t-77@db.example/x?colour=blue"
        << "invalid URI query parameter: \"colour\""
        << "Secr3t-77";
    QTest::newRow("unterminated password") << "host=h password='Secr3t-88"
                                           << "unterminated quoted string"
                                           << "Secr3t-88";
    QTest::newRow("';' in a value") << "host=h sslrootcert=/a;b"
                                    << "sslrootcert may not contain ';'" << QString();
}

void TestHistoryServer::badConnectionString()
{
    QFETCH(QString, text);
    QFETCH(QString, said);
    QFETCH(QString, secret);

    HistoryServer server(text);
    QVERIFY(!server.isValid());
    QCOMPARE(server.parseFailure().kind, Kind::Other);
    QVERIFY2(server.parseFailure().text.contains(said), qPrintable(server.parseFailure().text));
    // Every operation refuses at once with the same reason.
    Failure failure;
    QVERIFY(!server.push({fullRow()}, nullptr, &failure));
    QCOMPARE(failure.text, server.parseFailure().text);
    if (!secret.isEmpty()) {
        QVERIFY2(!failure.text.contains(secret), qPrintable(failure.text));
        QVERIFY2(!server.description().contains(secret), qPrintable(server.description()));
    }
}

void TestHistoryServer::unreachable_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("no server in the socket folder") << "host=/nonexistent/vantor dbname=v user=u";
    QTest::newRow("closed loopback port")
        << "host=127.0.0.1 port=1 dbname=v user=u sslmode=verify-full";
}

void TestHistoryServer::unreachable()
{
    QFETCH(QString, text);
    HistoryServer server(text);
    QVERIFY(server.isValid());
    Failure failure;
    QStringList pushed;
    QVERIFY(!server.push({fullRow()}, &pushed, &failure));
    QCOMPARE(failure.kind, Kind::Unreachable);
    QCOMPARE(failure.exitCode(), 69);
    QVERIFY(!failure.text.isEmpty());
    QVERIFY(pushed.isEmpty());
    int version = -1;
    QVERIFY(!server.schemaVersion(&version, &failure));
    QCOMPARE(failure.kind, Kind::Unreachable);
}

void TestHistoryServer::passwordPiecesAreMasked()
{
    // libpq reads the pieces of a password with an unencoded '/' as the host, the port and the
    // database: none of them may show.
    const HistoryServer server(
        QStringLiteral("postgresql://bench:Tr0ub4dor/x9@db.example/vantor?sslmode=verify-full"));
    for (const QString &text :
         {server.description(),
          server.masked(QStringLiteral("invalid integer value \"Tr0ub4dor\" for connection "
                                       "option \"port\" (dbname x9@db.example/vantor)"))}) {
        QVERIFY2(!text.contains(QLatin1String("Tr0ub4dor")), qPrintable(text));
        QVERIFY2(!text.contains(QLatin1String("x9")), qPrintable(text));
    }
}

void TestHistoryServer::shortPasswordPiecesAreMasked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("hidden"); // what may never show
    QTest::newRow("one letter before an unencoded '@'")
        << "postgresql://bench:t@Kq7w@db.example/vantor?sslmode=verify-full"
        << QStringList{QStringLiteral("t@"), QStringLiteral("Kq7w")};
    QTest::newRow("one letter between two '@'")
        << "postgresql://bench:Kq7w@h@db.example/vantor?sslmode=verify-full"
        << QStringList{QStringLiteral("@h@"), QStringLiteral("Kq7w")};
    QTest::newRow("one letter after an unencoded '/'")
        << "postgresql://bench:Kq7w/z@db.example/vantor?sslmode=verify-full"
        << QStringList{QStringLiteral("/z@"), QStringLiteral("=z@"), QStringLiteral("Kq7w")};
}

void TestHistoryServer::shortPasswordPiecesAreMasked()
{
    QFETCH(QString, text);
    QFETCH(QStringList, hidden);
    const HistoryServer server(text);
    const HistoryServer::Parameters &p = server.parameters();
    // What libpq says of the pieces it read as the host or the database.
    for (const QString &said :
         {server.description(), server.masked(text),
          server.masked(QStringLiteral("could not translate host name \"%1\"").arg(p.host)),
          server.masked(
              QStringLiteral("database \"%1\" does not exist; dbname=%1").arg(p.databaseName))}) {
        for (const QString &piece : hidden)
            QVERIFY2(!said.contains(piece), qPrintable(said));
    }
}

void TestHistoryServer::tlsIsChecked_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("pgHost");    // the environment's PGHOST
    QTest::addColumn<QString>("pgSslMode"); // the environment's PGSSLMODE
    QTest::addColumn<bool>("checked");

    const QString none;
    QTest::newRow("a name, no sslmode") << "host=db.example dbname=v" << none << none << false;
    for (const char *mode : {"disable", "allow", "prefer", "require", "verify-ca"})
        QTest::newRow(qPrintable(QStringLiteral("loopback, sslmode=%1").arg(QLatin1String(mode))))
            << QStringLiteral("host=127.0.0.1 sslmode=%1").arg(QLatin1String(mode)) << none << none
            << false;
    QTest::newRow("URI, verify-ca")
        << "postgresql://u@localhost/v?sslmode=verify-ca" << none << none << false;
    QTest::newRow("verify-full") << "postgresql://u@db.example/v?sslmode=verify-full" << none
                                 << none << true;
    QTest::newRow("socket folder") << "host=/run/postgresql dbname=v" << none << none << true;
    QTest::newRow("no host: libpq's socket folder") << "dbname=v" << none << none << true;
    QTest::newRow("no host, PGHOST a name") << "dbname=v"
                                            << "db.example" << none << false;
    QTest::newRow("a socket and a name")
        << "host=/run/postgresql,db.example" << none << none << false;
    QTest::newRow("hostaddr beside a socket")
        << "host=/tmp hostaddr=127.0.0.1" << none << none << false;
    QTest::newRow("PGSSLMODE verify-full") << "host=db.example" << none << "verify-full" << true;
    QTest::newRow("the string's mode over PGSSLMODE")
        << "host=db.example sslmode=require" << none << "verify-full" << false;
}

void TestHistoryServer::tlsIsChecked()
{
    QFETCH(QString, text);
    QFETCH(QString, pgHost);
    QFETCH(QString, pgSslMode);
    QFETCH(bool, checked);
    const QByteArray savedHost = qgetenv("PGHOST");
    const QByteArray savedMode = qgetenv("PGSSLMODE");
    const auto restore = qScopeGuard([&] {
        savedHost.isNull() ? qunsetenv("PGHOST") : qputenv("PGHOST", savedHost);
        savedMode.isNull() ? qunsetenv("PGSSLMODE") : qputenv("PGSSLMODE", savedMode);
    });
    pgHost.isEmpty() ? qunsetenv("PGHOST") : qputenv("PGHOST", pgHost.toUtf8());
    pgSslMode.isEmpty() ? qunsetenv("PGSSLMODE") : qputenv("PGSSLMODE", pgSslMode.toUtf8());

    HistoryServer server(text);
    QCOMPARE(server.isValid(), checked);
    QVERIFY(!server.usesInsecureOverride());
    if (!checked) {
        QCOMPARE(server.parseFailure().kind, Kind::Insecure);
        QCOMPARE(server.parseFailure().exitCode(), 78);
        QVERIFY2(server.parseFailure().text.contains(QLatin1String("sslmode=verify-full")),
                 qPrintable(server.parseFailure().text));
        // Refused before any connection: not even a time-out's worth of waiting.
        Failure failure;
        QVERIFY(!server.push({fullRow()}, nullptr, &failure));
        QCOMPARE(failure.kind, Kind::Insecure);
    }
    // The override lets it through, and says so; a checked server needs no override.
    const HistoryServer overridden(text, true);
    QVERIFY(overridden.isValid());
    QCOMPARE(overridden.usesInsecureOverride(), !checked);
}

void TestHistoryServer::schema_data()
{
    QTest::addColumn<int>("setUpTo"); // the version the server is brought to first; 0: none
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");

    QTest::newRow("empty database: created") << 0 << true << 0 << HistoryServer::kSchemaVersion;
    QTest::newRow("already there: left as it is")
        << HistoryServer::kSchemaVersion << true << HistoryServer::kSchemaVersion
        << HistoryServer::kSchemaVersion;
    QTest::newRow("newer than this updater: untouched")
        << HistoryServer::kSchemaVersion + 1 << false << HistoryServer::kSchemaVersion + 1
        << HistoryServer::kSchemaVersion + 1;
}

void TestHistoryServer::schema()
{
    REQUIRE_CLUSTER();
    QFETCH(int, setUpTo);
    QFETCH(bool, succeeds);
    QFETCH(int, before);
    QFETCH(int, after);

    HistoryServer server(freshDatabase(setUpTo > 0));
    QString error;
    if (setUpTo > HistoryServer::kSchemaVersion)
        QVERIFY2(m_cluster->admin(m_database,
                                  {QStringLiteral("INSERT INTO updates_schema_version (version) "
                                                  "VALUES (%1)")
                                       .arg(setUpTo)},
                                  &error),
                 qPrintable(error));

    Failure failure;
    int found = -1;
    QVERIFY2(server.schemaVersion(&found, &failure), qPrintable(failure.text));
    QCOMPARE(found, setUpTo);
    int was = -1;
    QCOMPARE(server.initSchema(&failure, &was), succeeds);
    QCOMPARE(was, before);
    if (!succeeds)
        QVERIFY2(failure.text.contains(QString::number(setUpTo)), qPrintable(failure.text));
    QVERIFY(server.schemaVersion(&found, &failure));
    QCOMPARE(found, after);
    // The indexes `history --serial` and the newest-first reads use.
    const QStringList indexes = m_cluster->column(
        m_database, "SELECT indexdef FROM pg_indexes WHERE tablename = 'updates' ORDER BY 1",
        &error);
    QVERIFY2(indexes.join(' ').contains("(serial, started DESC)"), qPrintable(indexes.join('\n')));
    QVERIFY2(indexes.join(' ').contains("(station, started DESC)"), qPrintable(indexes.join('\n')));
    QVERIFY2(indexes.join(' ').contains("UNIQUE INDEX updates_pkey ON public.updates USING btree "
                                        "(uid)"),
             qPrintable(indexes.join('\n')));
}

void TestHistoryServer::pushAndReadBack_data()
{
    QTest::addColumn<HistoryEntry>("row");
    QTest::addColumn<bool>("sent");

    QTest::newRow("ok, every column") << fullRow() << true;
    HistoryEntry failed = fullRow();
    failed.outcome = HistoryEntry::Outcome::Failed;
    failed.code = 6;
    failed.message = QStringLiteral("Communication failed.");
    failed.failedPackage = 1;
    failed.failedFrame = 5;
    failed.bytesSent[1] = 4544;
    failed.reason = QStringLiteral("frame 5 refused: status 0x02");
    failed.operatorId = QString();
    QTest::newRow("failed at a frame, no operator") << failed << true;
    HistoryEntry interrupted = fullRow();
    interrupted.outcome = HistoryEntry::Outcome::Interrupted;
    interrupted.identityRead = false;
    interrupted.firmwareBefore = QString(); // what the identity would have told
    interrupted.finished = QDateTime();
    interrupted.durationMs = HistoryEntry::kNone;
    interrupted.code = HistoryEntry::kNone;
    interrupted.langSha256 = QString();
    QTest::newRow("interrupted before the identity") << interrupted << true;
    HistoryEntry running = fullRow();
    running.outcome = HistoryEntry::Outcome::Running;
    QTest::newRow("running: never sent") << running << false;
    // Every state of HistoryEntry's table that ends an update, each read back after the restart:
    // the frozen steps' CHECKs must admit them all (running and interrupted have their rows
    // above, in the shape such a row has).
    for (const HistoryEntry::Outcome outcome : HistoryEntry::outcomes()) {
        HistoryEntry probe;
        probe.outcome = outcome;
        if (!probe.hasEnded())
            continue;
        HistoryEntry ended = fullRow();
        ended.outcome = outcome;
        ended.verification = HistoryEntry::Verification::NotTaken;
        ended.firmwareAfter = QStringLiteral("V2.3.5");
        QTest::newRow(qPrintable(QStringLiteral("state %1, %2")
                                     .arg(HistoryEntry::outcomeName(outcome),
                                          HistoryEntry::verificationName(ended.verification))))
            << ended << true;
    }
}

void TestHistoryServer::pushAndReadBack()
{
    REQUIRE_CLUSTER();
    QFETCH(HistoryEntry, row);
    QFETCH(bool, sent);

    freshDatabase();
    HistoryServer server(bench(m_database));
    Failure failure;
    QStringList pushed;
    QVERIFY2(server.push({row}, &pushed, &failure), qPrintable(failure.text));
    QCOMPARE(pushed, sent ? QStringList{row.uid} : QStringList());
    const QList<HistoryEntry> back = readAll(server);
    QCOMPARE(back.size(), sent ? 1 : 0);
    if (sent) {
        compareRows(back.first(), row);
        QCOMPARE(back.first().verification, row.verification);
        QCOMPARE(back.first().firmwareAfter, row.firmwareAfter);
    }
}

void TestHistoryServer::pushIsIdempotent_data()
{
    QTest::addColumn<int>("rows");     // in the first push
    QTest::addColumn<int>("again");    // of them pushed again, with one new row beside
    QTest::addColumn<bool>("withNew"); // a new row in the second push
    QTest::newRow("the same row twice") << 1 << 1 << false;
    QTest::newRow("answer lost, pushed again with a new row") << 3 << 2 << true;
}

void TestHistoryServer::pushIsIdempotent()
{
    REQUIRE_CLUSTER();
    QFETCH(int, rows);
    QFETCH(int, again);
    QFETCH(bool, withNew);

    freshDatabase();
    HistoryServer server(bench(m_database));
    QList<HistoryEntry> first;
    for (int i = 0; i < rows; ++i)
        first << fullRow(QStringLiteral("bench-1"), QStringLiteral("S%1").arg(i), i);
    Failure failure;
    QStringList pushed;
    QVERIFY2(server.push(first, &pushed, &failure), qPrintable(failure.text));
    QCOMPARE(pushed.size(), rows);

    // As if the station never heard the first answer and still holds the rows as pending.
    QList<HistoryEntry> second = first.mid(0, again);
    if (withNew)
        second << fullRow(QStringLiteral("bench-1"), QStringLiteral("NEW"), 30);
    pushed.clear();
    QVERIFY2(server.push(second, &pushed, &failure), qPrintable(failure.text));
    QStringList expected;
    for (const HistoryEntry &row : second)
        expected << row.uid;
    QCOMPARE(pushed, expected);
    QString error;
    const QStringList count = m_cluster->column(m_database, "SELECT count(*) FROM updates", &error);
    QCOMPARE(count, QStringList{QString::number(rows + (withNew ? 1 : 0))});
}

// The server takes a station's chained row only after the row it follows: rows handed over out of
// their chain's order (sealed in another order than written) still go in one push.
void TestHistoryServer::pushFollowsTheChain()
{
    REQUIRE_CLUSTER();
    freshDatabase();
    QList<HistoryEntry> chain;
    QString prevHash = QStringLiteral("");
    for (int i = 0; i < 3; ++i) {
        HistoryEntry row = fullRow(QStringLiteral("bench-1"), QStringLiteral("S%1").arg(i), i);
        row.prevHash = prevHash;
        row.rowHash = HistoryChain::hash(row);
        row.sealed = true;
        prevHash = row.rowHash;
        chain << row;
    }
    HistoryEntry other = fullRow(QStringLiteral("bench-2"));
    other.prevHash = QStringLiteral("");
    other.rowHash = HistoryChain::hash(other);
    other.sealed = true;
    Failure failure;
    QStringList pushed;
    QVERIFY2(HistoryServer(bench(m_database))
                 .push({chain.at(2), other, chain.at(0), chain.at(1)}, &pushed, &failure),
             qPrintable(failure.text));
    QCOMPARE(pushed.size(), 4);
    // Once the chain is there, a row of the start again is refused.
    HistoryEntry again = fullRow(QStringLiteral("bench-1"), QStringLiteral("S9"), 9);
    again.prevHash = QStringLiteral("");
    again.rowHash = HistoryChain::hash(again);
    again.sealed = true;
    QVERIFY(!HistoryServer(bench(m_database)).push({again}, nullptr, &failure));
    QCOMPARE(failure.kind, Kind::Refused);
    QVERIFY2(failure.text.contains(QLatin1String("prev_hash is not the last row")),
             qPrintable(failure.text));
}

void TestHistoryServer::benchRole_data()
{
    QTest::addColumn<QString>("statement");
    QTest::newRow("UPDATE") << "UPDATE updates SET station = 'forged'";
    QTest::newRow("DELETE") << "DELETE FROM updates";
    QTest::newRow("TRUNCATE") << "TRUNCATE updates";
    QTest::newRow("DROP TABLE") << "DROP TABLE updates";
    QTest::newRow("ALTER TABLE") << "ALTER TABLE updates ADD COLUMN forged text";
    // The server's own word: who sent the row, and when it came.
    QTest::newRow("INSERT login_role") << "INSERT INTO updates (login_role) VALUES ('forged')";
    QTest::newRow("INSERT received") << "INSERT INTO updates (received) VALUES (now())";
    // The stations are the owner's to register, and the server's checks its own.
    QTest::newRow("INSERT a station")
        << "INSERT INTO stations (name, login_role, certificate) VALUES ('bench-1', "
           "'vantor_bench', 'x')";
    QTest::newRow("UPDATE a station") << "UPDATE stations SET login_role = 'vantor_bench'";
    QTest::newRow("INSERT a chain's tip") << "INSERT INTO station_tips VALUES ('bench-1', 'x')";
    QTest::newRow("the trigger turned off")
        << "ALTER TABLE updates DISABLE TRIGGER updates_station_check";
}

void TestHistoryServer::benchRole()
{
    REQUIRE_CLUSTER();
    QFETCH(QString, statement);

    // The owner runs exactly the documented grants.
    HistoryServer owner(freshDatabase(false));
    Failure failure;
    QVERIFY2(owner.initSchema(&failure), qPrintable(failure.text));
    const QStringList grants = documentedGrants();
    QCOMPARE(grants, HistoryServer::benchGrants(PgCluster::kBench));
    QVERIFY2(owner.execute(grants, &failure), qPrintable(failure.text));

    HistoryServer station(bench(m_database));
    const HistoryEntry row = fullRow();
    QVERIFY2(station.push({row}, nullptr, &failure), qPrintable(failure.text));
    QCOMPARE(readAll(station).size(), 1);

    QVERIFY(!station.execute({statement}, &failure));
    QCOMPARE(failure.sqlState, QStringLiteral("42501"));
    QCOMPARE(failure.kind, Kind::Refused);
    const QList<HistoryEntry> after = readAll(station);
    QCOMPARE(after.size(), 1);
    compareRows(after.first(), row);
}

void TestHistoryServer::refusedLogin_data()
{
    QTest::addColumn<QString>("password");     // in the connection string
    QTest::addColumn<QString>("passwordFile"); // the password in PGPASSFILE; none when null
    QTest::addColumn<QString>("role");
    QTest::addColumn<Kind>("kind");

    const QString wrong = QStringLiteral("Wr0ng-pass-61");
    const QString bench = QLatin1String(PgCluster::kBench);
    QTest::newRow("wrong password in the string") << wrong << QString() << bench << Kind::Refused;
    QTest::newRow("wrong password in the password file")
        << QString() << wrong << bench << Kind::Refused;
    QTest::newRow("no password anywhere") << QString() << QString() << bench << Kind::Refused;
    QTest::newRow("unknown role") << wrong << QString() << "nobody_here" << Kind::Refused;
    QTest::newRow("right password from the password file")
        << QString() << QString(PgCluster::kBenchPassword) << bench << Kind::None;
}

void TestHistoryServer::refusedLogin()
{
    REQUIRE_CLUSTER();
    QFETCH(QString, password);
    QFETCH(QString, passwordFile);
    QFETCH(QString, role);
    QFETCH(Kind, kind);

    freshDatabase();
    QTemporaryDir dir;
    const QString pgpass = dir.filePath("pgpass");
    QFile file(pgpass);
    QVERIFY(file.open(QIODevice::WriteOnly));
    if (!passwordFile.isNull())
        file.write(QStringLiteral("*:*:%1:%2:%3\n").arg(m_database, role, passwordFile).toUtf8());
    file.close();
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    qputenv("PGPASSFILE", QFile::encodeName(pgpass));
    qunsetenv("PGPASSWORD");

    HistoryServer server(m_cluster->connectionString(m_database, role, password));
    Failure failure;
    QStringList pushed;
    const bool ok = server.push({fullRow()}, &pushed, &failure);
    qunsetenv("PGPASSFILE");
    QCOMPARE(failure.kind, kind);
    QCOMPARE(ok, kind == Kind::None);
    if (kind == Kind::Refused) {
        QCOMPARE(failure.exitCode(), 77);
        QVERIFY(!failure.text.isEmpty());
        const QString secret = password.isEmpty() ? passwordFile : password;
        if (!secret.isEmpty())
            QVERIFY2(!failure.text.contains(secret), qPrintable(failure.text));
    }
}

void TestHistoryServer::readEachFilters_data()
{
    QTest::addColumn<QString>("station");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<int>("limit");
    QTest::addColumn<int>("stopAfter");       // the callback says stop after this many; 0: never
    QTest::addColumn<QList<int>>("expected"); // indexes into the seeded rows, in order

    // Seeded: 0 A/S1 at :00, 1 A/S2 at :01, 2 B/S1 at :02, 3 B/S3 at :03, 4 A/S1 at :04.
    QTest::newRow("both stations, newest first")
        << QString() << QString() << 0 << 0 << QList<int>{4, 3, 2, 1, 0};
    QTest::newRow("station A") << "A" << QString() << 0 << 0 << QList<int>{4, 1, 0};
    QTest::newRow("serial S1 on both stations")
        << QString() << "S1" << 0 << 0 << QList<int>{4, 2, 0};
    QTest::newRow("station B, serial S1") << "B"
                                          << "S1" << 0 << 0 << QList<int>{2};
    QTest::newRow("limit 2") << QString() << QString() << 2 << 0 << QList<int>{4, 3};
    QTest::newRow("serial S1, limit 1") << QString() << "S1" << 1 << 0 << QList<int>{4};
    QTest::newRow("the reader stops after 3")
        << QString() << QString() << 0 << 3 << QList<int>{4, 3, 2};
    QTest::newRow("no such serial") << QString() << "S9" << 0 << 0 << QList<int>{};
}

void TestHistoryServer::readEachFilters()
{
    REQUIRE_CLUSTER();
    QFETCH(QString, station);
    QFETCH(QString, serial);
    QFETCH(int, limit);
    QFETCH(int, stopAfter);
    QFETCH(QList<int>, expected);

    freshDatabase();
    // Two stations, each pushing its own rows over its own connection.
    const QList<QPair<QString, QString>> seeds{
        {"A", "S1"}, {"A", "S2"}, {"B", "S1"}, {"B", "S3"}, {"A", "S1"}};
    QList<HistoryEntry> rows;
    HistoryServer stationA(bench(m_database));
    HistoryServer stationB(bench(m_database));
    for (int i = 0; i < seeds.size(); ++i) {
        rows << fullRow(seeds.at(i).first, seeds.at(i).second, i);
        Failure failure;
        HistoryServer &server = seeds.at(i).first == QLatin1String("A") ? stationA : stationB;
        QVERIFY2(server.push({rows.last()}, nullptr, &failure), qPrintable(failure.text));
    }

    HistoryServer reader(bench(m_database));
    QStringList got;
    Failure failure;
    QVERIFY2(reader.readEach(
                 {station, serial, limit, false, QString()},
                 [&](const HistoryEntry &row) {
                     got << row.uid;
                     return stopAfter == 0 || got.size() < stopAfter;
                 },
                 &failure),
             qPrintable(failure.text));
    QStringList want;
    for (int index : expected)
        want << rows.at(index).uid;
    QCOMPARE(got, want);
}

void TestHistoryServer::readsAServerNotYetBroughtUp_data()
{
    QTest::addColumn<int>("version");
    for (int version = 1; version < HistoryServer::kSchemaVersion; ++version)
        QTest::newRow(qPrintable(QStringLiteral("schema %1").arg(version))) << version;
}

void TestHistoryServer::migratesFromEarlierSteps_data()
{
    QTest::addColumn<int>("version");
    for (int version = 1; version < HistoryServer::kSchemaVersion; ++version)
        QTest::newRow(qPrintable(QStringLiteral("from step %1").arg(version))) << version;
}

// A server made by an earlier updater: the released steps up to `version` and a row as that
// updater wrote it. init-server brings it up to date with the row whole, and today's rows fit.
void TestHistoryServer::migratesFromEarlierSteps()
{
    REQUIRE_CLUSTER();
    QFETCH(int, version);

    const QString owner = freshDatabase(false);
    QStringList earlier{QStringLiteral("CREATE TABLE updates_schema_version (version integer "
                                       "PRIMARY KEY, applied timestamptz NOT NULL DEFAULT now())")};
    for (int step = 1; step <= version; ++step)
        earlier
            << HistoryServer::schemaStep(step)
            << QStringLiteral("INSERT INTO updates_schema_version (version) VALUES (%1)").arg(step);
    const QString oldUid = newUid();
    earlier << QStringLiteral(
                   "INSERT INTO updates (uid, started, finished, duration_ms, source, "
                   "updater_version, build_title, build_hwtype, build_hwlimit, build_version, "
                   "build_language, monitor_path, serial, model, hw_revision, firmware_before, "
                   "state, code, message, failed_package, failed_frame, app_bytes_sent, "
                   "lang_bytes_sent, reason, app_sha256, lang_sha256, os_user, operator, station) "
                   "VALUES ('%1', '2024-05-02T08:00:00Z', '2024-05-02T08:00:20.5Z', 20500, "
                   "'window', '0.0.1', 'Vantor Updater', 1024, 3, 'V2.4.0', 'English', "
                   "'/dev/hidraw0', 'VM-OLD', 4, -62, 'V2.3.5', 'failed', 6, 'Communication "
                   "failed.', 1, 5, 914048, 4096, 'frame 5 refused', NULL, NULL, 'tech', 'op-1', "
                   "'bench-old')")
                   .arg(oldUid);
    Failure failure;
    QVERIFY2(HistoryServer(owner).execute(earlier, &failure), qPrintable(failure.text));

    int before = -1;
    QVERIFY2(HistoryServer(owner).initSchema(&failure, &before), qPrintable(failure.text));
    QCOMPARE(before, version);
    int now = -1;
    QVERIFY2(HistoryServer(owner).schemaVersion(&now, &failure), qPrintable(failure.text));
    QCOMPARE(now, int(HistoryServer::kSchemaVersion));

    // Today's row uses every later column and a state the first step did not allow.
    HistoryEntry today = fullRow(QStringLiteral("bench-new"), QStringLiteral("VM-NEW"), 30);
    today.outcome = HistoryEntry::Outcome::Stopped;
    today.code = 130;
    HistoryServer server(owner);
    QVERIFY2(server.push({today}, nullptr, &failure), qPrintable(failure.text));
    const QList<HistoryEntry> rows = readAll(server);
    QCOMPARE(rows.size(), 2);
    const auto old = std::find_if(rows.cbegin(), rows.cend(),
                                  [&](const HistoryEntry &row) { return row.uid == oldUid; });
    QVERIFY(old != rows.cend());
    QCOMPARE(old->started, QDateTime(QDate(2024, 5, 2), QTime(8, 0), Qt::UTC));
    QCOMPARE(old->finished, QDateTime(QDate(2024, 5, 2), QTime(8, 0, 20, 500), Qt::UTC));
    QCOMPARE(old->durationMs, qint64(20500));
    QCOMPARE(old->source, QStringLiteral("window"));
    QCOMPARE(old->buildHwType, 1024);
    QCOMPARE(old->path, QStringLiteral("/dev/hidraw0"));
    QCOMPARE(old->serial, QStringLiteral("VM-OLD"));
    QCOMPARE(old->model, 4);
    QCOMPARE(old->hwRevision, -62);
    QCOMPARE(old->firmwareBefore, QStringLiteral("V2.3.5"));
    QCOMPARE(old->outcome, HistoryEntry::Outcome::Failed);
    QCOMPARE(old->code, 6);
    QCOMPARE(old->message, QStringLiteral("Communication failed."));
    QCOMPARE(old->failedPackage, 1);
    QCOMPARE(old->failedFrame, 5);
    QCOMPARE(old->bytesSent[0], qint64(914048));
    QCOMPARE(old->bytesSent[1], qint64(4096));
    QCOMPARE(old->reason, QStringLiteral("frame 5 refused"));
    QCOMPARE(old->operatorId, QStringLiteral("op-1"));
    QCOMPARE(old->station, QStringLiteral("bench-old"));
    // The later columns are empty for it, not made up.
    QCOMPARE(old->verification, HistoryEntry::Verification::None);
    QVERIFY(old->rowHash.isEmpty());
    QVERIFY(old->releaseSha256.isEmpty());
    const auto added = std::find_if(rows.cbegin(), rows.cend(),
                                    [&](const HistoryEntry &row) { return row.uid == today.uid; });
    QVERIFY(added != rows.cend());
    compareRows(*added, today);
}

// A server whose owner has not run init-server since this updater came out still shows its rows:
// the columns it does not have yet read as empty.
void TestHistoryServer::readsAServerNotYetBroughtUp()
{
    REQUIRE_CLUSTER();
    QFETCH(int, version);

    const QString owner = freshDatabase();
    HistoryEntry row = fullRow();
    row.firmwareAfter = QStringLiteral("V2.3.6");
    row.verification = HistoryEntry::Verification::Verified;
    Failure failure;
    QVERIFY2(HistoryServer(owner).push({row}, nullptr, &failure), qPrintable(failure.text));
    // Back to that schema: the later steps' columns and versions taken away again.
    QStringList back{
        QStringLiteral("DELETE FROM updates_schema_version WHERE version > %1").arg(version)};
    // The views read the later columns: they go first, the release policy's with its tables.
    if (version < HistoryServerSchema::kReleasePolicyVersion)
        back << QStringLiteral("DROP VIEW release_rollout")
             << QStringLiteral("DROP TABLE release_approvals, releases");
    constexpr int kViewsSince = 5;
    if (version < kViewsSince)
        back << QStringLiteral("DROP VIEW updates_per_day, updates_per_station, "
                               "updates_latest_per_serial");
    for (const HistoryColumns::Column &column : HistoryColumns::all())
        if (column.server.has() && column.server.since > version)
            back << QStringLiteral("ALTER TABLE updates DROP COLUMN %1").arg(column.name);
    QString error;
    QVERIFY2(m_cluster->admin(m_database, back, &error), qPrintable(error));

    QList<HistoryEntry> got;
    QVERIFY2(HistoryServer(owner).readEach(
                 {},
                 [&](const HistoryEntry &each) {
                     got << each;
                     return true;
                 },
                 &failure),
             qPrintable(failure.text));
    QCOMPARE(got.size(), 1);
    QCOMPARE(got.at(0).uid, row.uid);
    QCOMPARE(got.at(0).serial, row.serial);
    QCOMPARE(got.at(0).outcome, row.outcome);
    const auto has = [version](HistoryColumns::Id id) {
        return HistoryColumns::column(id).server.since <= version;
    };
    QCOMPARE(got.at(0).firmwareAfter,
             has(HistoryColumns::Id::FirmwareAfter) ? row.firmwareAfter : QString());
    QCOMPARE(got.at(0).verification, has(HistoryColumns::Id::Verification)
                                         ? row.verification
                                         : HistoryEntry::Verification::None);
    QCOMPARE(got.at(0).loginRole.isEmpty(), !has(HistoryColumns::Id::LoginRole));
}

void TestHistoryServer::viewsSumUpTheRows_data()
{
    QTest::addColumn<QString>("select");
    QTest::addColumn<QStringList>("expected");

    QTest::newRow("per day")
        << "SELECT concat_ws('|', day, station, attempts, ok, failed) FROM updates_per_day ORDER "
           "BY 1"
        << QStringList{"2025-03-14|A|3|1|1", "2025-03-14|B|2|0|2"};
    QTest::newRow("per station")
        << "SELECT concat_ws('|', station, attempts, units, ok, failed, first_started < "
           "last_started) FROM updates_per_station ORDER BY 1"
        << QStringList{"A|3|2|1|1|t", "B|2|1|0|2|t"};
    QTest::newRow("latest per serial")
        << "SELECT concat_ws('|', serial, station, state, firmware) FROM "
           "updates_latest_per_serial ORDER BY 1"
        << QStringList{"S1|A|ok|V2.4.0", "S2|A|current|V2.4.0", "S3|B|failed|V2.3.5"};
}

// The views an organisation's own tools read: owned by the owner who ran init-server, readable by
// the stations' role, and their numbers those of the rows.
void TestHistoryServer::viewsSumUpTheRows()
{
    REQUIRE_CLUSTER();
    QFETCH(QString, select);
    QFETCH(QStringList, expected);

    freshDatabase();
    HistoryServer station(bench(m_database));
    // S1 fails then takes at A; S2 already runs the build's version; S3 fails at B, then is stopped
    // there before its identity was read (that row says nothing of its firmware).
    QList<HistoryEntry> rows{fullRow("A", "S1", 0), fullRow("A", "S1", 5), fullRow("A", "S2", 6),
                             fullRow("B", "S3", 7), fullRow("B", "S3", 8)};
    rows[0].outcome = HistoryEntry::Outcome::Failed;
    rows[0].code = 6;
    rows[2].outcome = HistoryEntry::Outcome::Current;
    rows[2].firmwareBefore = rows[2].buildVersion;
    rows[3].outcome = HistoryEntry::Outcome::Failed;
    rows[3].code = 6;
    rows[4].outcome = HistoryEntry::Outcome::Stopped;
    rows[4].identityRead = false;
    rows[4].model = HistoryEntry::kNone;
    Failure failure;
    QVERIFY2(station.push(rows, nullptr, &failure), qPrintable(failure.text));

    QString error;
    QCOMPARE(m_cluster->column(m_database, select, &error), expected);
    QVERIFY2(error.isEmpty(), qPrintable(error));
    for (const char *view :
         {"updates_per_day", "updates_per_station", "updates_latest_per_serial"}) {
        const QString sql =
            QStringLiteral("SELECT concat_ws('|', viewowner, has_table_privilege('%1', viewname, "
                           "'SELECT'), has_table_privilege('%1', viewname, 'INSERT')) FROM "
                           "pg_views WHERE viewname = '%2'")
                .arg(QLatin1String(PgCluster::kBench), QLatin1String(view));
        QCOMPARE(m_cluster->column(m_database, sql, &error),
                 QStringList{QStringLiteral("%1|t|f").arg(PgCluster::kOwner)});
    }
}

void TestHistoryServer::serverDownThenBack()
{
    REQUIRE_CLUSTER();
    freshDatabase();
    HistoryServer server(bench(m_database));
    const HistoryEntry row = fullRow();

    QVERIFY(m_cluster->stop());
    Failure failure;
    QVERIFY(!server.push({row}, nullptr, &failure));
    QCOMPARE(failure.kind, Kind::Unreachable);

    QString error;
    QVERIFY2(m_cluster->start(&error), qPrintable(error));
    QStringList pushed;
    QVERIFY2(server.push({row}, &pushed, &failure), qPrintable(failure.text));
    QCOMPARE(pushed, QStringList{row.uid});
    QCOMPARE(readAll(server).size(), 1);
}

QTEST_GUILESS_MAIN(TestHistoryServer)
#include "tst_historyserver.moc"
