#include "historyschema.h"

#include "history/historycolumns.h"

#include <QCoreApplication>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QVector>

namespace {

using Failure = HistoryConnection::Failure;

// Each step as it was released, frozen: a step is never changed once a file may have run it, and
// nothing here is derived from today's column table. A new version appends its step.
const QVector<QStringList> &frozenSteps()
{
    static const QVector<QStringList> steps{
        // 1: the first layout.
        {QStringLiteral("CREATE TABLE updates ("
                        " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                        " started TEXT NOT NULL,"
                        " finished TEXT,"
                        " duration_ms INTEGER,"
                        " source TEXT NOT NULL,"
                        " updater_version TEXT NOT NULL,"
                        " build_title TEXT NOT NULL,"
                        " build_hwtype INTEGER NOT NULL,"
                        " build_hwlimit INTEGER NOT NULL,"
                        " build_version TEXT NOT NULL,"
                        " build_language TEXT NOT NULL,"
                        " monitor_path TEXT,"
                        " serial TEXT,"
                        " model INTEGER,"
                        " hw_revision INTEGER,"
                        " firmware_before TEXT,"
                        " state TEXT NOT NULL CHECK (state IN ('running', 'ok', 'failed')),"
                        " code INTEGER,"
                        " message TEXT,"
                        " failed_package INTEGER,"
                        " failed_frame INTEGER,"
                        " app_bytes_sent INTEGER NOT NULL DEFAULT 0,"
                        " lang_bytes_sent INTEGER NOT NULL DEFAULT 0,"
                        " reason TEXT,"
                        " owner_host TEXT NOT NULL,"
                        " owner_pid INTEGER NOT NULL,"
                        " owner_start TEXT NOT NULL,"
                        " owner_boot TEXT NOT NULL,"
                        " owner_token TEXT NOT NULL)"),
         QStringLiteral("CREATE INDEX updates_by_started ON updates (started)"),
         QStringLiteral("CREATE INDEX updates_by_serial ON updates (serial, started)")},
        // 2: 'stopped' among the states (SQLite cannot alter a CHECK: the table is rebuilt, the
        // rows move over whole, the indexes are made again); the last acknowledged frame of each
        // package.
        {QStringLiteral(
             "CREATE TABLE updates_next ("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " started TEXT NOT NULL,"
             " finished TEXT,"
             " duration_ms INTEGER,"
             " source TEXT NOT NULL,"
             " updater_version TEXT NOT NULL,"
             " build_title TEXT NOT NULL,"
             " build_hwtype INTEGER NOT NULL,"
             " build_hwlimit INTEGER NOT NULL,"
             " build_version TEXT NOT NULL,"
             " build_language TEXT NOT NULL,"
             " monitor_path TEXT,"
             " serial TEXT,"
             " model INTEGER,"
             " hw_revision INTEGER,"
             " firmware_before TEXT,"
             " state TEXT NOT NULL CHECK (state IN ('running', 'ok', 'failed', 'stopped')),"
             " code INTEGER,"
             " message TEXT,"
             " failed_package INTEGER,"
             " failed_frame INTEGER,"
             " app_bytes_sent INTEGER NOT NULL DEFAULT 0,"
             " lang_bytes_sent INTEGER NOT NULL DEFAULT 0,"
             " reason TEXT,"
             " app_last_frame INTEGER,"
             " lang_last_frame INTEGER,"
             " owner_host TEXT NOT NULL,"
             " owner_pid INTEGER NOT NULL,"
             " owner_start TEXT NOT NULL,"
             " owner_boot TEXT NOT NULL,"
             " owner_token TEXT NOT NULL)"),
         QStringLiteral(
             "INSERT INTO updates_next (id, started, finished, duration_ms, source, "
             "updater_version, build_title, build_hwtype, build_hwlimit, build_version, "
             "build_language, monitor_path, serial, model, hw_revision, firmware_before, "
             "state, code, message, failed_package, failed_frame, app_bytes_sent, "
             "lang_bytes_sent, reason, owner_host, owner_pid, owner_start, owner_boot, "
             "owner_token) SELECT id, started, finished, duration_ms, source, updater_version, "
             "build_title, build_hwtype, build_hwlimit, build_version, build_language, "
             "monitor_path, serial, model, hw_revision, firmware_before, state, code, message, "
             "failed_package, failed_frame, app_bytes_sent, lang_bytes_sent, reason, "
             "owner_host, owner_pid, owner_start, owner_boot, owner_token FROM updates"),
         QStringLiteral("DROP TABLE updates"),
         QStringLiteral("ALTER TABLE updates_next RENAME TO updates"),
         QStringLiteral("CREATE INDEX updates_by_started ON updates (started)"),
         QStringLiteral("CREATE INDEX updates_by_serial ON updates (serial, started)")},
        // 3: provenance and whether a row was pushed; every older row gets a version-4 UUID,
        // made by SQLite itself inside the migration.
        {QStringLiteral("ALTER TABLE updates ADD COLUMN uid TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN app_sha256 TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN lang_sha256 TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN os_user TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN operator TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN station TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN pushed INTEGER NOT NULL DEFAULT 0"),
         QStringLiteral(
             "UPDATE updates SET uid = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || "
             "'-4' || substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random() % "
             "4), 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))) WHERE uid IS "
             "NULL"),
         QStringLiteral("CREATE UNIQUE INDEX updates_uid ON updates (uid)"),
         QStringLiteral("CREATE INDEX updates_pending ON updates (id) WHERE pushed = 0")},
        // 4: the read after the restart; 'current' and 'older-package' among the states (rebuilt).
        {QStringLiteral(
             "CREATE TABLE updates_next ("
             " id INTEGER PRIMARY KEY AUTOINCREMENT,"
             " uid TEXT,"
             " started TEXT NOT NULL,"
             " finished TEXT,"
             " duration_ms INTEGER,"
             " source TEXT NOT NULL,"
             " updater_version TEXT NOT NULL,"
             " build_title TEXT NOT NULL,"
             " build_hwtype INTEGER NOT NULL,"
             " build_hwlimit INTEGER NOT NULL,"
             " build_version TEXT NOT NULL,"
             " build_language TEXT NOT NULL,"
             " monitor_path TEXT,"
             " serial TEXT,"
             " model INTEGER,"
             " hw_revision INTEGER,"
             " firmware_before TEXT,"
             " state TEXT NOT NULL CHECK (state IN ('running', 'ok', 'failed', 'stopped', "
             "'current', 'older-package')),"
             " code INTEGER,"
             " message TEXT,"
             " failed_package INTEGER,"
             " failed_frame INTEGER,"
             " app_bytes_sent INTEGER NOT NULL DEFAULT 0,"
             " lang_bytes_sent INTEGER NOT NULL DEFAULT 0,"
             " reason TEXT,"
             " firmware_after TEXT,"
             " verification TEXT CHECK (verification IN ('verified', 'not-taken', 'not-back')),"
             " verify_until TEXT,"
             " app_last_frame INTEGER,"
             " lang_last_frame INTEGER,"
             " app_sha256 TEXT,"
             " lang_sha256 TEXT,"
             " os_user TEXT,"
             " operator TEXT,"
             " station TEXT,"
             " pushed INTEGER NOT NULL DEFAULT 0,"
             " owner_host TEXT NOT NULL,"
             " owner_pid INTEGER NOT NULL,"
             " owner_start TEXT NOT NULL,"
             " owner_boot TEXT NOT NULL,"
             " owner_token TEXT NOT NULL)"),
         QStringLiteral(
             "INSERT INTO updates_next (id, started, finished, duration_ms, source, "
             "updater_version, build_title, build_hwtype, build_hwlimit, build_version, "
             "build_language, monitor_path, serial, model, hw_revision, firmware_before, "
             "state, code, message, failed_package, failed_frame, app_bytes_sent, "
             "lang_bytes_sent, reason, app_last_frame, lang_last_frame, uid, app_sha256, "
             "lang_sha256, os_user, operator, station, pushed, owner_host, owner_pid, "
             "owner_start, owner_boot, owner_token) SELECT id, started, finished, duration_ms, "
             "source, updater_version, build_title, build_hwtype, build_hwlimit, "
             "build_version, build_language, monitor_path, serial, model, hw_revision, "
             "firmware_before, state, code, message, failed_package, failed_frame, "
             "app_bytes_sent, lang_bytes_sent, reason, app_last_frame, lang_last_frame, uid, "
             "app_sha256, lang_sha256, os_user, operator, station, pushed, owner_host, "
             "owner_pid, owner_start, owner_boot, owner_token FROM updates"),
         QStringLiteral("DROP TABLE updates"),
         QStringLiteral("ALTER TABLE updates_next RENAME TO updates"),
         QStringLiteral("CREATE INDEX updates_by_started ON updates (started)"),
         QStringLiteral("CREATE INDEX updates_by_serial ON updates (serial, started)"),
         QStringLiteral(
             "UPDATE updates SET uid = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || "
             "'-4' || substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random() % "
             "4), 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))) WHERE uid IS "
             "NULL"),
         QStringLiteral("CREATE UNIQUE INDEX updates_uid ON updates (uid)"),
         QStringLiteral("CREATE INDEX updates_pending ON updates (id) WHERE pushed = 0")},
        // 5: the station's chain; rows already there were never hashed: '' tells them from rows not
        // sealed yet (NULL).
        {QStringLiteral("ALTER TABLE updates ADD COLUMN prev_hash TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN row_hash TEXT"),
         QStringLiteral("UPDATE updates SET row_hash = ''"),
         QStringLiteral("CREATE INDEX updates_unsealed ON updates (id) WHERE row_hash IS NULL"),
         QStringLiteral("CREATE INDEX updates_prev_hash ON updates (prev_hash)")},
        // 6: the release the packages came from; rows already there keep NULL
        {QStringLiteral("ALTER TABLE updates ADD COLUMN release_sha256 TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN release_key TEXT")},
        // 7: each sealed row's signature; rows already there keep NULL, unsigned
        {QStringLiteral("ALTER TABLE updates ADD COLUMN signature TEXT")},
        // 8: the work order a unit was serviced under; rows already there keep NULL
        {QStringLiteral("ALTER TABLE updates ADD COLUMN work_order TEXT")},
        // 9: the read after the restart appended to a row sealed at its end; rows already there
        // keep NULL, their read (if any) inside their hash
        {QStringLiteral("ALTER TABLE updates ADD COLUMN readback_hash TEXT"),
         QStringLiteral("ALTER TABLE updates ADD COLUMN readback_signature TEXT")},
    };
    return steps;
}

// Whether the table has every column a file of `version` should have. False with *failure set
// when the layout could not be read at all: that says nothing about whose file it is.
// *later is the first version after `version` whose columns the table already has (0: none).
bool hasColumns(HistoryConnection &connection, int version, bool *complete, int *later,
                Failure *failure)
{
    QSqlQuery query(connection.db());
    if (!query.exec(
            QStringLiteral("PRAGMA table_info(%1)").arg(QLatin1String(HistoryColumns::kTable)))) {
        *failure = HistoryConnection::failureOf(query.lastError());
        return false;
    }
    QSet<QString> found;
    while (query.next())
        found.insert(query.value(1).toString());
    *complete = found.contains(QLatin1String(HistoryColumns::kKey));
    for (const QString &name : HistoryColumns::namesUpTo(version))
        *complete = *complete && found.contains(name);
    *later = 0;
    for (int next = version + 1; next <= HistorySchema::kVersion && *later == 0; ++next) {
        for (const HistoryColumns::Column &column : HistoryColumns::addedIn(next)) {
            if (found.contains(column.name))
                *later = next;
        }
    }
    return true;
}

} // namespace

