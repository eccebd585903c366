#pragma once

#include <QString>

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

// A thread of the record's own, which runs the tasks handed to it one at a time, each when it
// falls due. The writer and the outbox hand their work over through it, and only through it: a
// std::mutex and a condition variable, whose pthread calls ThreadSanitizer sees (the lock of
// Qt's event queue, in an uninstrumented Qt, it does not). The thread has no event loop; a task
// may use Qt's SQL connections, which stay on the thread that made them.
//
// A std::thread, joined, not a QThread: QThread::wait() returns before the thread has run its
// thread-local destructors, and libpq's TLS leaves OpenSSL's among them; a process that went on
// to exit() then freed OpenSSL's globals under a thread still tidying up its own.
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
    const QString m_name;
    std::thread m_thread; // last: started once the rest is there
};
