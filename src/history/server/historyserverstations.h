#pragma once

#include "history/server/historyserverfailure.h"

#include <QList>
#include <QString>

class HistoryServerConnection;

// The stations the owner registers on the server (schema step 7): each station's name bound to
// the login role that may write its rows, the certificate it logs in with and its group. The
// server's trigger holds every row to them once the first is registered; a retired station
// writes no more rows and keeps those it wrote.
class HistoryServerStations
{
public:
    struct Station
    {
        QString name;
        QString loginRole;
        QString certificate; // PEM
        QString group;       // empty: none
        QString added;       // UTC, "2026-01-31T09:15:02.250Z"
        QString retired;     // empty: still at work
        bool isRetired() const { return !retired.isEmpty(); }
    };

    enum class Outcome {
        Done,
        NameTaken,     // add: a station of that name is registered (retired ones too)
        NoSuchRole,    // add: the server has no such login role
        NoSuchStation, // retire: no station of that name at work
    };

    // The certificate's PEM text from a file, checked to be one X.509 certificate; false and
    // *why when it is not.
    static bool readCertificate(const QString &path, QString *pem, QString *why);

    // Each needs a server of schema step 7 (Kind::Misconfigured otherwise) and the owner's rights
    // to change the table (Kind::Refused otherwise).
    static bool add(HistoryServerConnection &connection, const Station &station, Outcome *outcome,
                    HistoryServerFailure *failure);
    static bool retire(HistoryServerConnection &connection, const QString &name, Outcome *outcome,
                       HistoryServerFailure *failure);
    // Every station ever registered, by name.
    static bool list(HistoryServerConnection &connection, QList<Station> *stations,
                     HistoryServerFailure *failure);
};
