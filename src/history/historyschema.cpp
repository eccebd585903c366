#include "historyschema.h"

#include "history/historycolumns.h"

#include <QCoreApplication>
#include <QMap>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>

#include <algorithm>
#include <iterator>

namespace {

using Failure = HistoryConnection::Failure;

QString name(HistoryColumns::Id id)
{
    return HistoryColumns::name(id);
}

// What a version needs beyond adding its columns, which come from HistoryColumns.
const QMap<int, QStringList> &extraStatements()
{
    using Id = HistoryColumns::Id;
    static const QMap<int, QStringList> extras = {
        {1,
         {QStringLiteral("CREATE INDEX updates_by_started ON updates (%1)").arg(name(Id::Started)),
          QStringLiteral("CREATE INDEX updates_by_serial ON updates (%1, %2)")
              .arg(name(Id::Serial), name(Id::Started))}},
        // A version-4 UUID for each older row, made by SQLite itself inside the migration.
        {3,
         {QStringLiteral(
              "UPDATE updates SET %1 = lower(hex(randomblob(4)) || '-' || hex(randomblob(2)) || "
              "'-4' || substr(hex(randomblob(2)), 2) || '-' || substr('89ab', 1 + abs(random() % "
              "4), 1) || substr(hex(randomblob(2)), 2) || '-' || hex(randomblob(6))) WHERE %1 IS "
              "NULL")
              .arg(name(Id::Uid)),
          QStringLiteral("CREATE UNIQUE INDEX updates_uid ON updates (%1)").arg(name(Id::Uid)),
          QStringLiteral("CREATE INDEX updates_pending ON updates (id) WHERE %1 = 0")
              .arg(name(Id::Pushed))}},
        // Rows already there were never hashed: '' tells them from rows not sealed yet (NULL).
        {5,
         {QStringLiteral("UPDATE updates SET %1 = ''").arg(name(Id::RowHash)),
          QStringLiteral("CREATE INDEX updates_unsealed ON updates (id) WHERE %1 IS NULL")
              .arg(name(Id::RowHash)),
          QStringLiteral("CREATE INDEX updates_prev_hash ON updates (%1)")
              .arg(name(Id::PrevHash))}},
    };
    return extras;
}

// The versions whose step copies the table into one made with today's declarations.
constexpr int kRebuiltIn[] = {2, 4};

QString declaration(const QString &name, const QString &type)
{
    return QLatin1Char(' ') + name + QLatin1Char(' ') + type;
}

// CREATE TABLE for the columns up to `version`, as declared today.
QString createTable(const QString &table, int version)
{
    QStringList columns(declaration(QLatin1String(HistoryColumns::kKey),
                                    QLatin1String(HistoryColumns::kKeyDeclaration)));
    for (const HistoryColumns::Column &column : HistoryColumns::all())
        if (column.local.has() && column.local.since <= version)
            columns << declaration(column.name, column.local.declaration);
    return QStringLiteral("CREATE TABLE %1 (%2)").arg(table, columns.join(QLatin1Char(',')));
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
    const QLatin1String table(HistoryColumns::kTable);
    QStringList statements;
    if (version == 1) {
        statements << createTable(table, 1);
    } else if (std::find(std::begin(kRebuiltIn), std::end(kRebuiltIn), version) !=
               std::end(kRebuiltIn)) {
        // The rows move over whole; the indexes go with the old table and are made again.
        const QString next = table + QStringLiteral("_next");
        const QString kept = (QStringList(QLatin1String(HistoryColumns::kKey)) +
                              HistoryColumns::namesUpTo(version - 1))
                                 .join(QLatin1String(", "));
        statements << createTable(next, version)
                   << QStringLiteral("INSERT INTO %1 (%2) SELECT %2 FROM %3").arg(next, kept, table)
                   << QStringLiteral("DROP TABLE %1").arg(table)
                   << QStringLiteral("ALTER TABLE %1 RENAME TO %2").arg(next, table);
        for (int earlier = 1; earlier < version; ++earlier)
            statements << extraStatements().value(earlier);
    } else {
        for (const HistoryColumns::Column &column : HistoryColumns::addedIn(version))
            statements << QStringLiteral("ALTER TABLE %1 ADD COLUMN%2")
                              .arg(table, declaration(column.name, column.local.declaration));
    }
    return statements + extraStatements().value(version);
}
