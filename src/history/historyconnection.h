#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QVariant>

class QSqlError;

// A connection to the history file on the calling thread, closed and removed when it goes out of
// scope: a Qt connection may only be used on the thread that made it.
class HistoryConnection
{
public:
    static constexpr const char *kDriver = "QSQLITE";
    // How long a statement waits for another process's lock before it gives up.
    static constexpr int kBusyTimeoutMs = 2000;

    // ReadOnly takes SQLite's locks and may leave a -shm beside the file; Snapshot reads the file
    // as it is (immutable), for a history whose writers are all gone or whose folder is not ours.
    enum class Mode { ReadOnly, Snapshot, ReadWrite };

    // What went wrong with a statement, and whether it says the file is no SQLite database (any
    // more) or no history of ours.
    struct Failure
    {
        QString text;
        bool damaged = false;
        bool foreign = false;
        bool busy = false; // another connection holds the lock: worth trying again later
        bool unusable() const { return damaged || foreign; }
    };

    static Failure failureOf(const QSqlError &error);
    static bool driverAvailable();

    HistoryConnection(const QString &path, Mode mode);
    ~HistoryConnection();
    HistoryConnection(const HistoryConnection &) = delete;
    HistoryConnection &operator=(const HistoryConnection &) = delete;

    // Open, with the busy time-out set.
    bool isOpen() const { return m_open; }
    Failure openFailure() const { return m_failure; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs one statement without parameters (pragmas and schema only: nothing from outside).
    bool exec(const QString &sql, Failure *failure, QVariant *firstValue = nullptr);

private:
    QString m_name;
    bool m_open = false;
    Failure m_failure;
};
