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
    enum class Key { Everything, Station, Operator, LoginRole };

    struct Statement
    {
        QString sql;
        QVariantList values; // bound in order to its '?'
    };

    // `columns`: the names the table has (an older file lacks some); empty for all of them.
    ReportStatements(Dialect dialect, const Scope &scope, const QStringList &columns = {});

    // The file's rows still "running" whose process is gone (by owner token): they count as
    // interrupted, as the server keeps them once pushed.
    void setGoneOwners(const QStringList &ownerTokens) { m_goneOwners = ownerTokens; }

    // Per key: key, attempts, units, ok, failed, units whose first attempt was ok, median duration
    // in milliseconds (NULL without durations). Most attempts first.
    Statement group(Key key) const;
    // Per local day ("YYYY-MM-DD"), oldest first: day, attempts, ok, failed.
    Statement days() const;
    // Per code and message of the failed attempts, most frequent first: code, message, count.
    Statement failures() const;
    // Per model and firmware, from each unit's latest row that read its identity: model, firmware,
    // units. By model, then most units first.
    Statement firmware() const;

    // Every statement, in the order a report runs them.
    QList<Statement> all() const;
    // Whether the rows keep who sent them (the server's login_role).
    bool hasLoginRole() const;

private:
    // The column's name, or NULL where the table does not have it.
    QString column(HistoryColumns::Id id) const;
    // WITH r AS (the rows in scope that have ended), and the values it binds.
    Statement rows(const QStringList &extraColumns = {}) const;
    QString ok() const;
    QString failed() const;

    Dialect m_dialect;
    Scope m_scope;
    QStringList m_columns;
    QStringList m_goneOwners;
};
