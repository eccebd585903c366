#include "historyserverconnection.h"

#include "base/logging.h"
#include "history/server/historyserver.h"
#include "history/server/historyserverdiagnosis.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

using Kind = HistoryServerFailure::Kind;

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
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(HistoryServer::kDriver), m_name);
    db.setHostName(p.host);
    db.setPort(p.port);
    db.setDatabaseName(p.databaseName);
    db.setUserName(p.userName);
    db.setPassword(p.password);
    db.setConnectOptions(p.connectOptions());
    m_open = db.open();
    if (m_open)
        return;
    const QString text = server.masked(db.lastError().databaseText().trimmed());
    qCInfo(lcHistory).noquote() << "history server" << server.description() << "refused:" << text;
    HistoryServerFailure::report(
        failure,
        HistoryServerFailure::of(HistoryServerDiagnosis::diagnose(p, p.connectTimeoutS()), text));
}

HistoryServerConnection::~HistoryServerConnection()
{
    {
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
