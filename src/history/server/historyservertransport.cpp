/*
 * Copies what libpq reports of a live connection into a plain value in of(), so that checked() and
 * text() work from that copy and never touch the connection.
 */
#include "historyservertransport.h"

#include "history/server/historyserverparameters.h"

#include <libpq-fe.h>

HistoryServerTransport HistoryServerTransport::of(const pg_conn *conn)
{
    HistoryServerTransport transport;
    PGconn *const live = const_cast<PGconn *>(conn);
    transport.host = QString::fromLocal8Bit(PQhost(live));
    transport.address = QString::fromLocal8Bit(PQhostaddr(live));
    transport.tcp = HistoryServerParameters::isTcp(transport.host, transport.address);
    transport.tls = PQsslInUse(live) == 1;
    // PQconninfo() returns null when memory runs out; sslMode then stays empty and checked() is
    // false for TCP, even with TLS in use.
    if (PQconninfoOption *const settings = PQconninfo(live)) {
        for (const PQconninfoOption *option = settings; option->keyword; ++option) {
            if (qstrcmp(option->keyword, "sslmode") == 0 && option->val)
                transport.sslMode = QString::fromLocal8Bit(option->val);
        }
        PQconninfoFree(settings);
    }
    return transport;
}

bool HistoryServerTransport::checked() const
{
    // TLS alone is not enough over TCP: with sslmode=require this is false.
    return !tcp || (tls && sslMode == QLatin1String(HistoryServerParameters::kCheckedSslMode));
}

QString HistoryServerTransport::text() const
{
    if (!tcp)
        return tr("a Unix socket in %1").arg(host);
    const QString where =
        address.isEmpty() || address == host ? host : QStringLiteral("%1 (%2)").arg(host, address);
    return tls ? tr("TCP to %1, TLS with sslmode=%2").arg(where, sslMode)
               : tr("TCP to %1, without TLS").arg(where);
}
