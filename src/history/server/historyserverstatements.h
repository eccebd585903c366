#pragma once

#include "history/historyentry.h"

#include <QString>
#include <QVariantList>

class QSqlQuery;
class QSqlRecord;

// The statements that write rows to the server and read them back, made from HistoryColumns:
// the columns a station writes, in the table's order.
class HistoryServerStatements
{
public:
    // One row; a uid the server has already is left as it is.
    static QString insert();
    // The values of insert(), in its order.
    static QVariantList values(const HistoryEntry &row);

    // Newest first (oldest first: in the order the server took them); an empty station or serial
    // reads every one, limit 0 every row. *values gets what the statement binds, in order. The
    // columns a server at schema `version` does not have yet read as NULL. A uid (a UUID) reads
    // that row alone.
    static QString select(const QString &station, const QString &serial, int limit,
                          QVariantList *values, bool oldestFirst, int version,
                          const QString &uid = QString());
};
