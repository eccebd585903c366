/*
 * Sums up the attempts of a period with grouped SQL statements and turns the result into JSON.
 * fromFile and fromServer each open their source, find out which columns its schema version has,
 * build the statements for the scope and hand them to load, which runs them one after another on
 * that connection and fills the members. The server road sets the session's time zone before the
 * statements, since they group by local day, and reads the rollout after them. toJson works from
 * the filled members and the current time alone. A missing number is negative in the members and
 * null in the JSON.
 */
#include "historyreport.h"

#include "base/isotime.h"
#include "base/logging.h"
#include "history/historycolumns.h"
#include "history/historyconnection.h"
#include "history/historyentry.h"
#include "history/historyfilehealth.h"
#include "history/historyschema.h"
#include "history/server/historyserver.h"
#include "history/server/historyserverconnection.h"
#include "history/server/historyserverreleases.h"
#include "history/server/historyserverschema.h"

#include <QFileInfo>
#include <QJsonArray>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QTimeZone>

#include <utility>

namespace {

constexpr double kMsPerSecond = 1000.0;

// A group whose rows name no operator is written as "operator": null, not as an empty string.
QJsonValue textOrNull(const QString &text)
{
    return text.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(text);
}

QJsonValue dateOrNull(const QDate &date)
{
    return date.isValid() ? QJsonValue(date.toString(Qt::ISODate)) : QJsonValue(QJsonValue::Null);
}

// Reads the row the query stands on, by position: the select list behind every
// ReportStatements::group key has to keep this order, the total's included.
HistoryReport::Group groupFrom(const QSqlQuery &query)
{
    HistoryReport::Group group;
    group.key = query.value(0).toString();
    group.attempts = query.value(1).toLongLong();
    group.units = query.value(2).toLongLong();
    group.ok = query.value(3).toLongLong();
    group.failed = query.value(4).toLongLong();
    group.skipped = query.value(5).toLongLong();
    group.unfinished = query.value(6).toLongLong();
    group.firstAttempts = query.value(7).toLongLong();
    group.firstPassOk = query.value(8).toLongLong();
    group.medianSeconds = query.value(9).isNull() ? -1 : query.value(9).toDouble() / kMsPerSecond;
    group.hours = query.value(10).toLongLong();
    return group;
}

// The yield is a fraction, not a percentage: 6 of 8 first attempts ended ok gives 0.75. With no
// first attempts, or no hours at work, the ratio is negative in the group and null here.
QJsonObject groupJson(const HistoryReport::Group &group, const char *key)
{
    QJsonObject made{
        {QLatin1String("attempts"), group.attempts},
        {QLatin1String("units"), group.units},
        {QLatin1String("ok"), group.ok},
        {QLatin1String("failed"), group.failed},
        {QLatin1String("skipped"), group.skipped},
        {QLatin1String("unfinished"), group.unfinished},
        {QLatin1String("first_attempts"), group.firstAttempts},
        {QLatin1String("first_pass_ok"), group.firstPassOk},
        {QLatin1String("first_pass_yield"), group.firstPassYield() < 0
                                                ? QJsonValue(QJsonValue::Null)
                                                : QJsonValue(group.firstPassYield())},
    };
    // The total passes nullptr, as it belongs to no station or operator, and so gets no key at
    // all; a named key with empty text is still written, as null.
    if (key)
        made.insert(QLatin1String(key), textOrNull(group.key));
    made.insert(QLatin1String("median_seconds"), group.medianSeconds < 0
                                                     ? QJsonValue(QJsonValue::Null)
                                                     : QJsonValue(group.medianSeconds));
    made.insert(QLatin1String("hours_at_work"), group.hours);
    made.insert(QLatin1String("units_per_hour"), group.unitsPerHour() < 0
                                                     ? QJsonValue(QJsonValue::Null)
                                                     : QJsonValue(group.unitsPerHour()));
    return made;
}

// Enough either side of a day's midnight in UTC to hold every zone's midnight, a skipped day too.
constexpr qint64 kDaySearchMs = 26LL * 3600 * 1000;
// No zone changes its offset twice within this, nor by anything finer than a minute.
constexpr qint64 kDaySearchStepMs = 15LL * 60 * 1000;
constexpr qint64 kSecondMs = 1000;

// The day on this computer's own clock and time zone; startOf searches with it.
QDate localDay(qint64 msSinceEpoch)
{
    return QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::UTC).toLocalTime().date();
}

