/*
 * Holds the SQL by which releases are published, approved, withdrawn, halted and resumed, and by
 * which stations read the result. The methods that change something pass a lambda to
 * inTransaction(), which owns the connection, the commit or rollback and the error report. read()
 * and fetch() only select, so they open their connection directly and run each statement outside a
 * transaction. Rollout counts and halts are not computed here: they come from the release_rollout
 * view, which is why changing a column of releases is enough to halt or resume.
 */
#include "historyserverreleases.h"

#include "history/server/historyserver.h"
#include "history/server/historyserverconnection.h"
#include "history/server/historyserverschema.h"

#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <functional>

namespace {

using Kind = HistoryServerFailure::Kind;

// One statement (or a few) in a transaction on a connection of its own; `body` runs them.
bool inTransaction(HistoryServer &server, HistoryServerFailure *failure,
                   const std::function<bool(QSqlQuery &)> &body)
{
    // The connection is given `failure` itself, so the early return below adds no report. It is
    // declared before the query, and so destroyed after it, as Qt requires of a query on a
    // connection that is going away.
    HistoryServerConnection connection(server, failure);
    if (!connection.isOpen())
        return false;
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction()) {
        HistoryServerFailure::report(failure, connection.failureOf(db.lastError()));
        return false;
    }
    // `body` has to do its work through this query, since the query's last error is what gets
    // reported when it returns false.
    if (!body(query)) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        db.rollback();
        return false;
    }
    // Out parameters set by `body` count only once this succeeds. A connection lost during the
    // commit also ends here, although the server may already have committed.
    if (!db.commit()) {
        HistoryServerFailure::report(failure, connection.failureOf(db.lastError()));
        return false;
    }
    return true;
}

QDateTime utc(const QVariant &value)
{
    // A NULL column becomes an invalid QDateTime, so "not withdrawn" and "never resumed" stay
    // distinct from any real time.
    if (value.isNull())
        return QDateTime();
    QDateTime at = value.toDateTime();
    return at.toUTC();
}

} // namespace

QString HistoryServerReleases::groupStatement()
{
    // True sorts above false under DESC, so the named station wins if it belongs to this login;
    // otherwise the first by name does. With stations A and B registered, asking for B gives B's
    // group, and asking for an unknown C gives A's.
    return QStringLiteral("SELECT station_group FROM stations WHERE login_role = session_user AND "
                          "retired IS NULL ORDER BY (name = ?) DESC, name LIMIT 1");
}

bool HistoryServerReleases::publish(HistoryServer &server, const ReleasePolicy::Entry &release,
                                    const QByteArray &file, bool *already,
                                    HistoryServerFailure *failure)
{
    return inTransaction(server, failure, [&](QSqlQuery &query) {
        // A digest already there keeps its first row untouched, details included. No row is then
        // affected, which is how *already becomes true.
        if (!HistoryServerConnection::run(
                query,
                QStringLiteral("INSERT INTO releases (sha256, version, hwtype, key_id, app_sha256, "
                               "lang_sha256, file) VALUES (?, ?, ?, ?, ?, ?, ?) ON CONFLICT "
                               "(sha256) DO NOTHING"),
                {release.sha256, release.version, release.hwType, release.keyId, release.appSha256,
                 release.langSha256, file}))
            return false;
        *already = query.numRowsAffected() == 0;
        return true;
    });
}

bool HistoryServerReleases::approve(HistoryServer &server, const QString &sha256,
                                    const QString &group, const QDateTime &from,
                                    HistoryServerFailure *failure)
{
    return inTransaction(server, failure, [&](QSqlQuery &query) {
        // An invalid `from` is bound as NULL and coalesce() turns it into the server's now(). A
        // valid one is sent in UTC with its zone mark, so the cast does not depend on the
        // session's time zone. The release must be published first, as release_approvals
        // references releases.
        return HistoryServerConnection::run(
            query,
            QStringLiteral("INSERT INTO release_approvals (sha256, station_group, approved_from) "
                           "VALUES (?, ?, coalesce(CAST(? AS timestamptz), now())) ON CONFLICT "
                           "(sha256, station_group) DO UPDATE SET approved_from = "
                           "EXCLUDED.approved_from, withdrawn = NULL, decided_by = session_user"),
            {sha256, group,
             from.isValid() ? QVariant(from.toUTC().toString(Qt::ISODateWithMs)) : QVariant()});
    });
}

bool HistoryServerReleases::withdraw(HistoryServer &server, const QString &sha256,
                                     const QString &group, int *count,
                                     HistoryServerFailure *failure)
{
    return inTransaction(server, failure, [&](QSqlQuery &query) {
        // A release withdrawn from a group it was never approved for stays withdrawn there
        // too: a later approval of another group does not bring it back.
        if (!group.isEmpty() &&
            !HistoryServerConnection::run(
                query,
                QStringLiteral("INSERT INTO release_approvals (sha256, station_group, withdrawn) "
                               "VALUES (?, ?, now()) ON CONFLICT (sha256, station_group) DO "
                               "UPDATE SET withdrawn = coalesce(release_approvals.withdrawn, "
                               "now()), decided_by = session_user"),
                {sha256, group}))
            return false;
        // Without a group only existing approvals are changed; a group that has no row gets none.
        // Rows withdrawn earlier are left out and keep their time, as coalesce() also ensures in
        // the branch above.
        if (group.isEmpty() &&
            !HistoryServerConnection::run(
                query,
                QStringLiteral("UPDATE release_approvals SET withdrawn = now(), decided_by = "
                               "session_user WHERE sha256 = ? AND withdrawn IS NULL"),
                {sha256}))
            return false;
        // Counts over all groups, not just what this call changed: if A was withdrawn earlier and
        // B is withdrawn now, *count is 2.
        if (!HistoryServerConnection::run(
                query,
                QStringLiteral("SELECT count(*) FROM release_approvals WHERE sha256 = ? AND "
                               "withdrawn IS NOT NULL"),
                {sha256}) ||
            !query.next())
            return false;
        *count = query.value(0).toInt();
        return true;
    });
}

