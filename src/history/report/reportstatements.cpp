/*
 * Builds the SQL text and bound values of the report without running anything. Each statement
 * starts with the same common table expression, r, made by rows(): the scoped, ended rows with
 * missing columns, local day, firmware and interrupted rows already worked out. The public methods
 * append their own grouping to r, so a change in rows() reaches all of them. Names and outcome
 * literals are pasted into the text, while the scope and owner tokens travel as values. The gone
 * owners must be set before a statement is built, since they are read at that moment.
 */
#include "reportstatements.h"

#include "history/historyentry.h"

namespace {

using Id = HistoryColumns::Id;
using Outcome = HistoryEntry::Outcome;

QString quoted(Outcome outcome)
{
    // Nothing is escaped here, so an outcome name must not contain a single quote.
    return QLatin1Char('\'') + HistoryEntry::outcomeName(outcome) + QLatin1Char('\'');
}

// The row's own order among rows started at the same time: the file's key, the server's uid.
constexpr const char *kRowOrder = "rid";

} // namespace

ReportStatements::ReportStatements(Dialect dialect, const Scope &scope, const QStringList &columns)
    : m_dialect(dialect), m_scope(scope), m_columns(columns)
{
}

QString ReportStatements::column(Id id) const
{
    // An empty list counts as having every column. NULL in place of a missing one keeps the
    // statement valid and its result columns in position.
    const QString name = HistoryColumns::name(id);
    return m_columns.isEmpty() || m_columns.contains(name) ? name : QStringLiteral("NULL");
}

QString ReportStatements::ok() const
{
    // A 1 or 0 rather than a condition, so that sum() counts the successes on either database.
    return QStringLiteral("CASE WHEN %1 = %2 THEN 1 ELSE 0 END")
        .arg(HistoryColumns::name(Id::State), quoted(Outcome::Ok));
}

// Neither ok nor a skip: a monitor that already ran the build's version, or a newer one, was
// rightly left alone.
QString ReportStatements::failed() const
{
    // Attempts less ok less failed leaves the skips: of 10 attempts with 7 ok and 2 skipped, 1
    // failed. A NULL state also gives 0, as NOT IN is then not true.
    return QStringLiteral("CASE WHEN %1 NOT IN (%2, %3, %4) THEN 1 ELSE 0 END")
        .arg(HistoryColumns::name(Id::State), quoted(Outcome::Ok), quoted(Outcome::Current),
             quoted(Outcome::OlderPackage));
}

