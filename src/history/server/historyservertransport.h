#pragma once

#include <QCoreApplication>
#include <QString>

struct pg_conn;

// How a live libpq connection reaches its server, asked of libpq before any statement: the host it
// took (a socket folder or a name), the address it dialled (none over a socket), whether TLS is in
// use and under which sslmode.
struct HistoryServerTransport
{
    Q_DECLARE_TR_FUNCTIONS(HistoryServerTransport)

public:
    QString host;
    QString address;
    QString sslMode;
    bool tcp = false;
    bool tls = false;

    static HistoryServerTransport of(const pg_conn *conn);
    // TLS with verify-full, or no network at all.
    bool checked() const;
    // For the user: "a Unix socket in /run/postgresql", "TCP to db.example (192.0.2.7), TLS".
    QString text() const;
};
