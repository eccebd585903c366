/*
 * Keeps the latest unsaved state of each row in m_pending and saves it from tasks on m_thread.
 * submit() stores a state and posts process(), which saves whatever is due with m_mutex released
 * and reports the outcome by signal. A locked file puts the row on a pause, after which a task
 * posted by scheduleLocked() tries again; another failure drops the row. m_mutex guards the maps,
 * flags and counters, and settle() and flush() sleep on m_settled until a pass of process() ends.
 */
#include "historywriter.h"

#include "base/logging.h"
#include "history/updatehistory.h"

#include <chrono>

HistoryWriter::HistoryWriter(UpdateHistory *history, QObject *parent)
    : QObject(parent), m_history(history), m_thread(QStringLiteral("history writer"))
{
    // Queued even when flush() emits from the writer's own thread, so the public signal arrives
    // only once that thread's event loop runs.
    connect(this, &HistoryWriter::writtenOnThread, this, &HistoryWriter::written,
            Qt::QueuedConnection);
    connect(this, &HistoryWriter::givenUpOnThread, this, &HistoryWriter::givenUp,
            Qt::QueuedConnection);
    connect(this, &HistoryWriter::movedAsideOnThread, this, &HistoryWriter::movedAside,
            Qt::QueuedConnection);
}

HistoryWriter::~HistoryWriter()
{
    // A row handed in is a row the user expects in the file.
    if (hasPending())
        flush(UpdateHistory::kExitWaitMs);
    {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_pending.clear();
    }
    // The mutex must be free here: stop() waits for the task under way, and process() needs the
    // mutex to finish.
    m_thread.stop();
}

int HistoryWriter::newRow()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    return ++m_nextKey;
}

void HistoryWriter::submit(int key, const HistoryEntry &entry, bool last)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    if (m_stopping || m_givenUp.contains(key))
        return;
    auto it = m_pending.find(key);
    if (it == m_pending.end()) {
        it = m_pending.insert(key, Pending());
        it->due = QDeadlineTimer(0);
    }
    // A row that waits for a lock keeps its pause: a newer state does not hurry it.
    it->entry = entry;
    it->last = last;
    it->version = ++m_nextVersion;
    // Posted even for a row on its pause; process() then finds nothing due and leaves the row to
    // the timer.
    m_thread.post([this] { process(); });
}

bool HistoryWriter::hasPending() const
{
    std::unique_lock<std::mutex> lock(m_mutex);
    // flush() may clear m_pending while a save is running, so m_writing is asked as well.
    return !m_pending.isEmpty() || m_writing;
}

// std::mutex rather than QMutex: ThreadSanitizer sees the pthread calls beneath it, and not the
// futex of an uninstrumented Qt.
bool HistoryWriter::waitSettled(std::unique_lock<std::mutex> &lock, const QDeadlineTimer &deadline)
{
    // True only means a wake-up, which may be spurious or come with rows still pending; callers
    // therefore test their condition in a loop.
    return m_settled.wait_for(
               lock, std::chrono::milliseconds(qMax<qint64>(deadline.remainingTime(), 0))) ==
           std::cv_status::no_timeout;
}

bool HistoryWriter::settle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const QDeadlineTimer deadline(timeoutMs);
    auto blocked = [this] {
        // retryMs is above 0 only after a save found the file locked, so settle() returns at once
        // instead of sitting out the pauses.
        for (const Pending &state : qAsConst(m_pending))
            if (state.retryMs > 0)
                return true;
        return false;
    };
    while (!m_pending.isEmpty() || m_writing) {
        if (blocked() || !waitSettled(lock, deadline))
            return false;
    }
    return true;
}

bool HistoryWriter::flush(int timeoutMs, QString *reason)
{
    std::unique_lock<std::mutex> lock(m_mutex);
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_pending.isEmpty() || m_writing) {
        if (!waitSettled(lock, deadline))
            break;
    }
    const QList<int> left = m_pending.keys();
    if (left.isEmpty())
        return true;
    // Marking the keys makes later submit() calls for them do nothing. A save under way still runs
    // to its end, but process() no longer finds its row and reports nothing.
    for (int key : left) {
        m_givenUp.insert(key);
        m_ids.remove(key);
    }
    m_pending.clear();
    // The latest failure of any row; empty when the time ran out before one failed.
    const QString why = m_lastFailure;
    if (reason)
        *reason = why;
    lock.unlock();
    qCInfo(lcHistory).noquote() << "gave up" << left.size() << "row(s) after waiting:" << why;
    for (int key : left)
        emit givenUpOnThread(key, why, QPrivateSignal());
    return false;
}

void HistoryWriter::process()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    for (;;) {
        if (m_stopping)
            return;
        // The search restarts at the first key after each save, because the map may have changed
        // while the mutex was released.
        auto due = m_pending.begin();
        while (due != m_pending.end() && !due->due.hasExpired())
            ++due;
        if (due == m_pending.end())
            break;
        const int key = due.key();
        const Pending state = *due;
        HistoryEntry entry = state.entry;
        // A row finished earlier and written again (its verification) names its own id.
        entry.id = m_ids.value(key, state.entry.id);
        m_writing = true;
        lock.unlock();

        UpdateHistory::WriteResult result;
        qint64 id = 0;
        {
            const LogSubject subject(entry.serial.isEmpty() ? entry.path : entry.serial);
            id = m_history->save(entry, &result);
        }
        if (!result.movedAside.isEmpty())
            emit movedAsideOnThread(key, result.movedAside, QPrivateSignal());

        lock.lock();
        m_writing = false;
        auto now = m_pending.find(key);
        if (now == m_pending.end())
            continue; // given up by flush() meanwhile
        if (id > 0) {
            m_ids[key] = id;
            // If version 5 was being saved when submit() stored version 6, the row stays pending.
            // Its due time has already passed, so the loop goes on to save version 6 under the id
            // just remembered.
            const bool current = now->version == state.version;
            if (current) {
                m_pending.erase(now);
                if (state.last)
                    m_ids.remove(key);
            } else {
                now->retryMs = 0;
            }
            lock.unlock();
            emit writtenOnThread(key, id, current && state.last, QPrivateSignal());
            lock.lock();
        } else if (result.busy) {
            m_lastFailure = result.error;
            // The pauses run 100, 200, 400, 800, 1600 and then 2000 ms. A state submitted during
            // the failed save takes over the pause.
            now->retryMs = qBound(kFirstRetryMs, now->retryMs * 2, kLongestRetryMs);
            now->due.setRemainingTime(now->retryMs);
        } else {
            m_lastFailure = result.error;
            m_pending.erase(now);
            m_ids.remove(key);
            m_givenUp.insert(key);
            lock.unlock();
            emit givenUpOnThread(key, result.error, QPrivateSignal());
            lock.lock();
        }
    }
    scheduleLocked();
    m_settled.notify_all();
}

// Call with m_mutex held. One timer is enough for all rows, as the pass it starts schedules the
// next.
void HistoryWriter::scheduleLocked()
{
    if (m_scheduled || m_pending.isEmpty())
        return;
    qint64 soonest = kLongestRetryMs;
    for (const Pending &state : qAsConst(m_pending))
        soonest = qMin(soonest, state.due.remainingTime());
    m_scheduled = true;
    m_thread.post(
        [this] {
            {
                // Cleared before process(), whose own scheduleLocked() would otherwise post
                // nothing. The block also releases the mutex, which process() locks again and
                // which is not recursive.
                std::unique_lock<std::mutex> lock(m_mutex);
                m_scheduled = false;
            }
            process();
        },
        int(qMax<qint64>(soonest, 0)));
}
