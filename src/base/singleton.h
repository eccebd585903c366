#pragma once

#include <QThread>

#include <atomic>
#include <cstdlib>

// Process-wide object created on first use from whichever thread asks first.
//
// The guard goes 0 (absent) -> 1 (being built) -> 2 (ready) and never back. A thread that finds
// another one building spins, yielding its time slice, until the object is ready: construction is
// short and happens once, so a mutex would buy nothing.
//
// The object is deleted at process exit by a handler queued when it is created. Exit handlers run
// in reverse order of registration, and the resource bundle registers its own before main(), so
// the object is always gone before the bundle is unregistered, whatever the link order.
template <typename T>
class Singleton
{
public:
    static T *instance()
    {
        if (guard.load(std::memory_order_acquire) == kReady)
            return object;
        int expected = kAbsent;
        if (guard.compare_exchange_strong(expected, kBuilding, std::memory_order_acq_rel)) {
            object = T::create();
            std::atexit(&destroy);
            guard.store(kReady, std::memory_order_release);
            return object;
        }
        while (guard.load(std::memory_order_acquire) != kReady)
            QThread::yieldCurrentThread();
        return object;
    }

private:
    enum : int { kAbsent = 0, kBuilding = 1, kReady = 2 };

    static void destroy()
    {
        delete object;
        object = nullptr;
    }

    static inline std::atomic<int> guard{kAbsent};
    static inline T *object = nullptr;
};
