/*
 * Builds the SQL for the record's table, and the values it binds, from the column lists in
 * HistoryColumns. insert() and values() walk the same list, so the nth value belongs to the nth
 * mark. select() adds each value together with its condition for the same reason. Names from the
 * code go into the text itself, while what the caller passes to filter or limit is bound.
 */
#include "historyserverstatements.h"

#include "history/historycolumns.h"

#include <QStringList>

namespace {

using Id = HistoryColumns::Id;

QString name(Id id)
{
    return HistoryColumns::name(id);
}

// The SELECT's expression for a column: times as UTC text with milliseconds and the uid as text,
// the same whatever the driver, under the column's own name.
QString selected(const HistoryColumns::Column &column, int version)
{
    // This comes before the type cases because naming a column the server lacks would fail the
    // whole statement. A column since version 8 reads as NULL at version 7, and the result keeps
    // its shape.
    if (column.server.since > version)
        return QStringLiteral("NULL AS %1").arg(column.name);
    // The declaration is matched by its start, so what follows the type does not matter. AT TIME
    // ZONE makes the text independent of the session's time zone.
    if (column.server.declaration.startsWith(QLatin1String("timestamptz")))
        return QStringLiteral(
                   "to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS %1")
            .arg(column.name);
    if (column.server.declaration.startsWith(QLatin1String("uuid")))
        return QStringLiteral("CAST(%1 AS text) AS %1").arg(column.name);
    return column.name;
}

} // namespace

// Sending a row again is no error: the statement succeeds and the row stored first stays.
QString HistoryServerStatements::insert()
{
    QStringList names;
    QStringList marks;
    for (const HistoryColumns::Column &column : HistoryColumns::serverColumns()) {
        names << column.name;
        marks << QStringLiteral("?");
    }
    return QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO NOTHING")
        .arg(QLatin1String(HistoryColumns::kTable), names.join(QLatin1String(", ")),
             marks.join(QLatin1String(", ")), name(Id::Uid));
}

QVariantList HistoryServerStatements::values(const HistoryEntry &row)
{
    QVariantList values;
    for (const HistoryColumns::Column &column : HistoryColumns::serverColumns())
        values << HistoryColumns::serverValue(column, row);
    return values;
}

// Values are appended to *values, so it should come in empty. The order is station, serial, uid,
// limit: a station with limit 5 and nothing else gives two marks, bound to the station and then 5.
QString HistoryServerStatements::select(const QString &station, const QString &serial, int limit,
                                        QVariantList *values, bool oldestFirst, int version,
                                        const QString &uid)
{
    QStringList expressions;
    for (const HistoryColumns::Column &column : HistoryColumns::serverReadColumns())
        expressions << selected(column, version);
    QString sql =
        QStringLiteral("SELECT %1 FROM %2")
            .arg(expressions.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable));
    QStringList conditions;
    if (!station.isEmpty()) {
        conditions << QStringLiteral("%1 = ?").arg(name(Id::Station));
        *values << station;
    }
    if (!serial.isEmpty()) {
        conditions << QStringLiteral("%1 = ?").arg(name(Id::Serial));
        *values << serial;
    }
    if (!uid.isEmpty()) {
        conditions << QStringLiteral("%1 = CAST(? AS uuid)").arg(name(Id::Uid));
        *values << uid;
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // The uid settles equal times, so the order is the same on each read. PostgreSQL takes a bare
    // name here as the output column first, so a time made text by selected() sorts as text; year
    // first and fixed in width, that is still time order, to the millisecond.
    sql += oldestFirst
               ? QStringLiteral(" ORDER BY %1, %2, %3")
                     .arg(name(Id::Received), name(Id::Started), name(Id::Uid))
               : QStringLiteral(" ORDER BY %1 DESC, %2 DESC").arg(name(Id::Started), name(Id::Uid));
    if (limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        *values << limit;
    }
    return sql;
}
