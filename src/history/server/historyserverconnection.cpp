/*
 * Opens one named Qt connection to the history server, judges it before a statement can run and
 * turns errors into HistoryServerFailure values. The constructor tries the login through libpq
 * alone, opens the Qt connection, inspects its transport and last hands its socket to the server's
 * shared HistoryServerCancel. A step that fails reports why and leaves m_open false, so callers
 * have to check isOpen(). After a failed statement failureOf() classifies the error, and
 * readFailureOf() goes on to search the table for the rows behind it.
 */
#include "historyserverconnection.h"

#include "base/logging.h"
#include "history/historycolumns.h"
#include "history/server/historyserver.h"
#include "history/server/historyserverdiagnosis.h"

#include <QCoreApplication>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>

#include <libpq-fe.h>

#include <atomic>

namespace {

using Kind = HistoryServerFailure::Kind;

// Qt keeps its connections in one process-wide registry keyed by name, so objects alive on several
// threads need distinct names. The atomic increment gives each its own, the first ending in 1.
std::atomic<int> s_count{0};

} // namespace

HistoryServerConnection::HistoryServerConnection(const HistoryServer &server,
                                                 HistoryServerFailure *failure)
    : m_server(server), m_name(QStringLiteral("vantor-server-%1").arg(++s_count))
{
    if (!server.isValid()) {
        HistoryServerFailure::report(failure, server.parseFailure());
        return;
    }
    if (!HistoryServer::driverAvailable()) {
        HistoryServerFailure::report(
            failure, HistoryServerFailure::of(
                         Kind::Other,
                         QCoreApplication::translate(
                             "HistoryServer", "Qt's PostgreSQL driver (QPSQL) is not installed.")));
        return;
    }
    const HistoryServerParameters &p = server.parameters();
    // One attempt: libpq's own tells a refusal from silence; Qt's driver connects only to a
    // server that has just taken this station.
    QString why;
    // The diagnosis looks at this flag between its polls, so a cancel can end the attempt before
    // any socket has been attached.
    const HistoryServerCancel &cancel = server.cancellation();
    const Kind kind = HistoryServerDiagnosis::diagnose(p, p.connectTimeoutS(), &why, &cancel,
                                                       server.allowsInsecure());
    if (kind != Kind::None) {
        refuse(failure, kind, why);
        return;
    }
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(HistoryServer::kDriver), m_name);
    db.setHostName(p.host);
    db.setPort(p.port);
    db.setDatabaseName(p.databaseName);
    db.setUserName(p.userName);
    db.setPassword(p.password);
    db.setConnectOptions(p.connectOptions());
    m_open = db.open();
    if (!m_open) {
        refuse(failure, Kind::Unreachable, db.lastError().databaseText());
        return;
    }
    const QVariant handle = db.driver()->handle();
    // Qt 5 names the handle's type by libpq's typedef, Qt 6 by the struct behind it.
    const QByteArray type = handle.isValid() ? QByteArray(handle.typeName()) : QByteArray();
    // constData() points at the stored pointer, not at the connection itself, hence the pointer to
    // a pointer and the one dereference. The cast checks nothing, so the type name has to match
    // first; an invalid handle has an empty name and gives nullptr.
    PGconn *const conn = type == "PGconn*" || type == "pg_conn*"
                             ? *static_cast<PGconn *const *>(handle.constData())
                             : nullptr;
    if (!conn) {
        close();
        refuse(failure, Kind::Other,
               QCoreApplication::translate("HistoryServer",
                                           "Qt's PostgreSQL driver gives no libpq connection to "
                                           "check."));
        return;
    }
    // Judged on the connection libpq really made, before any statement goes out.
    m_transport = HistoryServerTransport::of(conn);
    // The diagnosis judged a connection of its own, finished by now. This is a second one, so its
    // transport has to be judged again.
    if (!m_transport.checked() && !server.allowsInsecure()) {
        close();
        refuse(failure, Kind::Insecure,
               HistoryServer::insecureText(HistoryServer::tr("over %1").arg(m_transport.text())));
        return;
    }
    // The waiting side may end a statement the server never answers by shutting this socket.
    m_server.cancellation().attach(PQsocket(conn));
}

