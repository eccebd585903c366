/*
 * Runs posted tasks one at a time on a std::thread, none before it is due. post() files a task in
 * m_tasks under its due time and wakes run(), which takes the earliest or sleeps until then.
 * m_mutex guards the tasks and m_stopping, which stop() sets before it joins.
 */
#include "historythread.h"

#include <QThread>

#include <chrono>

#ifdef Q_OS_LINUX
#include <pthread.h>
#endif

namespace {

// Linux keeps 15 characters of a thread's name.
constexpr int kLongestOsNameChars = 15;

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HistoryThread::HistoryThread(const QString &name) : m_name(name), m_thread([this] { run(); }) {}

HistoryThread::~HistoryThread()
{
    stop();
}

void HistoryThread::post(Task task, int delayMs)
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_stopping)
            return;
        m_tasks.emplace(nowMs() + qMax(delayMs, 0), std::move(task));
    }
    m_wake.notify_one();
}

void HistoryThread::stop()
{
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_stopping = true;
        m_tasks.clear();
    }
    m_wake.notify_one();
    // A thread cannot join itself, so a stop() from within a task leaves the join to a later call
    // from another thread.
    if (m_thread.joinable() && !isCurrent())
        m_thread.join();
}

bool HistoryThread::isCurrent() const
{
    return std::this_thread::get_id() == m_thread.get_id();
}

void HistoryThread::run()
{
    // Qt knows the thread by this name; so do debuggers and crash reports.
    QThread::currentThread()->setObjectName(m_name);
#ifdef Q_OS_LINUX
    pthread_setname_np(pthread_self(), m_name.left(kLongestOsNameChars).toLocal8Bit().constData());
#endif
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_tasks.begin();
        const qint64 waitMs = next->first - nowMs();
        if (waitMs > 0) {
            // A new task or stop() cuts this short; the loop then looks again for the earliest.
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }
        Task task = std::move(next->second);
        m_tasks.erase(next);
        // Unlocked, so that the task may itself call post() or stop() without a deadlock.
        lock.unlock();
        task();
        task = nullptr; // what it holds goes on this thread, outside the lock
        lock.lock();
    }
}
