#pragma once

#include "history/server/historyserverfailure.h"
#include "history/server/historyservertransport.h"

#include <QSqlDatabase>
#include <QString>
#include <QVariantList>

class HistoryServer;
class QSqlError;
class QSqlQuery;

// One QPSQL connection of its own name on the calling thread, opened when it is made and closed and
// removed when it goes out of scope: a Qt connection may only be used on the thread that made it.
class HistoryServerConnection
{
public:
    // A failure to connect goes to *failure, told apart by HistoryServerDiagnosis.
    HistoryServerConnection(const HistoryServer &server, HistoryServerFailure *failure);
    ~HistoryServerConnection();
    HistoryServerConnection(const HistoryServerConnection &) = delete;
    HistoryServerConnection &operator=(const HistoryServerConnection &) = delete;

    bool isOpen() const { return m_open; }
    // How the open connection reaches the server, as libpq says.
    const HistoryServerTransport &transport() const { return m_transport; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // What a statement's error means, its text masked.
    HistoryServerFailure failureOf(const QSqlError &error) const;
    // What a failed read of the rows means: a row whose text is not UTF-8 (a database of
    // another encoding takes any byte) is named, Kind::BadRow. The failed query must be
    // finished first; `version` is the server's schema version.
    HistoryServerFailure readFailureOf(const QSqlError &error, int version) const;
    // Runs the statement with the values bound in order.
    static bool run(QSqlQuery &query, const QString &sql, const QVariantList &values);

private:
    // SQLSTATE class of a value that cannot be handed over as it is.
    static constexpr const char *kDataExceptionClass = "22";
    // How many unreadable rows a failure names.
    static constexpr int kNamedBadRows = 5;

    void close();
    void refuse(HistoryServerFailure *failure, HistoryServerFailure::Kind kind,
                const QString &why) const;

    const HistoryServer &m_server;
    QString m_name;
    bool m_open = false;
    HistoryServerTransport m_transport;
};
