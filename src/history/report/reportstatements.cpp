/*
 * Builds the SQL of the report, with the values to bind, for SQLite and PostgreSQL; nothing is
 * executed here. Statements start from `r`, the rows in scope with missing values filled in, and
 * each public query adds its own grouping. By default every statement computes `r` itself; after
 * materialized() they read two temporary tables, which its statements must have created on the
 * same connection. Values are bound by position, so the order in which they are appended has to
 * follow the order of the '?' in the finished text.
 */
#include "reportstatements.h"

#include "history/historyentry.h"

namespace {

using Id = HistoryColumns::Id;
using Outcome = HistoryEntry::Outcome;

QString quoted(Outcome outcome)
{
    // The name goes into the SQL without any escaping, so this is for outcome names only. As no
    // '?' is used, it can be repeated freely without touching the list of values.
    return QLatin1Char('\'') + HistoryEntry::outcomeName(outcome) + QLatin1Char('\'');
}

QString oneIf(const QString &condition)
{
    // The result is 1 or 0, so sum() over it counts rows. A condition that comes out NULL, as with
    // a missing state, falls to ELSE and counts 0.
    return QStringLiteral("CASE WHEN %1 THEN 1 ELSE 0 END").arg(condition);
}

// The row's own order among rows started at the same time: the file's key, the server's uid.
constexpr const char *kRowOrder = "rid";
// The temporary tables of materialized().
constexpr const char *kRowsTable = "report_rows";
constexpr const char *kFirstsTable = "report_firsts";
// The scope's values as the server session keeps them for materialized(): PostgreSQL prepares no
// CREATE TABLE AS, so these statements can bind nothing.
constexpr const char *kFromSetting = "vantor_report.from_utc";
// The dot is needed: PostgreSQL accepts a setting it does not know only under a name with a
// prefix.
constexpr const char *kToSetting = "vantor_report.to_utc";
constexpr const char *kStationSetting = "vantor_report.station";

} // namespace

ReportStatements::ReportStatements(Dialect dialect, const Scope &scope, const QStringList &columns)
    : m_dialect(dialect), m_scope(scope), m_columns(columns)
{
}

QString ReportStatements::column(Id id) const
{
    const QString name = HistoryColumns::name(id);
    return m_columns.isEmpty() || m_columns.contains(name) ? name : QStringLiteral("NULL");
}

QString ReportStatements::temporary(const char *table) const
{
    // The schema in front makes the name mean this connection's temporary table even if a
    // permanent table is called the same.
    return (m_dialect == Dialect::Sqlite ? QStringLiteral("temp.") : QStringLiteral("pg_temp.")) +
           QLatin1String(table);
}

QString ReportStatements::ok() const
{
    return oneIf(
        QStringLiteral("%1 = %2").arg(HistoryColumns::name(Id::State), quoted(Outcome::Ok)));
}

// Neither ok, nor left as it was, nor unfinished.
QString ReportStatements::failed() const
{
    // Defined by exclusion, so a new outcome counts as failed until it is listed here and in one
    // of the other three. Together the four put each row that has a state into exactly one class.
    return oneIf(QStringLiteral("%1 NOT IN (%2, %3, %4, %5)")
                     .arg(HistoryColumns::name(Id::State), quoted(Outcome::Ok),
                          quoted(Outcome::Current), quoted(Outcome::OlderPackage),
                          quoted(Outcome::Running)));
}

// A monitor that already ran the build's version, or a newer one, was rightly left alone: it
// needed no update.
QString ReportStatements::skipped() const
{
    return oneIf(QStringLiteral("%1 IN (%2, %3)")
                     .arg(HistoryColumns::name(Id::State), quoted(Outcome::Current),
                          quoted(Outcome::OlderPackage)));
}

QString ReportStatements::unfinished() const
{
    // Applied to `r`, where a running row that was sealed has already become interrupted; such a
    // row therefore counts as failed and not here.
    return oneIf(
        QStringLiteral("%1 = %2").arg(HistoryColumns::name(Id::State), quoted(Outcome::Running)));
}

