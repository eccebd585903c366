#include "historyserverschema.h"

#include "history/historycolumns.h"
#include "history/server/historyserverconnection.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>
#include <QVector>

namespace {

using Kind = HistoryServerFailure::Kind;

// Serialises init() across processes for the length of its transaction.
constexpr qint64 kSchemaLockKey = 0x76616e746f72; // "vantor"

// Quotes a role's name as an SQL identifier, doubling quotes inside it: a"b becomes "a""b". A
// quoted name keeps its case, so it must be spelt exactly as the role was created.
QString identifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

// Each step as it was released, frozen: servers already made ran these very statements, and
// nothing here is derived from today's column table. A new version appends its step.
const QVector<QStringList> &frozenSteps()
{
    static const QVector<QStringList> steps{
        // 1: the table and its indexes
        {QStringLiteral("CREATE TABLE updates (uid uuid PRIMARY KEY, started timestamptz NOT NULL, "
                        "finished timestamptz, duration_ms bigint, source text NOT NULL, "
                        "updater_version text NOT NULL, build_title text NOT NULL, build_hwtype "
                        "integer NOT NULL, build_hwlimit integer NOT NULL, build_version text NOT "
                        "NULL, build_language text NOT NULL, monitor_path text, serial text, model "
                        "integer, hw_revision integer, firmware_before text, state text NOT NULL "
                        "CHECK (state IN ('ok', 'failed', 'interrupted')), code integer, message "
                        "text, failed_package integer, failed_frame integer, app_bytes_sent bigint "
                        "NOT NULL DEFAULT 0, lang_bytes_sent bigint NOT NULL DEFAULT 0, reason "
                        "text, app_sha256 text, lang_sha256 text, os_user text, operator text, "
                        "station text NOT NULL, received timestamptz NOT NULL DEFAULT now())"),
         QStringLiteral("CREATE INDEX updates_serial_started ON updates (serial, started DESC)"),
         QStringLiteral("CREATE INDEX updates_started ON updates (started DESC)"),
         QStringLiteral("CREATE INDEX updates_station_started ON updates (station, started DESC)")},
        // 2: 'stopped' among the states
        {QStringLiteral("ALTER TABLE updates DROP CONSTRAINT updates_state_check, ADD CONSTRAINT "
                        "updates_state_check CHECK (state IN ('ok', 'failed', 'stopped', "
                        "'interrupted'))")},
        // 3: the read after the restart, 'current' and 'older-package'
        {QStringLiteral("ALTER TABLE updates ADD COLUMN firmware_after text, ADD COLUMN "
                        "verification text CHECK (verification IN ('verified', 'not-taken', "
                        "'not-back')), DROP CONSTRAINT updates_state_check, ADD CONSTRAINT "
                        "updates_state_check CHECK (state IN ('ok', 'failed', 'stopped', "
                        "'interrupted', 'current', 'older-package'))")},
        // 4: the stations' chains and who sent each row
        {QStringLiteral("ALTER TABLE updates ADD COLUMN prev_hash text, ADD COLUMN row_hash text, "
                        "ADD COLUMN login_role text"),
         QStringLiteral("ALTER TABLE updates ALTER COLUMN login_role SET DEFAULT session_user")},
        // 5: the views
        {QStringLiteral(
             "CREATE VIEW updates_per_day AS SELECT CAST(started AS date) AS day, "
             "station, count(*) AS attempts, count(*) FILTER (WHERE state = 'ok') AS ok, "
             "count(*) FILTER (WHERE state NOT IN ('ok', 'current', 'older-package')) AS "
             "failed FROM updates GROUP BY 1, 2"),
         QStringLiteral("CREATE VIEW updates_per_station AS SELECT station, count(*) AS attempts, "
                        "count(*) FILTER (WHERE state = 'ok') AS ok, count(*) FILTER (WHERE state "
                        "NOT IN ('ok', 'current', 'older-package')) AS failed, count(DISTINCT "
                        "NULLIF(serial, '')) AS units, min(started) AS first_started, max(started) "
                        "AS last_started FROM updates GROUP BY station"),
         QStringLiteral(
             "CREATE VIEW updates_latest_per_serial AS SELECT DISTINCT ON (serial) "
             "serial, model, station, started, state, coalesce(firmware_after, CASE WHEN "
             "state = 'ok' THEN build_version ELSE firmware_before END) AS firmware FROM "
             "updates WHERE serial <> '' AND model IS NOT NULL ORDER BY serial, started "
             "DESC, uid DESC")},
        // 6: the release the packages came from; rows already there keep NULL, they came from
        // the build's own packages
        {QStringLiteral("ALTER TABLE updates ADD COLUMN release_sha256 text, ADD COLUMN "
                        "release_key text")},
        // 7: the stations the owner registers, each bound to its login role, and the trigger
        // that makes the server itself refuse a row of a station not bound to the login that
        // sends it, a row without hashes once the station's chain has begun, and a row that does
        // not follow the station's last one (one station's inserts wait for each other, on the
        // advisory lock "vant" and the station's name). Until
        // the first station is registered any login may name any station, as before this step.
        {QStringLiteral("CREATE TABLE stations (name text PRIMARY KEY, login_role text NOT NULL, "
                        "certificate text NOT NULL, station_group text, added timestamptz NOT "
                        "NULL DEFAULT now(), retired timestamptz)"),
         QStringLiteral("CREATE TABLE station_tips (station text PRIMARY KEY, row_hash text NOT "
                        "NULL)"),
         QStringLiteral(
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
             "$body$"),
         QStringLiteral("CREATE TRIGGER updates_station_check BEFORE INSERT ON updates FOR EACH "
                        "ROW EXECUTE FUNCTION updates_station_check()"),
         // Each row's signature by its station's key, outside the hash.
         QStringLiteral("ALTER TABLE updates ADD COLUMN signature text"),
         // The group of a station the login may write, for what is decided per group.
         QStringLiteral("CREATE FUNCTION station_group(station_name text) RETURNS text LANGUAGE "
                        "sql STABLE SECURITY DEFINER SET search_path = public, pg_temp AS "
                        "$body$SELECT station_group FROM stations WHERE name = station_name AND "
                        "login_role = session_user AND retired IS NULL$body$")},
        // 8: the work order a unit was serviced under; rows already there keep NULL
        {QStringLiteral("ALTER TABLE updates ADD COLUMN work_order text")},
        // 9: the organisation's release policy: the published files (kept once, by their
        // digest), the approvals per group of stations, each release's halt rule, and its rollout
        // counted over every station's rows since publication or the last resume. An attempt is a
        // row whose monitor was read; a release halts once at least halt_after attempts fail
        // more often than halt_above percent.
        {QStringLiteral("CREATE TABLE releases (sha256 text PRIMARY KEY CHECK (sha256 ~ "
                        "'^[0-9a-f]{64}$'), version text NOT NULL, hwtype integer NOT NULL, key_id "
                        "text NOT NULL, app_sha256 text NOT NULL, lang_sha256 text NOT NULL, file "
                        "bytea NOT NULL, published timestamptz NOT NULL DEFAULT now(), "
                        "published_by text NOT NULL DEFAULT session_user, halt_above numeric CHECK "
                        "(halt_above >= 0 AND halt_above < 100), halt_after integer CHECK "
                        "(halt_after >= 1), resumed timestamptz)"),
         QStringLiteral("CREATE TABLE release_approvals (sha256 text NOT NULL REFERENCES releases, "
                        "station_group text NOT NULL, approved_from timestamptz NOT NULL DEFAULT "
                        "now(), withdrawn timestamptz, decided_by text NOT NULL DEFAULT "
                        "session_user, PRIMARY KEY (sha256, station_group))"),
         QStringLiteral(
             "CREATE VIEW release_rollout AS SELECT r.sha256, count(a.uid) AS attempts, "
             "count(a.uid) FILTER (WHERE a.state <> 'ok') AS failures, (SELECT count(*) FROM "
             "(SELECT DISTINCT ON (serial) serial, release_sha256, app_sha256, lang_sha256, "
             "state FROM updates WHERE serial <> '' AND state NOT IN ('current', "
             "'older-package') ORDER BY serial, started DESC, uid DESC) l WHERE l.state = 'ok' "
             "AND (l.release_sha256 = r.sha256 OR (l.release_sha256 IS NULL AND l.app_sha256 = "
             "r.app_sha256 AND l.lang_sha256 = r.lang_sha256))) AS units, coalesce(r.halt_after "
             "<= count(a.uid) AND 100 * count(a.uid) FILTER (WHERE a.state <> 'ok') > "
             "r.halt_above * count(a.uid), false) AS halted FROM releases r LEFT JOIN updates a "
             "ON (a.release_sha256 = r.sha256 OR (a.release_sha256 IS NULL AND a.app_sha256 = "
             "r.app_sha256 AND a.lang_sha256 = r.lang_sha256)) AND a.model IS NOT NULL AND "
             "a.state NOT IN ('current', 'older-package') AND a.received > coalesce(r.resumed, "
             "'-infinity') GROUP BY r.sha256")},
        // 10: the read after the restart appended to a row sealed at its end, with its own hash
        // and signature; rows already there keep NULL
        {QStringLiteral("ALTER TABLE updates ADD COLUMN readback_hash text, ADD COLUMN "
                        "readback_signature text")},
    };
    return steps;
}

// max() over an empty table is NULL, which coalesce turns into 0, so a version table without rows
// reads as no schema yet.
QString latestVersion()
{
    return QStringLiteral("SELECT coalesce(max(version), 0) FROM %1")
        .arg(QLatin1String(HistoryServerSchema::kVersionTable));
}

} // namespace

