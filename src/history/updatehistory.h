#pragma once

#include "history/historyconnection.h"
#include "history/historyentry.h"
#include "history/historyschema.h"
#include "history/historysignature.h"

#include <QCoreApplication>
#include <QList>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class HistoryWriter;

// The update history: one SQLite file, written through QtSql, with a row per monitor per update.
//
// Every call opens a connection of its own on the calling thread and closes it before it returns,
// so any thread may call (a Qt connection stays on the thread that made it), and several processes
// may write the same file at once (WAL journal, synchronous=FULL, a busy time-out). A file that is
// no history of ours (damaged, or another program's database) is moved aside with a time stamp and
// never deleted; a file written by a newer updater is left alone and not written.
class UpdateHistory
{
    Q_DECLARE_TR_FUNCTIONS(UpdateHistory)

public:
    static constexpr int kSchemaVersion = HistorySchema::kVersion;
    static constexpr int kBusyTimeoutMs = HistoryConnection::kBusyTimeoutMs;
    static constexpr const char *kFileName = "history.sqlite";
    // How long a face waits, before the program ends, for rows that are still being written.
    static constexpr int kExitWaitMs = 30000;
    // How long it waits before it says why: long enough for one busy time-out to show a lock.
    static constexpr int kQuietWaitMs = HistoryConnection::kBusyTimeoutMs + 500;

    struct WriteResult
    {
        QString error;      // why nothing was written; empty when the row was written
        QString movedAside; // where a damaged or foreign file was kept, when one was moved
        bool busy = false;  // another program held the file locked: worth trying again later
    };

    // history.sqlite under QStandardPaths::AppDataLocation.
    UpdateHistory();
    explicit UpdateHistory(const QString &filePath);
    ~UpdateHistory();
    UpdateHistory(const UpdateHistory &) = delete;
    UpdateHistory &operator=(const UpdateHistory &) = delete;

    static QString defaultFilePath();
    QString filePath() const { return m_filePath; }

    // Writes the entry: inserted when entry.id is 0 or its row is gone (the file was moved aside
    // meanwhile), otherwise its row is updated. A running row belongs to this process. Returns the
    // row's id, 0 when nothing was written.
    qint64 save(const HistoryEntry &entry, WriteResult *result = nullptr);

    // The writer that keeps this file's rows off the callers' threads, made on first use; it
    // lives as long as this object.
    HistoryWriter *writer();
    // Whether a row's state still waits to be written, and the wait for it before the process
    // ends: HistoryWriter::flush().
    bool hasPendingWrites() const;
    bool settle(int timeoutMs);
    bool flush(int timeoutMs, QString *reason = nullptr);

    // Newest first; an empty serial reads every monitor, limit 0 every row. A running row whose
    // process is gone reads as Interrupted. A missing file reads as empty; false (and the reason in
    // *error) when the file cannot be read. Never changes the file.
    bool read(QList<HistoryEntry> *entries, const QString &serial = QString(), int limit = 0,
              QString *error = nullptr) const;

    struct Filter
    {
        QString serial; // empty: every monitor
        int limit = 0;  // 0: every row
        // Only rows not pushed yet, oldest first, from the row after `after` on (by id).
        bool pendingOnly = false;
        qint64 after = 0;
        // Every row in the order it was written (by id) instead of newest first.
        bool inWrittenOrder = false;
        // Only what a listing of the rows shows: the owner and the chain are read for a running
        // row alone (its owner tells whether it still runs) and left empty in any other.
        bool forListing = false;
        QString uid; // empty: every row; else the one row of that uid
    };
    // As read(), one row at a time through a forward-only query: memory stays the same however
    // many rows there are. The callback returns false to stop early. A row handed to the callback
    // was read; a failure after some rows returns false with *error set.
    bool readEach(const Filter &filter, const std::function<bool(const HistoryEntry &)> &onRow,
                  QString *error = nullptr) const;

    // Brings the file to this updater's schema (so that older rows get their uid), as a write
    // would. True when there is nothing to do (no file yet) too.
    bool upgrade(QString *error = nullptr);
    // Settles the rows whose process can no longer seal them (HistoryChain::settledLater():
    // interrupted, or an older updater's row that ended unsealed to wait for the read after the
    // restart, once the wait ran out): each gets its prev_hash, row_hash (HistoryChain) and this
    // run's signature, in one transaction, in the order of the rows' ids. Any other row is sealed
    // only by the write that ends it, once: a later write leaves it as it is, but for the read
    // after the restart the row waited for, which is appended (HistoryChain::readBackHash, signed
    // like the row). True when there is nothing to do.
    bool seal(QString *error = nullptr);
    // The station's key that signs each row as it is sealed (HistorySignature); none: rows are
    // sealed unsigned. Set before the first write.
    void setSignature(const HistorySignature &signature) { m_signature = signature; }
    const HistorySignature &signature() const { return m_signature; }
    // Marks the rows with these uids as pushed to the history server, in one transaction.
    bool markPushed(const QStringList &uids, QString *error = nullptr);

private:
    using Failure = HistoryConnection::Failure;
    bool readWith(HistoryConnection::Mode mode, const Filter &filter,
                  const std::function<bool(const HistoryEntry &)> &onRow, bool *started,
                  QString *error) const;
    // sealRows() in a transaction of its own.
    bool sealWith(HistoryConnection &connection, Failure *failure) const;
    // Writes the row's final state and seals it (with every other row waiting) in one
    // transaction; 0 when neither was done.
    qint64 writeSealed(HistoryConnection &connection, const HistoryEntry &entry,
                       Failure *failure) const;
    // Gives the row `written` (0: none) and every row settledLater() tells its hashes and
    // signature, inside the caller's transaction.
    bool sealRows(HistoryConnection &connection, qint64 written, Failure *failure) const;
    // Opens the file for writing at the current schema; false with *error set.
    bool openForWriting(HistoryConnection &connection, QString *error);

    QString m_filePath;
    HistorySignature m_signature;
    std::once_flag m_writerMade;
    std::unique_ptr<HistoryWriter> m_writer;
    // Whether this object has checked the file thoroughly (integrity, table layout) once.
    std::atomic<bool> m_checked{false};
};
