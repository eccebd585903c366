#pragma once

#include <QList>
#include <QPair>
#include <QString>

// What a libpq connection string (URI or key=value) says, parsed by libpq itself and split as
// QSqlDatabase takes it, with this updater's time-outs and session settings added.
struct HistoryServerParameters
{
    // Used when the connection string names no (or an endless) connect_timeout.
    static constexpr int kConnectTimeoutS = 5;
    static constexpr int kStatementTimeoutMs = 10000;

    QString host;
    int port = -1;
    QString databaseName;
    QString userName;
    QString password;
    // Every other keyword, the time-outs and the session settings included.
    QList<QPair<QString, QString>> options;

    // As QSqlDatabase::setConnectOptions takes them.
    QString connectOptions() const;
    // The connect time-out in force, in seconds.
    int connectTimeoutS() const;
    // The sslmode libpq will use: the string's, else PGSSLMODE, else libpq's default, "prefer".
    QString sslMode() const;
    // Whether any host is reached over TCP (a name or an address, loopback included), not only
    // through Unix sockets; libpq's default with no host at all is its socket folder.
    bool overTcp() const;
    // Whether the rows go only where a checked certificate says they may: TLS with verify-full,
    // or no network at all.
    bool checked() const { return !overTcp() || sslMode() == QLatin1String(kCheckedSslMode); }

    static constexpr const char *kCheckedSslMode = "verify-full";

    // False with *error set (not masked yet) when the string cannot be used; *parameters then
    // holds what could be read.
    static bool parse(const QString &connectionString, HistoryServerParameters *parameters,
                      QString *error);
};
