#pragma once

#include "history/releasepolicy.h"
#include "history/server/historyserverfailure.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDateTime>
#include <QString>

class HistoryServer;

// The release policy's statements on the organisation's server: the owner publishes and decides,
// every station reads. Each call opens a connection of its own (HistoryServer's rules); which
// role may do what is the server's grants' word, never this class's.
class HistoryServerReleases
{
    Q_DECLARE_TR_FUNCTIONS(HistoryServerReleases)

public:
    // Keeps the file once, by its digest, with what it says of itself (`release`: read unchecked
    // on the owner's side; the stations check the signature with their own keys); *already when
    // it was there.
    static bool publish(HistoryServer &server, const ReleasePolicy::Entry &release,
                        const QByteArray &file, bool *already, HistoryServerFailure *failure);
    // Approves the release for the group from `from` (invalid: now); an approval withdrawn
    // before stands again.
    static bool approve(HistoryServer &server, const QString &sha256, const QString &group,
                        const QDateTime &from, HistoryServerFailure *failure);
    // Withdraws it for the group, or (empty) for every group; *count is how many approvals now
    // say withdrawn.
    static bool withdraw(HistoryServer &server, const QString &sha256, const QString &group,
                         int *count, HistoryServerFailure *failure);
    static bool setHaltRule(HistoryServer &server, const QString &sha256, double abovePercent,
                            int afterAttempts, HistoryServerFailure *failure);
    // Counts its attempts afresh from now: a halt ends until the rule is reached again.
    static bool resume(HistoryServer &server, const QString &sha256, HistoryServerFailure *failure);

    // The whole policy, and the group the server binds to this login (`station` first among the
    // stations registered to it). A server without the policy's tables holds none.
    static bool read(HistoryServer &server, const QString &station, ReleasePolicy *policy,
                     HistoryServerFailure *failure);
    // The published file's bytes.
    static bool fetch(HistoryServer &server, const QString &sha256, QByteArray *file,
                      HistoryServerFailure *failure);

private:
    // The one place the station's group is looked up: the stations the owner registered, bound
    // to the login role that asks.
    static QString groupStatement();
};