void HistoryServerConnection::close()
{
    // Passing false looks the connection up without opening it; with Qt's default a closed one
    // would be opened again.
    QSqlDatabase db = QSqlDatabase::database(m_name, false);
    if (db.isOpen())
        db.close();
    m_open = false;
}

void HistoryServerConnection::refuse(HistoryServerFailure *failure, Kind kind,
                                     const QString &why) const
{
    const QString text = m_server.masked(why.trimmed());
    qCInfo(lcHistory).noquote() << "history server" << m_server.description() << "refused:" << text;
    HistoryServerFailure::report(failure, HistoryServerFailure::of(kind, text));
}

HistoryServerConnection::~HistoryServerConnection()
{
    // Detach before closing: once closed, the descriptor's number may go to another file or
    // socket, and a late cancel() would shut that one. A constructor that returned early attached
    // nothing and left m_open false.
    if (m_open)
        m_server.cancellation().detach();
    {
        // The inner block destroys this handle before removeDatabase(), which expects no
        // QSqlDatabase for the name to be in use any more.
        QSqlDatabase db = QSqlDatabase::database(m_name, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(m_name);
}

HistoryServerFailure HistoryServerConnection::failureOf(const QSqlError &error) const
{
    const QString state = error.nativeErrorCode();
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text();
    // No SQLSTATE: the connection itself broke under the statement.
    const Kind kind =
        state.isEmpty() ? Kind::Unreachable : HistoryServerFailure::kindOfState(state);
    return HistoryServerFailure::of(kind, m_server.masked(text), state);
}

bool HistoryServerConnection::run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // The server prepares no schema statement; nothing to bind means nothing to prepare.
    if (values.isEmpty())
        return query.exec(sql);
    if (!query.prepare(sql))
        return false;
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

HistoryServerFailure HistoryServerConnection::readFailureOf(const QSqlError &error,
                                                            int version) const
{
    const HistoryServerFailure failed = failureOf(error);
    // Class 22: a value the server could not hand over as text, one row's content.
    if (!failed.sqlState.startsWith(QLatin1String(kDataExceptionClass)))
        return failed;
    // Each text column's own bytes (bytea, which the server sends unconverted), decoded here.
    QStringList columns;
    // The uid comes first, which is why the text column at index i is read back below as value i +
    // 1.
    QStringList expressions{
        QStringLiteral("CAST(%1 AS text)").arg(HistoryColumns::name(HistoryColumns::Id::Uid))};
    for (const HistoryColumns::Column &column : HistoryColumns::serverReadColumns()) {
        // A column added after the server's schema version does not exist there, and naming it
        // would fail the whole SELECT: one with since 3 is left out on a version 2 server.
        if (column.server.since <= version &&
            column.server.declaration.startsWith(QLatin1String("text"))) {
            columns << column.name;
            expressions << QStringLiteral("convert_to(%1, current_setting('server_encoding'))")
                               .arg(column.name);
        }
    }
    QSqlQuery query(db());
    query.setForwardOnly(true);
    if (!query.exec(
            QStringLiteral("SELECT %1 FROM %2")
                .arg(expressions.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable))))
        return failed;
    QStringList named;
    while (query.next() && named.size() < kNamedBadRows) {
        for (int i = 0; i < columns.size(); ++i) {
            const QByteArray bytes = query.value(i + 1).toByteArray();
            // Decoding replaces invalid bytes with U+FFFD, so encoding again gives other bytes: a
            // lone FF comes back as EF BF BD. A NULL gives an empty array, which matches itself.
            if (QString::fromUtf8(bytes).toUtf8() != bytes) {
                named << QCoreApplication::translate("HistoryServer", "row %1 (%2)")
                             .arg(query.value(0).toString(), columns.at(i));
                // One bad column names the row; going on could list it twice and use up
                // kNamedBadRows.
                break;
            }
        }
    }
    if (named.isEmpty())
        return failed;
    return HistoryServerFailure::of(
        Kind::BadRow,
        QCoreApplication::translate(
            "HistoryServer", "%1 on the history server is not UTF-8 text, so it cannot be read; "
                             "the rest of the record is as it was (%2)")
            .arg(named.join(QLatin1String(", ")), failed.text),
        failed.sqlState);
}