ReportStatements::Statement ReportStatements::rows(const QStringList &extraColumns) const
{
    const QString state = HistoryColumns::name(Id::State);
    const QString started = HistoryColumns::name(Id::Started);
    const QString station = column(Id::Station);
    // What the monitor runs after the row, as far as the row knows: what it said after its
    // restart; else the build's version after a success, or what it ran before.
    const QString firmware =
        QStringLiteral("coalesce(%1, CASE WHEN %2 = %3 THEN %4 ELSE %5 END)")
            .arg(column(Id::FirmwareAfter), state, quoted(Outcome::Ok),
                 HistoryColumns::name(Id::BuildVersion), HistoryColumns::name(Id::FirmwareBefore));
    const QString key = m_dialect == Dialect::Sqlite ? QLatin1String(HistoryColumns::kKey)
                                                     : HistoryColumns::name(Id::Uid);
    // Each day in the station's local time zone: the server's session is set to it.
    const QString day = m_dialect == Dialect::Sqlite
                            ? QStringLiteral("date(%1, 'localtime')").arg(started)
                            : QStringLiteral("to_char(%1, 'YYYY-MM-DD')").arg(started);
    // A running row whose process is gone was interrupted.
    const QString outcome =
        m_goneOwners.isEmpty()
            ? state
            : QStringLiteral("CASE WHEN %1 = %2 THEN %3 ELSE %1 END AS %1")
                  .arg(state, quoted(Outcome::Running), quoted(Outcome::Interrupted));
    // The rewritten outcome keeps the state column's name, so whatever reads r sees "interrupted",
    // whereas the WHERE below still tests the stored state. Blank stations and operators become ''
    // and so form one group that joins by equality.
    QStringList selected{
        key + QStringLiteral(" AS ") + QLatin1String(kRowOrder),
        started,
        day + QStringLiteral(" AS day"),
        HistoryColumns::name(Id::Serial),
        QStringLiteral("coalesce(%1, '') AS %2").arg(station, HistoryColumns::name(Id::Station)),
        QStringLiteral("coalesce(%1, '') AS %2")
            .arg(column(Id::Operator), HistoryColumns::name(Id::Operator)),
        outcome,
        HistoryColumns::name(Id::DurationMs),
        HistoryColumns::name(Id::Code),
        HistoryColumns::name(Id::Message),
        HistoryColumns::name(Id::Model),
        firmware + QStringLiteral(" AS firmware"),
    };
    selected += extraColumns;

    // Values must be added in the order their '?' appear in the text: owner tokens, from, to,
    // station.
    Statement made;
    QString ended = QStringLiteral("%1 <> %2").arg(state, quoted(Outcome::Running));
    if (!m_goneOwners.isEmpty()) {
        QStringList marks;
        for (const QString &token : m_goneOwners) {
            marks << QStringLiteral("?");
            made.values << token;
        }
        // The parentheses matter: AND binds tighter than OR, so without them the period and
        // station would limit only the gone owners' rows. Two tokens give IN (?, ?).
        ended =
            QStringLiteral("(%1 OR %2 IN (%3))")
                .arg(ended, HistoryColumns::name(Id::OwnerToken), marks.join(QLatin1String(", ")));
    }
    QStringList conditions{ended};
    const QString bound = m_dialect == Dialect::Sqlite ? QStringLiteral("?")
                                                       : QStringLiteral("CAST(? AS timestamptz)");
    // SQLite compares the bound as given, so it has to be written in the same form as the stored
    // times.
    if (!m_scope.fromUtc.isEmpty()) {
        conditions << started + QStringLiteral(" >= ") + bound;
        made.values << m_scope.fromUtc;
    }
    // The end is exclusive, so a row started exactly on the boundary of two adjoining periods
    // counts only in the later one.
    if (!m_scope.toUtc.isEmpty()) {
        conditions << started + QStringLiteral(" < ") + bound;
        made.values << m_scope.toUtc;
    }
    // If the table has no station column this reads NULL = ?, which is never true, and no row
    // matches.
    if (!m_scope.station.isEmpty()) {
        conditions << station + QStringLiteral(" = ?");
        made.values << m_scope.station;
    }
    // Left open on purpose: the caller appends either another ", name AS (...)" or the final
    // SELECT.
    made.sql = QStringLiteral("WITH r AS (SELECT %1 FROM %2 WHERE %3)")
                   .arg(selected.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable),
                        conditions.join(QLatin1String(" AND ")));
    return made;
}

ReportStatements::Statement ReportStatements::group(Key key) const
{
    const QString serial = HistoryColumns::name(Id::Serial);
    const QString state = HistoryColumns::name(Id::State);
    const QString started = HistoryColumns::name(Id::Started);
    const QString duration = HistoryColumns::name(Id::DurationMs);
    // For the totals a constant key puts all rows into one group, so the same statement serves
    // every key.
    const QString by = key == Key::Station     ? HistoryColumns::name(Id::Station)
                       : key == Key::Operator  ? HistoryColumns::name(Id::Operator)
                       : key == Key::LoginRole ? HistoryColumns::name(Id::LoginRole)
                                               : QStringLiteral("CAST('' AS TEXT)");
    Statement made =
        rows(key == Key::LoginRole
                 ? QStringList{QStringLiteral("coalesce(%1, '') AS %2")
                                   .arg(column(Id::LoginRole), HistoryColumns::name(Id::LoginRole))}
                 : QStringList());
    // A unit that fails at 9:00 and succeeds at 10:00 adds 2 attempts, 1 unit, 1 ok, 1 failed and
    // no first pass. Units are counted per key, so one tried at two stations counts at both. The
    // median relies on integer division: 5 durations pick row 3 twice over, 4 pick rows 2 and 3.
    // The left joins keep keys without serials or durations, with 0 units or a NULL median. With
    // no rows in scope even the totals return no row.
    made.sql += QStringLiteral(
                    ", g AS (SELECT %1 AS k, %2, %3, %4, %5, %6, %7 AS ok, %8 AS failed FROM r)"
                    // A unit's first attempt in the period, per key.
                    ", firsts AS (SELECT k, %3, row_number() OVER (PARTITION BY k, %2 ORDER BY "
                    "%5, %6) AS n FROM g WHERE %2 <> '')"
                    ", fpy AS (SELECT k, count(*) AS units, sum(CASE WHEN %3 = %9 THEN 1 ELSE 0 "
                    "END) AS first_ok FROM firsts WHERE n = 1 GROUP BY k)"
                    // The median: the middle one of an odd count, the two middle ones' mean.
                    ", med AS (SELECT k, %4 AS d, row_number() OVER (PARTITION BY k ORDER BY %4) "
                    "AS i, count(*) OVER (PARTITION BY k) AS c FROM g WHERE %4 IS NOT NULL)"
                    ", medians AS (SELECT k, avg(d) AS m FROM med WHERE i = (c + 1) / 2 OR i = "
                    "(c + 2) / 2 GROUP BY k)"
                    ", counts AS (SELECT k, count(*) AS attempts, sum(ok) AS ok, sum(failed) AS "
                    "failed FROM g GROUP BY k)"
                    " SELECT counts.k, counts.attempts, coalesce(fpy.units, 0), counts.ok, "
                    "counts.failed, coalesce(fpy.first_ok, 0), medians.m FROM counts"
                    " LEFT JOIN fpy ON fpy.k = counts.k LEFT JOIN medians ON medians.k = counts.k"
                    " ORDER BY counts.attempts DESC, counts.k")
                    .arg(by, serial, state, duration, started, QLatin1String(kRowOrder), ok(),
                         failed(), quoted(Outcome::Ok));
    return made;
}

