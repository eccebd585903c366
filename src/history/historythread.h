#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <memory>
#include <mutex>

class QThread;

// A thread of the record's own, which runs the tasks handed to it one at a time, each when it
// falls due. The writer and the outbox hand their work over through it, and only through it: a
// std::mutex and a condition variable, whose pthread calls ThreadSanitizer sees (the lock of
// Qt's event queue, in an uninstrumented Qt, it does not). The thread has no event loop; a task
// may use Qt's SQL connections, which stay on the thread that made them.
class HistoryThread
{
public:
    using Task = std::function<void()>;

    explicit HistoryThread(const QString &name);
    // stop()
    ~HistoryThread();
    HistoryThread(const HistoryThread &) = delete;
    HistoryThread &operator=(const HistoryThread &) = delete;

    // Thread-safe. Runs the task on the thread once `delayMs` have passed, after the tasks that
    // fell due before it; ignored once stopping.
    void post(Task task, int delayMs = 0);
    // Waits for the task under way, drops those not started and ends the thread.
    void stop();
    // Whether the caller runs on this thread.
    bool isCurrent() const;

private:
    void run();

    std::mutex m_mutex;
    std::condition_variable m_wake;
    // Due time (ms of a steady clock), then the order handed in.
    std::multimap<qint64, Task> m_tasks;
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};
