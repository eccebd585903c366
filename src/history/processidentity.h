#pragma once

#include <QString>

// Who owns a `running` row of the update history: enough for another process, later, to tell
// whether the owner still lives. A pid alone is not enough because pids are reused, so the kernel's
// start time of the process and the boot it ran in come with it.
class ProcessIdentity
{
public:
    enum class Liveness { Alive, Gone, Unknown };

    QString host;
    qint64 pid = 0;
    // Clock ticks after boot (field 22 of /proc/<pid>/stat); on Windows the creation time (100 ns
    // steps since 1601). Empty if unknown.
    QString startTime;
    QString bootId; // /proc/sys/kernel/random/boot_id; empty if unknown

    // The operating-system user this process runs as: the effective user's name on Unix,
    // USERNAME on Windows; empty when neither can be told. Read once.
    static QString osUser();

    // This process, read once.
    static ProcessIdentity current();

    // Unknown for a process of another host, or where the platform cannot tell a reused pid apart.
    Liveness liveness() const;
};