// The instant the local day begins, as the zone has it: its midnight, or where there is none
// (the clock jumps from 24:00 to 01:00), the moment of the jump; a day the zone skips begins
// and ends at the same instant. Found on the clock itself rather than by building a local
// midnight, which does not exist on those days.
QDateTime startOf(const QDate &day)
{
    // The day's midnight as if the zone were UTC, the middle of the search. With a zone two hours
    // ahead, the real start lies two hours before it, at 22:00 UTC.
    const qint64 midnightUtc = QDateTime(day, QTime(0, 0), Qt::UTC).toMSecsSinceEpoch();
    // The last step before `day` begins for good (a clock turned back over midnight re-enters
    // the day before: the day begins after that).
    qint64 after = midnightUtc + kDaySearchMs;
    qint64 before = after;
    // Steps back from the far end while the clock still shows `day` or later, so it stops at the
    // last step that shows an earlier day. Going forwards would stop at the first midnight of a
    // night that has two. The 52 hours take at most 208 steps.
    while (before > midnightUtc - kDaySearchMs && localDay(before) >= day)
        before -= kDaySearchStepMs;
    // True only if the loop took no step: the far end itself still shows an earlier day, and there
    // is nothing to narrow down.
    if (before >= after)
        return QDateTime::fromMSecsSinceEpoch(after, Qt::UTC);
    // The start now lies between the two: `before` shows an earlier day, `after` shows `day` or a
    // later one. The halving below keeps it so, which is why `after` is the answer.
    after = before + kDaySearchStepMs;
    // Within one step the local day changes once: to the second.
    while (after - before > kSecondMs) {
        // Half the gap, cut to whole seconds: 225 s gives 112 s, not 112.5, so both ends stay on
        // full seconds. At most ten rounds bring the 900 s of a step down to one.
        const qint64 middle = before + (after - before) / 2 / kSecondMs * kSecondMs;
        // Half of a gap under two seconds is cut to nothing; without this the loop could go round
        // without moving.
        if (middle <= before)
            break;
        if (localDay(middle) >= day)
            after = middle;
        else
            before = middle;
    }
    return QDateTime::fromMSecsSinceEpoch(after, Qt::UTC);
}

} // namespace

// The end is the start of the day after `to`, found from the date and not by adding 24 hours, so a
// day of 23 or 25 hours counts whole: 3 to 5 March ends where 6 March begins. An open end leaves
// its bound unset.
ReportStatements::Scope HistoryReport::scope(const Period &period, const QString &station)
{
    ReportStatements::Scope made;
    if (period.from.isValid())
        made.fromUtc = IsoTime::format(startOf(period.from));
    if (period.to.isValid())
        made.toUtc = IsoTime::format(startOf(period.to.addDays(1)));
    made.station = station;
    return made;
}

