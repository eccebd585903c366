#pragma once

#include "history/historyconnection.h"

#include <QString>

// Keeps the history file fit to write: checks it before the first write, readies the journal, and
// moves a file that is no history of ours (damaged, or another program's) out of the way without
// ever deleting it.
class HistoryFileHealth
{
public:
    // Makes the folder (0700) and the file (0600) where they are missing, before SQLite opens it:
    // a row holds serials, the host name and process ids, and SQLite gives its -wal and -shm the
    // file's mode. A symbolic link in the file's place is refused, never followed. False with
    // *error set when the file is not to be opened.
    static bool makePrivate(const QString &path, QString *error);

    // Whether the file is there to be read: false with *error empty when it does not exist, with
    // *error set when it cannot be looked at or read (permissions), or is a symbolic link.
    static bool readable(const QString &path, QString *error);

    // Readies an open connection for writing. `thorough` also checks the file's integrity, which is
    // worth doing once per process, not on every write. *version is the file's schema version.
    // False with *failure set when the file is not to be written; failure->unusable() when it is
    // damaged or foreign.
    static bool prepare(HistoryConnection &connection, bool thorough, int *version,
                        HistoryConnection::Failure *failure);

    // Whether a fresh look still finds the file unusable: another process may have moved it aside
    // and started a new one since this one looked, and that one must not be moved.
    static bool stillUnusable(const QString &path);

    // Renames the file, with its journal, to <name>-<kind>-<UTC time stamp>.<suffix>; *keptAs stays
    // empty when another process moved it first. False with *error set when it cannot be moved.
    static bool moveAside(const QString &path, const QString &kind, QString *keptAs,
                          QString *error);
};