ReportStatements::Statement ReportStatements::days() const
{
    Statement made = rows();
    // A day without attempts has no row here, so a continuous time axis must fill the gaps itself.
    made.sql += QStringLiteral(" SELECT day, count(*), sum(%1), sum(%2) FROM r GROUP BY day ORDER "
                               "BY day")
                    .arg(ok(), failed());
    return made;
}

ReportStatements::Statement ReportStatements::failures() const
{
    const QString code = HistoryColumns::name(Id::Code);
    const QString message = HistoryColumns::name(Id::Message);
    Statement made = rows();
    // Sorting on IS NULL first puts missing codes and messages last on both databases, whose
    // default places for NULL differ. The further sort keys keep equal counts in a stable order.
    made.sql += QStringLiteral(" SELECT %1, %2, count(*) AS n FROM r WHERE %3 = 1 GROUP BY %1, %2 "
                               "ORDER BY n DESC, %1 IS NULL, %1, %2 IS NULL, %2")
                    .arg(code, message, failed());
    return made;
}

ReportStatements::Statement ReportStatements::firmware() const
{
    const QString serial = HistoryColumns::name(Id::Serial);
    const QString model = HistoryColumns::name(Id::Model);
    Statement made = rows();
    // Rows without a model are dropped before numbering, so a unit read at 10:00 and not
    // identified at 11:00 still counts with its 10:00 firmware. "Latest" means within the scope,
    // and the row order settles equal start times.
    made.sql +=
        QStringLiteral(", latest AS (SELECT %1, firmware, row_number() OVER (PARTITION BY "
                       "%2 ORDER BY %3 DESC, %4 DESC) AS n FROM r WHERE %2 <> '' AND %1 "
                       "IS NOT NULL)"
                       " SELECT %1, firmware, count(*) AS units FROM latest WHERE n = 1 "
                       "GROUP BY %1, firmware ORDER BY %1, units DESC, firmware IS NULL, firmware")
            .arg(model, serial, HistoryColumns::name(Id::Started), QLatin1String(kRowOrder));
    return made;
}

QList<ReportStatements::Statement> ReportStatements::all() const
{
    // Results are told apart by position: the login role group, when present, comes fourth and
    // moves days, failures and firmware one place back.
    QList<Statement> made{group(Key::Everything), group(Key::Station), group(Key::Operator)};
    if (hasLoginRole())
        made << group(Key::LoginRole);
    return made << days() << failures() << firmware();
}

bool ReportStatements::hasLoginRole() const
{
    // Looks only at the names given to the constructor, so an empty list answers false and all()
    // leaves that group out.
    return m_columns.contains(HistoryColumns::name(Id::LoginRole));
}
