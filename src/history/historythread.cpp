#include "historythread.h"

#include <QThread>

#include <chrono>

namespace {

qint64 nowMs()
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

} // namespace

HistoryThread::HistoryThread(const QString &name) : m_thread(QThread::create([this] { run(); }))
{
    m_thread->setObjectName(name);
    m_thread->start();
}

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
    if (!isCurrent())
        m_thread->wait();
}

bool HistoryThread::isCurrent() const
{
    return QThread::currentThread() == m_thread.get();
}

void HistoryThread::run()
{
    std::unique_lock<std::mutex> lock(m_mutex);
    while (!m_stopping) {
        if (m_tasks.empty()) {
            m_wake.wait(lock);
            continue;
        }
        const auto next = m_tasks.begin();
        const qint64 waitMs = next->first - nowMs();
        if (waitMs > 0) {
            m_wake.wait_for(lock, std::chrono::milliseconds(waitMs));
            continue;
        }
        Task task = std::move(next->second);
        m_tasks.erase(next);
        lock.unlock();
        task();
        task = nullptr; // what it holds goes on this thread, outside the lock
        lock.lock();
    }
}
