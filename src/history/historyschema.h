#pragma once

#include "history/historyconnection.h"

#include <QStringList>

// The layout of the history file: which version it is at, whether it is ours at all, and the
// steps that bring an older file of ours up to date. The columns themselves are HistoryColumns'.
class HistorySchema
{
public:
    // Kept in the file's user_version. A new column is a row of HistoryColumns with the next
    // version, this one raised to it, and the version's step appended to the frozen steps (its
    // literal SQL). A version that changes a column's declaration rebuilds the table (SQLite
    // cannot alter a CHECK).
    //   1  the first layout
    //   2  'stopped' among the states (rebuild); the last acknowledged frame of each package
    //   3  provenance (the row's UUID, package digests, who ran it where) and whether it was
    //      pushed; every older row gets a random UUID so that it can be pushed to a server too
    //   4  the read after the restart ('current', 'older-package' among the states: rebuild)
    //   5  the station's chain (prev_hash, row_hash); every older row is before the chain
    //   6  the release the packages came from (release_sha256, release_key)
    //   7  each sealed row's signature by the station's key
    //   8  the work order (work_order)
    //   9  the read after the restart appended to a row sealed at its end (readback_hash,
    //      readback_signature)
    static constexpr int kVersion = 9;

    enum class Ownership {
        Ours,    // *version is its schema version; 0 for an empty file nobody has set up yet
        Newer,   // written by a newer updater; *failure says so, for the user
        Foreign, // no history of ours (another program's database)
        Unknown, // a statement failed; *failure says why
    };

    // The one place that decides whether a file is ours, for writing and for reading alike. Only
    // reads the file.
    static Ownership ownership(HistoryConnection &connection, int *version,
                               HistoryConnection::Failure *failure);

    // Brings a file of ours from `version` up to kVersion inside one transaction; does nothing
    // when it is there already.
    static bool migrate(HistoryConnection &connection, int version,
                        HistoryConnection::Failure *failure);

    // The statements that take a file from the version before `version` to `version`, as
    // released (frozen text); empty for a version this updater has no step for.
    static QStringList step(int version);
    // How many steps there are: kVersion, unless a version was raised without its step.
    static int frozenVersions();
};
