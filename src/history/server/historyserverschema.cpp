#include "historyserverschema.h"

#include "history/historycolumns.h"
#include "history/historyentry.h"
#include "history/server/historyserverconnection.h"

#include <QCoreApplication>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

namespace {

using Id = HistoryColumns::Id;
using Kind = HistoryServerFailure::Kind;

// Serialises init() across processes for the length of its transaction.
constexpr qint64 kSchemaLockKey = 0x76616e746f72; // "vantor"

QString name(Id id)
{
    return HistoryColumns::name(id);
}

QString identifier(const QString &name)
{
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

QString quoted(HistoryEntry::Outcome outcome)
{
    return QLatin1Char('\'') + HistoryEntry::outcomeName(outcome) + QLatin1Char('\'');
}

// The views' statements. The server keeps only ended rows; a skip (already current, newer) is
// neither ok nor failed.
QStringList views()
{
    using Outcome = HistoryEntry::Outcome;
    const QLatin1String table(HistoryColumns::kTable);
    const QString state = name(Id::State);
    const QString started = name(Id::Started);
    const QString station = name(Id::Station);
    const QString serial = name(Id::Serial);
    const QString counts =
        QStringLiteral("count(*) AS attempts, count(*) FILTER (WHERE %1 = %2) AS ok, count(*) "
                       "FILTER (WHERE %1 NOT IN (%2, %3, %4)) AS failed")
            .arg(state, quoted(Outcome::Ok), quoted(Outcome::Current),
                 quoted(Outcome::OlderPackage));
    return {
        // Days in the reading session's time zone (SET TIME ZONE chooses it).
        QStringLiteral("CREATE VIEW %1 AS SELECT CAST(%2 AS date) AS day, %3, %4 FROM %5 GROUP "
                       "BY 1, 2")
            .arg(QLatin1String(HistoryServerSchema::kPerDayView), started, station, counts, table),
        QStringLiteral("CREATE VIEW %1 AS SELECT %2, %3, count(DISTINCT NULLIF(%4, '')) AS units, "
                       "min(%5) AS first_started, max(%5) AS last_started FROM %6 GROUP BY %2")
            .arg(QLatin1String(HistoryServerSchema::kPerStationView), station, counts, serial,
                 started, table),
        // What each unit runs as far as the record knows: its latest row that read the identity.
        QStringLiteral("CREATE VIEW %1 AS SELECT DISTINCT ON (%2) %2, %3, %4, %5, %6, "
                       "coalesce(%7, CASE WHEN %6 = %8 THEN %9 ELSE %10 END) AS firmware FROM %11 "
                       "WHERE %2 <> '' AND %3 IS NOT NULL ORDER BY %2, %5 DESC, %12 DESC")
            .arg(QLatin1String(HistoryServerSchema::kLatestPerSerialView), serial, name(Id::Model),
                 station, started, state, name(Id::FirmwareAfter), quoted(Outcome::Ok),
                 name(Id::BuildVersion), name(Id::FirmwareBefore), table, name(Id::Uid)),
    };
}

QString latestVersion()
{
    return QStringLiteral("SELECT coalesce(max(version), 0) FROM %1")
        .arg(QLatin1String(HistoryServerSchema::kVersionTable));
}

} // namespace

QStringList HistoryServerSchema::step(int version)
{
    const QLatin1String table(HistoryColumns::kTable);
    if (version == 2)
        return {QStringLiteral("ALTER TABLE %1 DROP CONSTRAINT %1_%2_check, ADD CONSTRAINT "
                               "%1_%2_check CHECK (%2 IN ('ok', 'failed', 'stopped', "
                               "'interrupted'))")
                    .arg(table, name(Id::State))};
    if (version == 3) {
        // Rows already there keep NULL: nobody read them again.
        QStringList changes;
        for (const HistoryColumns::Column &column : HistoryColumns::all())
            if (column.server.since == 3)
                changes << QStringLiteral("ADD COLUMN %1 %2")
                               .arg(column.name, column.server.declaration);
        changes << QStringLiteral("DROP CONSTRAINT %1_%2_check").arg(table, name(Id::State))
                << QStringLiteral("ADD CONSTRAINT %1_%2_check CHECK (%2 IN ('ok', 'failed', "
                                  "'stopped', 'interrupted', 'current', 'older-package'))")
                       .arg(table, name(Id::State));
        return {QStringLiteral("ALTER TABLE %1 %2").arg(table, changes.join(QLatin1String(", ")))};
    }
    if (version == 4) {
        // Rows already there keep NULL: they are from before the chain.
        QStringList added;
        for (const HistoryColumns::Column &column : HistoryColumns::all())
            if (column.server.since == 4)
                added << QStringLiteral("ADD COLUMN %1 %2")
                             .arg(column.name, column.server.declaration);
        // Filled in by the server from now on; a station may not write it (benchGrants()).
        return {QStringLiteral("ALTER TABLE %1 %2").arg(table, added.join(QLatin1String(", "))),
                QStringLiteral("ALTER TABLE %1 ALTER COLUMN %2 SET DEFAULT session_user")
                    .arg(table, name(Id::LoginRole))};
    }
    if (version == 5)
        return views();
    if (version == kReleaseStep)
        // Frozen text: rows already there keep NULL, they came from the build's own packages.
        return {QStringLiteral("ALTER TABLE updates ADD COLUMN release_sha256 text, "
                               "ADD COLUMN release_key text")};
    if (version != 1)
        return {};
    QStringList declarations;
    for (const HistoryColumns::Column &column : HistoryColumns::all())
        if (column.server.since == 1)
            declarations << column.name + QLatin1Char(' ') + column.server.declaration;
    const QString started = name(Id::Started);
    return {
        QStringLiteral("CREATE TABLE %1 (%2)").arg(table, declarations.join(QLatin1String(", "))),
        QStringLiteral("CREATE INDEX %1_%2_%3 ON %1 (%2, %3 DESC)")
            .arg(table, name(Id::Serial), started),
        QStringLiteral("CREATE INDEX %1_%2 ON %1 (%2 DESC)").arg(table, started),
        QStringLiteral("CREATE INDEX %1_%2_%3 ON %1 (%2, %3 DESC)")
            .arg(table, name(Id::Station), started),
    };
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
        QStringLiteral("GRANT SELECT ON %1, %2, %3 TO %4")
            .arg(QLatin1String(kPerDayView), QLatin1String(kPerStationView),
                 QLatin1String(kLatestPerSerialView), identifier(role)),
    };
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
