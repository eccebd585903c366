#pragma once

#include "history/historycolumns.h"

#include <QString>
#include <QStringList>
#include <QVariantList>

// The statements of the fleet report, for the station's SQLite file or the organisation's
// PostgreSQL server: every count, median and latest row is worked out where the rows are, and
// only the summaries come back. Column names come from the column table.
class ReportStatements
{
public:
    enum class Dialect { Sqlite, Postgres };

    // Which rows: started in [fromUtc, toUtc), of one station. An empty bound or station: no limit.
    struct Scope
    {
        QString fromUtc; // ISO 8601, as the history keeps times
        QString toUtc;
        QString station;
    };

    // What a row of group() is grouped by: nothing (the totals), its station, its operator, the
    // server's login role that sent it.
    enum class Key { Everything, Station, Operator, LoginRole, WorkOrder };

    struct Statement
    {
        QString sql;
        QVariantList values; // bound in order to its '?'
    };

    // `columns`: the names the table has (an older file lacks some); empty for all of them.
    ReportStatements(Dialect dialect, const Scope &scope, const QStringList &columns = {});

    // What each row is: ok; left as it was (the unit ran the build's version or a newer one);
    // unfinished (still "running" in the record, whoever reads it and whether or not its process
    // lives, unless the next updater sealed it as interrupted); failed (every other end,
    // interrupted included). Every row is an attempt.
    //
    // Per key: key, attempts, units (distinct serials), ok, failed, left as they were,
    // unfinished, first attempts, first attempts that ended ok, median duration of the ok
    // attempts in milliseconds (NULL without one), hours at work (the distinct local clock hours
    // in which an attempt started). A unit's first attempt is its first one ever
    // recorded that was not left as it was, looked up before the period too; it counts only if
    // it lies in the period (and at the station asked for), for the key of that attempt. Most
    // attempts first.
    Statement group(Key key) const;
    // Per local day ("YYYY-MM-DD"), oldest first: day, attempts, ok, failed, left as they were,
    // unfinished.
    Statement days() const;
    // Per outcome, code and message of the failed attempts, most frequent first: outcome, code,
    // message, count.
    Statement failures() const;
    // Per model, firmware and release, from each unit's latest row (the latest that read a
    // model, where one did): model (NULL: unknown), firmware (NULL: unknown, or being updated),
    // the SHA-256 of the release file that installed it (NULL: that row was no success from a
    // release file), units. By model, unknown last, then most units first.
    Statement firmware() const;

    // Every statement, in the order a report runs them (after materialized(), where used).
    QList<Statement> all() const;

    // The rows in scope, and each unit's first attempt, read once into temporary tables that
    // every later statement sums up from, rather than each of them reading the rows again. On the
    // server the scope goes through the session's settings (the first statement sets them), and
    // a login refused temporary tables reads with the plain statements instead.
    QList<Statement> materialized();
    // Whether the rows keep who sent them (the server's login_role).
    bool hasLoginRole() const;

private:
    // The column's name, or NULL where the table does not have it.
    QString column(HistoryColumns::Id id) const;
    // A temporary table of this connection, as the dialect names it.
    QString temporary(const char *table) const;
    // WITH r AS (the rows in scope), and the values it binds.
    Statement rows(const QStringList &extraColumns = {}) const;
    // The conditions of the scope on the table's columns, appending their values.
    QStringList conditions(bool lowerBound, QVariantList *values) const;
    QString keyOf(Key key) const;
    QString ok() const;
    QString failed() const;
    QString skipped() const;
    QString unfinished() const;
    // The select list and conditions of r and of f (each unit's first attempt).
    Statement rowsSelect(const QStringList &extraColumns) const;
    Statement firstsSelect(const QStringList &extraColumns) const;

    Dialect m_dialect;
    Scope m_scope;
    QStringList m_columns;
    bool m_materialized = false;
    bool m_fromSettings = false; // conditions() reads the scope from the session's settings
};