// Appends to the lists, so it needs a freshly reset report. When a statement fails, what the
// earlier ones filled in stays there, and the caller has to drop it before trying again.
bool HistoryReport::load(QSqlDatabase db, const ReportStatements &statements, QSqlError *error,
                         const QList<ReportStatements::Statement> &first)
{
    using Key = ReportStatements::Key;
    QSqlQuery query(db);
    // Each result is read once, front to back, so the driver need not keep rows for going back.
    // The one query serves every statement, so a result must be read to its end before the next
    // run.
    query.setForwardOnly(true);
    const auto run = [&query, error](const ReportStatements::Statement &statement) {
        // Without values, not prepared: PostgreSQL prepares no CREATE TABLE AS.
        bool ran = statement.values.isEmpty() || query.prepare(statement.sql);
        for (const QVariant &value : statement.values)
            query.addBindValue(value);
        // A failed prepare skips the exec, so lastError() still tells of the prepare.
        ran = ran && (statement.values.isEmpty() ? query.exec(statement.sql) : query.exec());
        if (!ran)
            *error = query.lastError();
        return ran;
    };
    for (const ReportStatements::Statement &statement : first)
        if (!run(statement))
            return false;
    if (!run(statements.group(Key::Everything)))
        return false;
    if (query.next())
        total = groupFrom(query);
    hasLoginRoles = statements.hasLoginRole();
    // Pointers to this report's own lists, so one loop runs and reads every grouping. The login
    // role joins only where the rows keep it; asking for it elsewhere would name a column that is
    // not there.
    QList<std::pair<Key, QList<Group> *>> grouped{std::make_pair(Key::Station, &stations),
                                                  std::make_pair(Key::Operator, &operators),
                                                  std::make_pair(Key::WorkOrder, &workOrders)};
    if (hasLoginRoles)
        grouped.append(std::make_pair(Key::LoginRole, &loginRoles));
    for (const auto &[key, groups] : grouped) {
        if (!run(statements.group(key)))
            return false;
        while (query.next())
            groups->append(groupFrom(query));
    }
    if (!run(statements.days()))
        return false;
    // The braces fill Day in the order its fields are declared, so the select list, these
    // positions and the struct have to change together.
    while (query.next())
        days.append({QDate::fromString(query.value(0).toString(), Qt::ISODate),
                     query.value(1).toLongLong(), query.value(2).toLongLong(),
                     query.value(3).toLongLong(), query.value(4).toLongLong(),
                     query.value(5).toLongLong()});
    if (!run(statements.failures()))
        return false;
    // toInt() would make 0 of a NULL code; -1 keeps "none recorded" apart from a recorded code 0.
    while (query.next())
        failures.append({query.value(0).toString(),
                         query.value(1).isNull() ? -1 : query.value(1).toInt(),
                         query.value(2).toString(), query.value(3).toLongLong()});
    if (!run(statements.firmware()))
        return false;
    while (query.next())
        firmware.append({query.value(0).isNull() ? kUnknownModel : query.value(0).toInt(),
                         query.value(1).toString(), query.value(2).toString(),
                         query.value(3).toLongLong()});
    // An open end takes the first or last day that has attempts, which relies on the days arriving
    // in date order. The scope was worked out before, so this changes only what the report says of
    // its period, not which rows were counted. Without any days the end stays open.
    if (!period.from.isValid() && !days.isEmpty())
        period.from = days.first().day;
    if (!period.to.isValid() && !days.isEmpty())
        period.to = days.last().day;
    return true;
}

bool HistoryReport::fromFile(const QString &path, const Period &period, const QString &station,
                             HistoryReport *report, QString *error)
{
    *report = HistoryReport();
    // Set before the early returns below, so that an empty report still says what was asked for.
    report->period = period;
    report->station = station;
    if (!HistoryFileHealth::readable(path, error))
        return error->isEmpty(); // a missing file is an empty history
    if (!HistoryConnection::driverAvailable()) {
        *error = tr("Qt's SQLite driver is not installed");
        return false;
    }
    // As the listing reads: through SQLite's locks while a journal is beside the file, else the
    // file as it is.
    const bool journal = QFileInfo::exists(path + QLatin1String("-wal"));
    HistoryConnection connection(path, journal ? HistoryConnection::Mode::ReadOnly
                                               : HistoryConnection::Mode::Snapshot);
    if (!connection.isOpen()) {
        *error = connection.openFailure().text;
        return false;
    }
    HistoryConnection::Failure failure;
    int version = 0;
    switch (HistorySchema::ownership(connection, &version, &failure)) {
    case HistorySchema::Ownership::Ours:
        // An owned file at version 0 gives an empty report, just as a missing file does.
        if (version == 0)
            return true;
        break;
    case HistorySchema::Ownership::Newer:
        break; // the columns this updater knows are still there
    case HistorySchema::Ownership::Foreign:
    case HistorySchema::Ownership::Unknown:
        *error = failure.text;
        return false;
    }
    // The statements may name only columns the file has and this program knows. If the program
    // knew version 7, a file at 5 would give the columns up to 5, and one at 9 those up to 7.
    const QStringList columns =
        QStringList(QLatin1String(HistoryColumns::kKey)) +
        HistoryColumns::namesUpTo(qMin(version, int(HistorySchema::kVersion)));
    ReportStatements statements(ReportStatements::Dialect::Sqlite, scope(period, station), columns);
    // Read once, summed up many times: the connection's own temporary tables, gone with it.
    const QList<ReportStatements::Statement> first = statements.materialized();
    QSqlError sqlError;
    if (!report->load(connection.db(), statements, &sqlError, first)) {
        *error = sqlError.text();
        return false;
    }
    return true;
}

