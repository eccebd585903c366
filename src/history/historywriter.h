#pragma once

#include "history/historyentry.h"
#include "history/historythread.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QObject>
#include <QSet>

#include <condition_variable>
#include <mutex>

class UpdateHistory;

// Writes the rows of one history file on a thread of its own, so that no face and no transfer ever
// waits for the file (another program may hold it locked for seconds).
//
// A row is known by a key of this process until its insert gives it an id. Only its latest state
// waits to be written: a newer one replaces one not yet written. A file that is locked is tried
// again with a growing pause, for as long as the process runs; any other failure gives the row up
// at once. Before the process ends, flush() waits a bounded time for what is still pending; a
// writer destroyed with rows pending does the same.
class HistoryWriter : public QObject
{
    Q_OBJECT

public:
    static constexpr int kFirstRetryMs = 100;
    static constexpr int kLongestRetryMs = 2000;

    // history must outlive the writer.
    explicit HistoryWriter(UpdateHistory *history, QObject *parent = nullptr);
    // Flushes what is still pending, at most UpdateHistory::kExitWaitMs, and ends the thread.
    ~HistoryWriter() override;

    // Thread-safe. A key for a new row.
    int newRow();
    // Thread-safe. The row's latest state; `last` says no state follows. Ignored for a row that
    // was given up.
    void submit(int key, const HistoryEntry &entry, bool last);
    // Thread-safe. Whether some state still waits to be written.
    bool hasPending() const;
    // Waits until nothing is pending (true), or a row has found the file locked, or `timeoutMs`
    // have passed (false); gives nothing up.
    bool settle(int timeoutMs);
    // Waits until every state is written or given up, at most `timeoutMs`; gives up what is
    // still pending then. False with *reason set when a row is not (completely) written.
    bool flush(int timeoutMs, QString *reason = nullptr);

signals:
    // Emitted on the thread the writer lives on (the one that made it), whichever thread wrote.
    // The row's state was written; `last` once per row.
    void written(int key, qint64 rowId, bool last);
    // The row is not (completely) written and nothing more is tried for it.
    void givenUp(int key, const QString &reason);
    // While writing this row, a damaged or foreign file was kept under this name.
    void movedAside(int key, const QString &keptAs);

    // The same, from the thread that wrote, queued to the writer itself and told again from
    // there. Receivers (a recorder per update) come and go while rows are written: with each
    // recorder queued to directly, LeakSanitizer saw the slot object of such a connection leak
    // when its recorder went while the writer's thread was posting to it (an update --loop over
    // sixteen places). The only queued receiver is now the writer, which outlives its thread.
    void writtenOnThread(int key, qint64 rowId, bool last, QPrivateSignal);
    void givenUpOnThread(int key, const QString &reason, QPrivateSignal);
    void movedAsideOnThread(int key, const QString &keptAs, QPrivateSignal);

private:
    bool waitSettled(std::unique_lock<std::mutex> &lock, const QDeadlineTimer &deadline);
    struct Pending
    {
        HistoryEntry entry;
        bool last = false;
        quint64 version = 0; // which submit() this state came from
        int retryMs = 0;     // the pause before the next try; 0 before the first failure
        QDeadlineTimer due;  // not before
    };

    // Writer thread: writes every state that is due, then sleeps until the next one is.
    void process();
    void scheduleLocked();

    UpdateHistory *m_history;
    mutable std::mutex m_mutex;
    std::condition_variable m_settled;
    QMap<int, Pending> m_pending;
    QMap<int, qint64> m_ids; // rows inserted and not finished yet
    QSet<int> m_givenUp;
    QString m_lastFailure;
    int m_nextKey = 0;
    quint64 m_nextVersion = 0;
    bool m_writing = false;   // a state is being written right now
    bool m_scheduled = false; // a timer will call process()
    bool m_stopping = false;
    HistoryThread m_thread; // last: ended before the rest goes
};