// The period is half open: a row at `fromUtc` is in, a row at `toUtc` is out, so adjoining periods
// share no row. Without `lowerBound` both the start and the station are left out, because a unit's
// first attempt may lie earlier or at another station.
QStringList ReportStatements::conditions(bool lowerBound, QVariantList *values) const
{
    const QString started = HistoryColumns::name(Id::Started);
    // A value bound to '?', or read from the session's setting.
    const auto value = [this, values](const QString &bound, const char *setting, const char *type) {
        // Each call appends one value for the one '?' it returns, so the calls have to be made in
        // the order in which the conditions are joined: from, to, station.
        if (!m_fromSettings) {
            *values << bound;
            return m_dialect == Dialect::Sqlite ? QStringLiteral("?")
                                                : QStringLiteral("CAST(? AS %1)").arg(type);
        }
        return QStringLiteral("CAST(current_setting('%1') AS %2)").arg(setting, type);
    };
    QStringList made;
    if (lowerBound && !m_scope.fromUtc.isEmpty())
        made << started + QStringLiteral(" >= ") +
                    value(m_scope.fromUtc, kFromSetting, "timestamptz");
    if (!m_scope.toUtc.isEmpty())
        made << started + QStringLiteral(" < ") + value(m_scope.toUtc, kToSetting, "timestamptz");
    // If the history has no station column this reads "NULL = ...", which is never true: asking
    // for a station then finds no rows.
    if (lowerBound && !m_scope.station.isEmpty())
        made << column(Id::Station) + QStringLiteral(" = ") +
                    value(m_scope.station, kStationSetting, "text");
    // Keeps the text after WHERE valid when nothing limits the rows.
    if (made.isEmpty())
        made << QStringLiteral("1 = 1");
    return made;
}

ReportStatements::Statement ReportStatements::rowsSelect(const QStringList &extraColumns) const
{
    const QString state = HistoryColumns::name(Id::State);
    const QString started = HistoryColumns::name(Id::Started);
    // What the monitor runs after the row, as far as the row knows: what it said after its
    // restart; else the build's version after a success, or what it ran before. Nothing while
    // it is being updated.
    const QString firmware =
        QStringLiteral("CASE WHEN %2 = %6 THEN NULL ELSE coalesce(%1, CASE WHEN %2 = %3 THEN %4 "
                       "ELSE %5 END) END")
            .arg(column(Id::FirmwareAfter), state, quoted(Outcome::Ok),
                 HistoryColumns::name(Id::BuildVersion), HistoryColumns::name(Id::FirmwareBefore),
                 quoted(Outcome::Running));
    const QString key = m_dialect == Dialect::Sqlite ? QLatin1String(HistoryColumns::kKey)
                                                     : HistoryColumns::name(Id::Uid);
    // Each day in the station's local time zone: the server's session is set to it.
    const QString day = m_dialect == Dialect::Sqlite
                            ? QStringLiteral("date(%1, 'localtime')").arg(started)
                            : QStringLiteral("to_char(%1, 'YYYY-MM-DD')").arg(started);
    // The local clock hour it started in: the hours a bench was at work.
    const QString hour =
        m_dialect == Dialect::Sqlite
            ? QStringLiteral("strftime('%Y-%m-%dT%H', %1, 'localtime')").arg(started)
            : QStringLiteral("to_char(%1, 'YYYY-MM-DD\"T\"HH24')").arg(started);
    // The expressions keep the names of the columns they replace, so the queries on `r` can use
    // HistoryColumns::name() again. The coalesce turns missing keys into '', because NULL would
    // not match in group()'s join.
    QStringList selected{
        key + QStringLiteral(" AS ") + QLatin1String(kRowOrder),
        started,
        day + QStringLiteral(" AS day"),
        hour + QStringLiteral(" AS hour"),
        HistoryColumns::name(Id::Serial),
        QStringLiteral("coalesce(%1, '') AS %2")
            .arg(column(Id::Station), HistoryColumns::name(Id::Station)),
        QStringLiteral("coalesce(%1, '') AS %2")
            .arg(column(Id::Operator), HistoryColumns::name(Id::Operator)),
        QStringLiteral("coalesce(%1, '') AS %2")
            .arg(column(Id::WorkOrder), HistoryColumns::name(Id::WorkOrder)),
        // A running row sealed into the chain was found with its process gone by the next
        // updater: interrupted, as the file itself says, whoever reads it.
        QStringLiteral("CASE WHEN %1 = %2 AND coalesce(%3, '') <> '' THEN %4 ELSE %1 END AS %1")
            .arg(state, quoted(Outcome::Running), column(Id::RowHash),
                 quoted(Outcome::Interrupted)),
        HistoryColumns::name(Id::DurationMs),
        HistoryColumns::name(Id::Code),
        HistoryColumns::name(Id::Message),
        HistoryColumns::name(Id::Model),
        firmware + QStringLiteral(" AS firmware"),
        // The release file that installed what the monitor runs: a success's only.
        QStringLiteral("CASE WHEN %1 = %2 THEN %3 END AS firmware_release")
            .arg(state, quoted(Outcome::Ok), column(Id::ReleaseSha256)),
    };
    selected += extraColumns;

    Statement made;
    made.sql = QStringLiteral("SELECT %1 FROM %2 WHERE %3")
                   .arg(selected.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable),
                        conditions(true, &made.values).join(QLatin1String(" AND ")));
    return made;
}

