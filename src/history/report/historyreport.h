#pragma once

#include "history/releasepolicy.h"
#include "history/report/reportstatements.h"

#include <QCoreApplication>
#include <QDate>
#include <QJsonObject>
#include <QList>
#include <QString>

class HistoryServer;
struct HistoryServerFailure;
class QSqlDatabase;
class QSqlError;

// The fleet report: what the record says of a period, summed up where the rows are (the station's
// file or the organisation's server). Only the summaries are held, never a row.
class HistoryReport
{
    Q_DECLARE_TR_FUNCTIONS(HistoryReport)

public:
    // The period in local days, both ends included; an invalid date leaves that end open.
    struct Period
    {
        QDate from;
        QDate to;
    };

    // The totals, or one station's, operator's or work order's share of them. Every row is an
    // attempt, and ends as one of: ok, failed, left as it was, unfinished.
    struct Group
    {
        QString key; // the station or operator; empty when the rows name none
        qint64 attempts = 0;
        qint64 units = 0; // distinct units with an attempt here
        qint64 ok = 0;
        qint64 failed = 0;     // interrupted and stopped included
        qint64 skipped = 0;    // left as they were: already current or newer
        qint64 unfinished = 0; // still "running" in the record
        // The units whose first attempt ever that needed an update lies here, and of those the
        // ones whose first attempt ended ok.
        qint64 firstAttempts = 0;
        qint64 firstPassOk = 0;
        double medianSeconds = -1; // of the ok attempts; < 0: none
        // The local clock hours in which an attempt started: the hours at work.
        qint64 hours = 0;
        // The units per hour at work; < 0 without any.
        double unitsPerHour() const { return hours > 0 ? double(units) / hours : -1; }
        // The share of first attempts that ended ok; < 0 without any.
        double firstPassYield() const
        {
            return firstAttempts > 0 ? double(firstPassOk) / firstAttempts : -1;
        }
    };

    struct Day
    {
        QDate day;
        qint64 attempts = 0;
        qint64 ok = 0;
        qint64 failed = 0;
        qint64 skipped = 0;
        qint64 unfinished = 0;
    };

    struct Failure
    {
        QString outcome; // the row's state: "failed", "stopped", "interrupted", ...
        int code = -1;   // -1: none recorded
        QString message;
        qint64 count = 0;
    };

    static constexpr int kUnknownModel = -1;

    struct Firmware
    {
        int model = kUnknownModel;
        QString firmware; // empty: unknown, or being updated
        QString release;  // the SHA-256 (hex) of the release file that installed it; empty: none
        qint64 units = 0;
    };

    Period period;   // as asked, or the first and last day with attempts
    QString station; // the one station asked for; empty for every one
    Group total;
    QList<Day> days;
    QList<Group> stations;
    QList<Group> operators;
    QList<Group> workOrders;
    bool hasLoginRoles = false; // the server's rows say which login role sent them
    QList<Group> loginRoles;
    QList<Failure> failures; // most frequent first
    QList<Firmware> firmware;
    // The organisation's releases and how their rollout goes, over all time (the server's
    // report, where it holds a release policy).
    bool hasRollout = false;
    QList<ReleasePolicy::Entry> rollout;

    bool isEmpty() const { return total.attempts == 0; }
    // Whether a row names a work order: otherwise its table would only repeat the totals.
    bool hasWorkOrders() const
    {
        for (const Group &group : workOrders)
            if (!group.key.isEmpty())
                return true;
        return false;
    }

    // The rows of a period, from local midnight of `from` to the local midnight after `to`.
    static ReportStatements::Scope scope(const Period &period, const QString &station);

    // From the station's SQLite file. A missing file is an empty history: an empty report.
    static bool fromFile(const QString &path, const Period &period, const QString &station,
                         HistoryReport *report, QString *error);
    // From the organisation's server.
    static bool fromServer(HistoryServer &server, const Period &period, const QString &station,
                           HistoryReport *report, HistoryServerFailure *failure);

    // {"period", "total", "by_day", "by_station", "by_operator", "by_work_order", "failures",
    // "firmware"}, and "by_login_role" where the rows keep it, "rollout" where the server holds
    // releases.
    QJsonObject toJson() const;

private:
    // Runs `first`, then the statements, on an open connection; the first failing statement's
    // error in *error.
    bool load(QSqlDatabase db, const ReportStatements &statements, QSqlError *error,
              const QList<ReportStatements::Statement> &first = {});
};
