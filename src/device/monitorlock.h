#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

#ifdef Q_OS_WIN
#include <QLockFile>
#endif

// One owner per monitor across processes: an exclusive flock() on a file named after the monitor's
// path in the system's lock folder, so that every updater process of every user on the machine
// sees it, and the kernel drops it when the holder dies, however it dies.
//
// hidraw lets any number of processes open one monitor; without this a second updater would
// interleave its requests with a running transfer.
class MonitorLock
{
public:
    // Who holds a monitor, as far as it can be told.
    struct Holder
    {
        qint64 pid = 0;  // 0 when unknown
        QString command; // its command line, when readable
        QString describe() const;
    };

    // Names the folder the lock files live in instead of the system's (sandboxes, parallel tests).
    static constexpr const char *kDirectoryVariable = "VANTOR_LOCK_DIR";

    MonitorLock() = default;
    ~MonitorLock();
    MonitorLock(const MonitorLock &) = delete;
    MonitorLock &operator=(const MonitorLock &) = delete;

    // Takes the monitor at `path` without waiting. False when another process holds it (holder()
    // says who) or the lock file cannot be used (error() says why): either way, leave the monitor
    // alone.
    bool acquire(const QByteArray &path);
    void release();
    bool isHeld() const { return m_fd >= 0; }

    Holder holder() const { return m_holder; }
    bool heldElsewhere() const { return m_heldElsewhere; }
    QString error() const { return m_error; }

    // "/run/lock" when usable, else the user's runtime folder; on Windows the user's temporary
    // folder. VANTOR_LOCK_DIR wins over all of them.
    static QString directory();
    static QString filePathFor(const QByteArray &path);

private:
    int m_fd = -1; // the locked file's descriptor; 0 on Windows while held
#ifdef Q_OS_WIN
    std::unique_ptr<QLockFile> m_file;
#endif
    bool m_heldElsewhere = false;
    Holder m_holder;
    QString m_error;
};