QStringList HistoryServerSchema::step(int version)
{
    const QVector<QStringList> &steps = frozenSteps();
    return version >= 1 && version <= steps.size() ? steps.at(version - 1) : QStringList();
}

QStringList HistoryServerSchema::benchGrants(const QString &role)
{
    QStringList written;
    for (const HistoryColumns::Column &column : HistoryColumns::serverColumns())
        written << column.name;
    return {
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(identifier(role)),
        QStringLiteral("GRANT SELECT ON %1 TO %2")
            .arg(QLatin1String(HistoryColumns::kTable), identifier(role)),
        // Only the columns a station writes: received and login_role are the server's word.
        QStringLiteral("GRANT INSERT (%1) ON %2 TO %3")
            .arg(written.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable),
                 identifier(role)),
        // So that `history check-server` can tell a station the schema's version.
        QStringLiteral("GRANT SELECT ON %1 TO %2")
            .arg(QLatin1String(kVersionTable), identifier(role)),
        // Who the stations are: their login roles, groups and certificates are no secret.
        QStringLiteral("GRANT SELECT ON %1 TO %2")
            .arg(QLatin1String(kStationsTable), identifier(role)),
        QStringLiteral("GRANT SELECT ON %1, %2, %3 TO %4")
            .arg(QLatin1String(kPerDayView), QLatin1String(kPerStationView),
                 QLatin1String(kLatestPerSerialView), identifier(role)),
        // The organisation's release policy and its files, read by every station; only the
        // owner changes them.
        QStringLiteral("GRANT SELECT ON %1, %2, %3 TO %4")
            .arg(QLatin1String(kReleasesTable), QLatin1String(kApprovalsTable),
                 QLatin1String(kRolloutView), identifier(role)),
    };
}