ReportStatements::Statement ReportStatements::rows(const QStringList &extraColumns) const
{
    // The result is only the opening of a WITH clause; callers append either ", name AS (...)" or
    // the final SELECT. From the temporary table there is nothing to bind, and `extraColumns` is
    // ignored because materialized() has already stored the login role where there is one.
    if (m_materialized)
        return {QStringLiteral("WITH r AS (SELECT * FROM %1)").arg(temporary(kRowsTable)), {}};
    Statement made = rowsSelect(extraColumns);
    made.sql = QStringLiteral("WITH r AS (%1)").arg(made.sql);
    return made;
}

// Each unit's first attempt that needed an update, over every row before the period's end:
// whatever came before the period is looked up too. Its n is 1.
ReportStatements::Statement ReportStatements::firstsSelect(const QStringList &extraColumns) const
{
    const QString serial = HistoryColumns::name(Id::Serial);
    const QString state = HistoryColumns::name(Id::State);
    const QString started = HistoryColumns::name(Id::Started);
    QStringList columns{serial,
                        started,
                        state,
                        QStringLiteral("coalesce(%1, '') AS %2")
                            .arg(column(Id::Station), HistoryColumns::name(Id::Station)),
                        QStringLiteral("coalesce(%1, '') AS %2")
                            .arg(column(Id::Operator), HistoryColumns::name(Id::Operator)),
                        QStringLiteral("coalesce(%1, '') AS %2")
                            .arg(column(Id::WorkOrder), HistoryColumns::name(Id::WorkOrder)),
                        QStringLiteral("row_number() OVER (PARTITION BY %1 ORDER BY %2, %3) AS n")
                            .arg(serial, started,
                                 m_dialect == Dialect::Sqlite ? QLatin1String(HistoryColumns::kKey)
                                                              : HistoryColumns::name(Id::Uid))};
    columns += extraColumns;
    Statement made;
    // Only the period's end is applied. A unit that failed before the period and succeeded in it
    // has its first attempt outside, and group() can tell this only if the earlier row is seen
    // here. Rows without a serial are dropped, as they belong to no one unit.
    QStringList conditions = this->conditions(false, &made.values);
    conditions << serial + QStringLiteral(" <> ''")
               << QStringLiteral("%1 NOT IN (%2, %3)")
                      .arg(state, quoted(Outcome::Current), quoted(Outcome::OlderPackage));
    // The ranking needs the outer SELECT, because a window function cannot be used in the WHERE of
    // the query that computes it.
    made.sql = QStringLiteral("SELECT * FROM (SELECT %1 FROM %2 WHERE %3) AS ranked WHERE n = 1")
                   .arg(columns.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable),
                        conditions.join(QLatin1String(" AND ")));
    return made;
}

// The statements have to be run in the order returned, on one connection, since settings and
// temporary tables belong to the session. The call also switches this object over: statements
// built afterwards read the tables, whether or not these were created.
QList<ReportStatements::Statement> ReportStatements::materialized()
{
    QList<Statement> made;
    if (m_dialect == Dialect::Postgres) {
        // The last argument, false, keeps the settings for the session rather than for the
        // transaction. An empty bound is stored as '' but never cast to a timestamp, because
        // conditions() leaves its condition out.
        made << Statement{QStringLiteral("SELECT set_config('%1', ?, false), set_config('%2', ?, "
                                         "false), set_config('%3', ?, false)")
                              .arg(QLatin1String(kFromSetting), QLatin1String(kToSetting),
                                   QLatin1String(kStationSetting)),
                          {m_scope.fromUtc, m_scope.toUtc, m_scope.station}};
        m_fromSettings = true;
    }
    // The server's rows keep who sent them: the login role's group reads it from here too.
    const QStringList extra =
        hasLoginRole()
            ? QStringList{QStringLiteral("coalesce(%1, '') AS %2")
                              .arg(column(Id::LoginRole), HistoryColumns::name(Id::LoginRole))}
            : QStringList();
    Statement rows = rowsSelect(extra);
    rows.sql = QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(temporary(kRowsTable), rows.sql);
    Statement firsts = firstsSelect(extra);
    firsts.sql =
        QStringLiteral("CREATE TEMP TABLE %1 AS %2").arg(temporary(kFirstsTable), firsts.sql);
    // Set only while the two SELECTs above are built. group() still binds its own scope values
    // afterwards, also when it reads the tables.
    m_fromSettings = false;
    m_materialized = true;
    return made << rows << firsts;
}