bool HistoryServerReleases::setHaltRule(HistoryServer &server, const QString &sha256,
                                        double abovePercent, int afterAttempts,
                                        HistoryServerFailure *failure)
{
    return inTransaction(server, failure, [&](QSqlQuery &query) {
        // The view halts once attempts reach halt_after and 100 * failures > halt_above *
        // attempts. With 20 and 10, two failures in ten do not halt (200 > 200 is false), three
        // do. The table's checks refuse a percentage outside 0 to below 100, or fewer than one
        // attempt.
        return HistoryServerConnection::run(
            query,
            QStringLiteral("UPDATE releases SET halt_above = ?, halt_after = ? WHERE sha256 = ?"),
            {abovePercent, afterAttempts, sha256});
    });
}

bool HistoryServerReleases::resume(HistoryServer &server, const QString &sha256,
                                   HistoryServerFailure *failure)
{
    return inTransaction(server, failure, [&](QSqlQuery &query) {
        // No row of history is touched: the view counts only rows received after this time, so
        // attempts and failures start again from zero under the same rule.
        return HistoryServerConnection::run(
            query, QStringLiteral("UPDATE releases SET resumed = now() WHERE sha256 = ?"),
            {sha256});
    });
}

bool HistoryServerReleases::read(HistoryServer &server, const QString &station,
                                 ReleasePolicy *policy, HistoryServerFailure *failure)
{
    HistoryServerConnection connection(server, failure);
    if (!connection.isOpen())
        return false;
    // Filled aside and copied to *policy only on success, so a failure midway leaves the caller's
    // policy as it was.
    ReleasePolicy found;
    int version = 0;
    if (!HistoryServerSchema::version(connection, &version, failure))
        return false;
    QSqlQuery query(connection.db());
    const auto failed = [&] {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    };
    if (!query.exec(QStringLiteral("SELECT now()")) || !query.next())
        return failed();
    // The server's clock, not the station's: approval times are set against the same clock.
    found.read = utc(query.value(0));
    // An older schema lacks the tables queried below. That is a success with only the read time
    // filled in.
    if (version < HistoryServerSchema::kReleasePolicyVersion) {
        *policy = found;
        return true;
    }
    if (!HistoryServerConnection::run(query, groupStatement(), {station}))
        return failed();
    // No row means that no active station is registered to this login; the group then stays unset
    // and reading goes on.
    if (query.next())
        found.group = query.value(0).toString();
    if (!query.exec(QStringLiteral(
            "SELECT r.sha256, r.version, r.hwtype, r.key_id, r.app_sha256, r.lang_sha256, "
            "r.published, coalesce(r.halt_above, -1), coalesce(r.halt_after, 0), r.resumed, "
            "o.attempts, o.failures, o.units, o.halted FROM releases r JOIN release_rollout o "
            "USING (sha256) ORDER BY r.published, r.sha256")))
        return failed();
    // The indexes follow the column order of the SELECT above, so both must change together. A
    // missing halt rule arrives as -1 and 0, values the table's checks never let a real rule have.
    while (query.next()) {
        ReleasePolicy::Entry entry;
        entry.sha256 = query.value(0).toString();
        entry.version = query.value(1).toString();
        entry.hwType = query.value(2).toInt();
        entry.keyId = query.value(3).toString();
        entry.appSha256 = query.value(4).toString();
        entry.langSha256 = query.value(5).toString();
        entry.published = utc(query.value(6));
        entry.haltAbove = query.value(7).toDouble();
        entry.haltAfter = query.value(8).toInt();
        entry.resumed = utc(query.value(9));
        entry.attempts = query.value(10).toInt();
        entry.failures = query.value(11).toInt();
        entry.units = query.value(12).toInt();
        entry.halted = query.value(13).toBool();
        found.releases.append(entry);
    }
    if (!query.exec(QStringLiteral("SELECT sha256, station_group, approved_from, withdrawn FROM "
                                   "release_approvals ORDER BY station_group")))
        return failed();
    while (query.next()) {
        // One approval row is enough, even a withdrawn one.
        found.held = true;
        const QString sha256 = query.value(0).toString();
        // Digests are unique in releases, so at most one entry matches. A release published and
        // approved between the two statements has no entry yet, and its approval is passed over
        // until the next read.
        for (ReleasePolicy::Entry &entry : found.releases)
            if (entry.sha256 == sha256)
                entry.approvals.append(
                    {query.value(1).toString(), utc(query.value(2)), utc(query.value(3))});
    }
    *policy = found;
    return true;
}

bool HistoryServerReleases::fetch(HistoryServer &server, const QString &sha256, QByteArray *file,
                                  HistoryServerFailure *failure)
{
    HistoryServerConnection connection(server, failure);
    if (!connection.isOpen())
        return false;
    QSqlQuery query(connection.db());
    if (!HistoryServerConnection::run(
            query, QStringLiteral("SELECT file FROM releases WHERE sha256 = ?"), {sha256})) {
        HistoryServerFailure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    // An empty result is no SQL error, so lastError() would have nothing to tell; the failure is
    // made here with the digest in its text.
    if (!query.next()) {
        HistoryServerFailure::report(
            failure,
            HistoryServerFailure::of(
                Kind::Other, tr("the release %1 is not on the history server").arg(sha256)));
        return false;
    }
    *file = query.value(0).toByteArray();
    return true;
}