bool HistoryServerSchema::checkEncoding(HistoryServerConnection &connection,
                                        HistoryServerFailure *failure)
{
    QSqlQuery query(connection.db());
    if (!query.exec(QStringLiteral("SELECT current_setting('server_encoding')")) || !query.next()) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    const QString encoding = query.value(0).toString();
    if (encoding == QLatin1String(kEncoding))
        return true;
    HistoryServerFailure::report(
        failure,
        HistoryServerFailure::of(
            Kind::Misconfigured,
            QCoreApplication::translate(
                "HistoryServer",
                "the history server's database has the encoding %1, where a row may hold bytes "
                "that cannot be read back: make it with CREATE DATABASE … ENCODING 'UTF8' "
                "TEMPLATE template0 (see docs/history-server.md)")
                .arg(encoding)));
    return false;
}

bool HistoryServerSchema::version(HistoryServerConnection &connection, int *version,
                                  HistoryServerFailure *failure)
{
    QSqlQuery query(connection.db());
    // to_regclass is NULL for a table that is not there, and needs no privilege on it.
    if (!HistoryServerConnection::run(query, QStringLiteral("SELECT to_regclass(?) IS NOT NULL"),
                                      {QLatin1String(kVersionTable)}) ||
        !query.next()) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    // A missing version table is an answer and not a failure: the version is 0 and the call
    // succeeds.
    if (!query.value(0).toBool()) {
        *version = 0;
        return true;
    }
    if (!HistoryServerConnection::run(query, latestVersion(), {}) || !query.next()) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    *version = query.value(0).toInt();
    return true;
}

bool HistoryServerSchema::init(HistoryServerConnection &connection, HistoryServerFailure *failure,
                               int *before)
{
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    const auto run = [&query](const QString &sql, const QVariantList &values) {
        return HistoryServerConnection::run(query, sql, values);
    };
    const auto fail = [&](const QSqlError &error) {
        HistoryServerFailure::report(failure, connection.failureOf(error));
        db.rollback();
        return false;
    };
    if (!checkEncoding(connection, failure))
        return false;
    if (!db.transaction())
        return fail(db.lastError());
    if (!run(QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kSchemaLockKey}) ||
        !run(QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version integer PRIMARY KEY, "
                            "applied timestamptz NOT NULL DEFAULT now())")
                 .arg(QLatin1String(kVersionTable)),
             {}) ||
        !run(latestVersion(), {}) || !query.next())
        return fail(query.lastError());
    const int found = query.value(0).toInt();
    if (before)
        *before = found;
    if (found > kVersion) {
        db.rollback();
        HistoryServerFailure::report(
            failure, HistoryServerFailure::of(
                         Kind::Other, QCoreApplication::translate(
                                          "HistoryServer", "The history server's schema (version "
                                                           "%1) is newer than this updater's "
                                                           "(version %2).")
                                          .arg(found)
                                          .arg(kVersion)));
        return false;
    }
    for (int next = found + 1; next <= kVersion; ++next) {
        for (const QString &statement : step(next)) {
            if (!run(statement, {}))
                return fail(query.lastError());
        }
        if (!run(QStringLiteral("INSERT INTO %1 (version) VALUES (?)")
                     .arg(QLatin1String(kVersionTable)),
                 {next}))
            return fail(query.lastError());
    }
    if (!db.commit())
        return fail(db.lastError());
    return true;
}