QString ReportStatements::keyOf(Key key) const
{
    switch (key) {
    case Key::Station:
        return HistoryColumns::name(Id::Station);
    case Key::Operator:
        return HistoryColumns::name(Id::Operator);
    case Key::LoginRole:
        return HistoryColumns::name(Id::LoginRole);
    case Key::WorkOrder:
        return HistoryColumns::name(Id::WorkOrder);
    case Key::Everything:
        break;
    }
    // A constant key puts all rows in one group. The cast matters: PostgreSQL refuses a bare
    // string constant in GROUP BY, where fpy uses this.
    return QStringLiteral("CAST('' AS TEXT)");
}

ReportStatements::Statement ReportStatements::group(Key key) const
{
    const QString serial = HistoryColumns::name(Id::Serial);
    const QString state = HistoryColumns::name(Id::State);
    const QString started = HistoryColumns::name(Id::Started);
    const QString duration = HistoryColumns::name(Id::DurationMs);
    const QString station = HistoryColumns::name(Id::Station);
    const QString by = keyOf(key);
    const QString loginRole = QStringLiteral("coalesce(%1, '') AS %2")
                                  .arg(column(Id::LoginRole), HistoryColumns::name(Id::LoginRole));
    Statement made = rows(key == Key::LoginRole ? QStringList{loginRole} : QStringList());

    const QStringList firstExtra = key == Key::LoginRole ? QStringList{loginRole} : QStringList();
    Statement firsts =
        m_materialized
            ? Statement{QStringLiteral("SELECT * FROM %1").arg(temporary(kFirstsTable)), {}}
            : firstsSelect(firstExtra);
    // The order is that of the text: `r`, then `f`, then the conditions of fpy. With all three
    // limits set and no tables, the values are from, to, station, to, from, station; with the
    // tables, just the last two.
    made.values += firsts.values;
    // Counted where it lies in the period, at the station asked for.
    QStringList firstInScope{QStringLiteral("n = 1")};
    if (!m_scope.fromUtc.isEmpty()) {
        firstInScope << started + (m_dialect == Dialect::Sqlite
                                       ? QStringLiteral(" >= ?")
                                       : QStringLiteral(" >= CAST(? AS timestamptz)"));
        made.values << m_scope.fromUtc;
    }
    if (!m_scope.station.isEmpty()) {
        firstInScope << station + QStringLiteral(" = ?");
        made.values << m_scope.station;
    }

    // The median of the successes: the middle one of an odd count, the two middle ones' mean.
    // PostgreSQL has it as an aggregate, taken in the same pass as the counts; SQLite numbers
    // the successes of each key.
    const bool aggregate = m_dialect == Dialect::Postgres;
    const QString medianColumn =
        aggregate ? QStringLiteral(", percentile_cont(0.5) WITHIN GROUP (ORDER BY %1) FILTER "
                                   "(WHERE ok = 1) AS m")
                        .arg(duration)
                  : QString();
    // Whole-number division picks the middle: 5 successes give rows 3 and 3, so one value; 4 give
    // rows 2 and 3. Times of 10, 20, 40 and 90 thus have the median 30, the same as
    // percentile_cont(0.5) gives.
    const QString medians =
        aggregate
            ? QString()
            : QStringLiteral(", med AS (SELECT k, %1 AS d, row_number() OVER (PARTITION BY k "
                             "ORDER BY %1) AS i, count(*) OVER (PARTITION BY k) AS c FROM g "
                             "WHERE ok = 1 AND %1 IS NOT NULL)"
                             ", medians AS (SELECT k, avg(d) AS m FROM med WHERE i = (c + 1) / 2 "
                             "OR i = (c + 2) / 2 GROUP BY k)")
                  .arg(duration);
    // All ten values go in with one arg() call, so %10 is the tenth marker and the SQL inserted is
    // not searched again. Rows without a serial count as attempts but not as units. Attempts at
    // 9:05, 9:40 and 11:10 make 2 hours. The left joins keep a key that has no first attempt or no
    // success; its yield counts become 0 and its median NULL. With no rows in scope there is no
    // result row at all, not even for Key::Everything.
    made.sql +=
        QStringLiteral(
            ", g AS (SELECT %1 AS k, %2, %3, %4, hour, %5 AS ok, %6 AS failed, %7 AS skipped, %8 "
            "AS unfinished FROM r)"
            ", f AS (%9)"
            ", fpy AS (SELECT %1 AS k, count(*) AS units, sum(%5) AS first_ok FROM f WHERE %10 "
            "GROUP BY %1)")
            .arg(by, serial, state, duration, ok(), failed(), skipped(), unfinished(), firsts.sql,
                 firstInScope.join(QLatin1String(" AND "))) +
        medians +
        QStringLiteral(
            ", counts AS (SELECT k, count(*) AS attempts, count(DISTINCT CASE WHEN %1 <> '' THEN "
            "%1 END) AS units, sum(ok) AS ok, sum(failed) AS failed, sum(skipped) AS skipped, "
            "sum(unfinished) AS unfinished, count(DISTINCT hour) AS hours%2 FROM g GROUP BY k)"
            " SELECT counts.k, counts.attempts, counts.units, counts.ok, counts.failed, "
            "counts.skipped, counts.unfinished, coalesce(fpy.units, 0), coalesce(fpy.first_ok, "
            "0), %3, counts.hours FROM counts LEFT JOIN fpy ON fpy.k = counts.k%4"
            " ORDER BY counts.attempts DESC, counts.k")
            .arg(serial, medianColumn,
                 aggregate ? QStringLiteral("counts.m") : QStringLiteral("medians.m"),
                 aggregate ? QString()
                           : QStringLiteral(" LEFT JOIN medians ON medians.k = counts.k"));
    return made;
}

