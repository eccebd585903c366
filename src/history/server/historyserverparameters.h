#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

#include <vector>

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
    // What libpq itself makes of the string once the environment (PGHOST, PGHOSTADDR, PGSSLMODE,
    // PGSERVICE ...) and the service files are applied: read from a connection object that is
    // never started.
    QStringList finalHosts;
    QStringList finalHostAddresses;
    QString finalSslMode;

    // The sslmode libpq will use, as libpq settles it.
    QString sslMode() const;
    // Whether any host libpq may try is reached over TCP (a name or an address, loopback
    // included), not only through Unix sockets: an entry with a hostaddr always is.
    bool overTcp() const;
    // Whether one host entry (a host and its hostaddr, either empty) is reached over TCP.
    static bool isTcp(const QString &host, const QString &hostAddress);
    // Whether the rows go only where a checked certificate says they may: TLS with verify-full,
    // or no network at all.
    bool checked() const { return !overTcp() || sslMode() == QLatin1String(kCheckedSslMode); }

    static constexpr const char *kCheckedSslMode = "verify-full";
    // A target_session_attrs no libpq takes: the probe in resolve() stops before it dials.
    static constexpr const char *kNeverValid = "vantor-settings-only";

    // False with *error set (not masked yet) when the string cannot be used; *parameters then
    // holds what could be read.
    // The keywords and values as libpq's *Params functions take them (each list ends in null).
    struct Keywords
    {
        std::vector<QByteArray> keys;
        std::vector<QByteArray> values;
        std::vector<const char *> keyPointers;
        std::vector<const char *> valuePointers;
    };
    void keywords(Keywords *out) const;
    // Fills the final* settings from libpq.
    void resolve();

    static bool parse(const QString &connectionString, HistoryServerParameters *parameters,
                      QString *error);
};