bool HistoryReport::fromServer(HistoryServer &server, const Period &period, const QString &station,
                               HistoryReport *report, HistoryServerFailure *failure)
{
    *report = HistoryReport();
    report->period = period;
    report->station = station;
    HistoryServerConnection connection(server, failure);
    if (!connection.isOpen())
        return false;
    int version = 0;
    if (!HistoryServerSchema::version(connection, &version, failure))
        return false;
    if (version == 0)
        return true; // nothing recorded there yet
    QStringList columns;
    // A column the server gained in a later version is left out, since naming it would make the
    // whole statement fail there.
    for (const HistoryColumns::Column &column : HistoryColumns::all())
        if (column.server.has() && column.server.since <= version)
            columns << column.name;

    // The days are this station's local days: the session takes its time zone, by name where
    // the server knows it, else by its offset now.
    QSqlQuery zone(connection.db());
    const QString zoneName = QString::fromUtf8(QTimeZone::systemTimeZoneId());
    // set_config takes the name as a bound value, which SET does not. The `false` makes the
    // setting last for the session and not just for the current transaction.
    zone.prepare(QStringLiteral("SELECT set_config('TimeZone', ?, false)"));
    zone.addBindValue(zoneName);
    if (zoneName.isEmpty() || !zone.exec()) {
        // The sign is taken apart and the divisions run on the absolute value: -12600 s gives
        // "-03:30", 7200 s gives "+02:00", and half an hour behind UTC keeps its minus as
        // "-00:30".
        const int offsetS = QDateTime::currentDateTime().offsetFromUtc();
        const QString offset = QStringLiteral("%1%2:%3")
                                   .arg(offsetS < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                                   .arg(qAbs(offsetS) / 3600, 2, 10, QLatin1Char('0'))
                                   .arg(qAbs(offsetS) % 3600 / 60, 2, 10, QLatin1Char('0'));
        if (!zone.exec(QStringLiteral("SET TIME ZONE INTERVAL '%1' HOUR TO MINUTE").arg(offset))) {
            HistoryServerFailure::report(failure, connection.failureOf(zone.lastError()));
            return false;
        }
    }
    // Kept unchanged for the second try, which must not refer to the temporary tables.
    const ReportStatements plain(ReportStatements::Dialect::Postgres, scope(period, station),
                                 columns);
    // Read once into the session's temporary tables where the login may make them; a server
    // that refuses them (TEMPORARY revoked, a standby) is read statement by statement.
    ReportStatements statements = plain;
    QSqlError sqlError;
    if (!report->load(connection.db(), statements, &sqlError, statements.materialized())) {
        *report = HistoryReport();
        // The reset dropped what the first try had already appended, which the second would
        // otherwise add to, and the period and station with it.
        report->period = period;
        report->station = station;
        qCInfo(lcHistory).noquote() << "history report: the server's rows read without temporary "
                                       "tables:"
                                    << sqlError.text();
        // Any failure of the first try leads here, not only refused temporary tables. This try
        // writes its own error over sqlError, so the first one is found only in the log.
        if (!report->load(connection.db(), plain, &sqlError)) {
            HistoryServerFailure::report(failure, connection.readFailureOf(sqlError, version));
            return false;
        }
    }
    // The rollout on either road.
    if (version < HistoryServerSchema::kReleasePolicyVersion)
        return true;
    ReleasePolicy policy;
    // A policy that cannot be read fails the whole call, although the sums are already in *report.
    if (!HistoryServerReleases::read(server, QString(), &policy, failure))
        return false;
    // With no releases this stays false, and the JSON has no "rollout" rather than an empty list.
    report->hasRollout = !policy.releases.isEmpty();
    report->rollout = policy.releases;
    return true;
}

QJsonObject HistoryReport::toJson() const
{
    QJsonArray byDay;
    for (const Day &day : days)
        byDay.append(QJsonObject{{QLatin1String("day"), day.day.toString(Qt::ISODate)},
                                 {QLatin1String("attempts"), day.attempts},
                                 {QLatin1String("ok"), day.ok},
                                 {QLatin1String("failed"), day.failed},
                                 {QLatin1String("skipped"), day.skipped},
                                 {QLatin1String("unfinished"), day.unfinished}});
    const auto groupsJson = [](const QList<Group> &groups, const char *key) {
        QJsonArray made;
        for (const Group &group : groups)
            made.append(groupJson(group, key));
        return made;
    };
    QJsonArray failed;
    for (const Failure &each : failures)
        failed.append(QJsonObject{
            {QLatin1String("outcome"), each.outcome},
            {QLatin1String("code"), each.code < 0 ? QJsonValue(QJsonValue::Null) : each.code},
            {QLatin1String("message"), textOrNull(each.message)},
            {QLatin1String("count"), each.count}});
    QJsonArray runs;
    for (const Firmware &each : firmware)
        runs.append(QJsonObject{{QLatin1String("model"), each.model == kUnknownModel
                                                             ? QJsonValue(QJsonValue::Null)
                                                             : QJsonValue(each.model)},
                                {QLatin1String("firmware"), textOrNull(each.firmware)},
                                {QLatin1String("release"), textOrNull(each.release)},
                                {QLatin1String("units"), each.units}});
    QJsonObject made{
        {QLatin1String("period"), QJsonObject{{QLatin1String("from"), dateOrNull(period.from)},
                                              {QLatin1String("to"), dateOrNull(period.to)}}},
        {QLatin1String("total"), groupJson(total, nullptr)},
        {QLatin1String("by_day"), byDay},
        {QLatin1String("by_station"), groupsJson(stations, "station")},
        {QLatin1String("by_operator"), groupsJson(operators, "operator")},
        {QLatin1String("by_work_order"), groupsJson(workOrders, "work_order")},
        {QLatin1String("failures"), failed},
        {QLatin1String("firmware"), runs},
    };
    // Left out where the rows do not keep it, so that a reader can tell that from a list with no
    // entries.
    if (hasLoginRoles)
        made.insert(QLatin1String("by_login_role"), groupsJson(loginRoles, "login_role"));
    if (hasRollout) {
        // One instant for all releases, so that the groups and the state of each are judged at the
        // same moment.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        QJsonArray releases;
        // The share is a fraction, unlike failurePercent(): 3 failures in 40 attempts give 0.075.
        // Without attempts it is null, not 0, which would read as a rollout without failures.
        for (const ReleasePolicy::Entry &each : rollout)
            releases.append(QJsonObject{
                {QLatin1String("release"), each.sha256},
                {QLatin1String("version"), each.version},
                {QLatin1String("groups"), QJsonArray::fromStringList(each.approvedGroups(now))},
                {QLatin1String("state"), each.state(now)},
                {QLatin1String("attempts"), each.attempts},
                {QLatin1String("failures"), each.failures},
                {QLatin1String("failure_share"),
                 each.attempts > 0 ? QJsonValue(double(each.failures) / each.attempts)
                                   : QJsonValue(QJsonValue::Null)},
                {QLatin1String("units"), each.units},
                {QLatin1String("halted"), each.halted}});
        made.insert(QLatin1String("rollout"), releases);
    }
    return made;
}