ReportStatements::Statement ReportStatements::days() const
{
    Statement made = rows();
    // Days without rows do not appear, so whoever draws a time axis has to fill them in. The day
    // is text with the year first, so sorting it as text gives the order in time.
    made.sql += QStringLiteral(" SELECT day, count(*), sum(%1), sum(%2), sum(%3), sum(%4) FROM r "
                               "GROUP BY day ORDER BY day")
                    .arg(ok(), failed(), skipped(), unfinished());
    return made;
}

ReportStatements::Statement ReportStatements::failures() const
{
    const QString code = HistoryColumns::name(Id::Code);
    const QString message = HistoryColumns::name(Id::Message);
    const QString state = HistoryColumns::name(Id::State);
    Statement made = rows();
    // The "IS NULL" terms put missing codes and messages last on both databases, which by default
    // sort NULL at opposite ends. The state comes last as a tie-break, so equal counts keep the
    // same order from one run to the next.
    made.sql += QStringLiteral(" SELECT %4, %1, %2, count(*) AS n FROM r WHERE %3 = 1 GROUP BY "
                               "%4, %1, %2 ORDER BY n DESC, %1 IS NULL, %1, %2 IS NULL, %2, %4")
                    .arg(code, message, failed(), state);
    return made;
}

ReportStatements::Statement ReportStatements::firmware() const
{
    const QString serial = HistoryColumns::name(Id::Serial);
    const QString model = HistoryColumns::name(Id::Model);
    Statement made = rows();
    // Each serial keeps one row, and a row with a known model goes before one without, even if
    // that is newer; among equals the latest start wins, then the highest row key. A unit whose
    // newest row lacks the model is thus counted by its newest row that has one.
    made.sql +=
        QStringLiteral(", latest AS (SELECT %1, firmware, firmware_release, row_number() OVER "
                       "(PARTITION BY %2 ORDER BY %1 IS NULL, %3 DESC, %4 DESC) AS n FROM r "
                       "WHERE %2 <> '') SELECT %1, firmware, firmware_release, count(*) AS units "
                       "FROM latest WHERE n = 1 GROUP BY %1, firmware, firmware_release ORDER BY "
                       "%1 IS NULL, %1, units DESC, firmware IS NULL, firmware, firmware_release "
                       "IS NULL, firmware_release")
            .arg(model, serial, HistoryColumns::name(Id::Started), QLatin1String(kRowOrder));
    return made;
}

QList<ReportStatements::Statement> ReportStatements::all() const
{
    // A caller has to match results by position: everything, station, operator, work order, then
    // the login role if there is one, then days, failures and firmware. The last three move by one
    // place depending on hasLoginRole().
    QList<Statement> made{group(Key::Everything), group(Key::Station), group(Key::Operator),
                          group(Key::WorkOrder)};
    if (hasLoginRole())
        made << group(Key::LoginRole);
    return made << days() << failures() << firmware();
}

bool ReportStatements::hasLoginRole() const
{
    // With an empty list this is false, although column() then takes every column to exist: the
    // login role is used only when it is known to be there.
    return m_columns.contains(HistoryColumns::name(Id::LoginRole));
}