HistorySchema::Ownership HistorySchema::ownership(HistoryConnection &connection, int *version,
                                                  Failure *failure)
{
    QVariant value;
    if (!connection.exec(QStringLiteral("PRAGMA user_version"), failure, &value))
        return Ownership::Unknown;
    *version = value.toInt();
    if (*version > kVersion) {
        failure->text =
            QCoreApplication::translate("UpdateHistory",
                                        "the history file was written by a newer updater (schema "
                                        "version %1); it is left as it is")
                .arg(*version);
        return Ownership::Newer;
    }
    if (!connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE "
                                        "'sqlite\\_%' ESCAPE '\\'"),
                         failure, &value))
        return Ownership::Unknown;
    // A file of version 0 is ours only while it is empty: a writer sets it up in one transaction.
    bool ours = value.toInt() == 0;
    int later = 0;
    if (*version > 0 && !hasColumns(connection, *version, &ours, &later, failure))
        return Ownership::Unknown;
    // A version set back under the columns of a later one would have the next run migrate again
    // over rows already chained (and take their hashes for rows from before the chain).
    if (ours && later > 0) {
        failure->damaged = true;
        failure->text = QCoreApplication::translate("UpdateHistory",
                                                    "the history file says it has schema version "
                                                    "%1 but has the columns of version %2: it was "
                                                    "set back, and is damaged")
                            .arg(*version)
                            .arg(later);
        return Ownership::Unknown;
    }
    if (ours)
        return Ownership::Ours;
    failure->foreign = true;
    failure->text =
        QCoreApplication::translate("UpdateHistory", "the file is another program's database");
    return Ownership::Foreign;
}

bool HistorySchema::migrate(HistoryConnection &connection, int version, Failure *failure)
{
    if (version == kVersion)
        return true;
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), failure))
        return false;
    QVariant locked;
    bool ok = connection.exec(QStringLiteral("PRAGMA user_version"), failure, &locked);
    // Another process may have migrated the file between the look and the lock.
    for (int next = locked.toInt() + 1; ok && next <= kVersion; ++next)
        for (const QString &statement : step(next))
            ok = ok && connection.exec(statement, failure);
    ok = ok && connection.exec(QStringLiteral("PRAGMA user_version = %1").arg(kVersion), failure);
    ok = ok && connection.exec(QStringLiteral("COMMIT"), failure);
    if (!ok) {
        Failure ignored;
        connection.exec(QStringLiteral("ROLLBACK"), &ignored);
    }
    return ok;
}

QStringList HistorySchema::step(int version)
{
    const QVector<QStringList> &steps = frozenSteps();
    return version >= 1 && version <= steps.size() ? steps.at(version - 1) : QStringList();
}

int HistorySchema::frozenVersions()
{
    return frozenSteps().size();
}
