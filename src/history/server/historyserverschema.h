#pragma once

#include "history/server/historyserverfailure.h"

#include <QString>
#include <QStringList>

class HistoryServerConnection;

// The layout of the organisation's record on the server: its version, kept in a table of its own,
// and the steps that bring a server up to it. The columns themselves are HistoryColumns'.
class HistoryServerSchema
{
public:
    static constexpr const char *kVersionTable = "updates_schema_version";
    // The only encoding the record's database may have, as server_encoding names it.
    static constexpr const char *kEncoding = "UTF8";
    // Raised with each step: 1 the table, 2 'stopped' among the states, 3 the read after the
    // restart, 4 the stations' chains (prev_hash, row_hash), 5 the views, 6 the release the
    // packages came from, 7 the stations the owner registers, the trigger that holds each
    // station to its login and its chain, and each row's signature, 8 the work order, 9 the
    // organisation's release policy, 10 the read after the restart appended to a row sealed at
    // its end. A step once released never changes: servers already made ran it.
    static constexpr int kVersion = 10;
    // The stations the owner registered (HistoryServerStations reads and writes it).
    static constexpr const char *kStationsTable = "stations";
    // The first version that holds the release policy.
    static constexpr int kReleasePolicyVersion = 9;

    // Views for the organisation's own tools (psql, a reporting tool), owned by whoever ran
    // init-server and readable by the bench role.
    static constexpr const char *kPerDayView = "updates_per_day";
    static constexpr const char *kPerStationView = "updates_per_station";
    static constexpr const char *kLatestPerSerialView = "updates_latest_per_serial";
    // The release policy: the published files, the approvals per group, the rollout.
    static constexpr const char *kReleasesTable = "releases";
    static constexpr const char *kApprovalsTable = "release_approvals";
    static constexpr const char *kRolloutView = "release_rollout";

    // The statements that take the server from the version before `version` to it, as released
    // (frozen text); empty past the last.
    static QStringList step(int version);
    // What an owner grants a bench role so that it can append and read, but never change or
    // delete: docs/history-server.md shows them.
    static QStringList benchGrants(const QString &role);

    // Creates the schema or brings it to kVersion in one transaction; does nothing when it is
    // there. Safe when several run at once. *before is the version the server had (0 for none).
    static bool init(HistoryServerConnection &connection, HistoryServerFailure *failure,
                     int *before);
    // Refuses (Kind::Misconfigured) a database whose encoding is not UTF-8: there a row may hold
    // bytes that no reader can decode.
    static bool checkEncoding(HistoryServerConnection &connection, HistoryServerFailure *failure);
    // The server's version: 0 when it has none yet.
    static bool version(HistoryServerConnection &connection, int *version,
                        HistoryServerFailure *failure);
};
