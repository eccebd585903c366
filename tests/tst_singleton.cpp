/*
 * Releases sixteen threads at the same moment to ask for one singleton, and checks that they share
 * a single, fully built instance. The threads spin on a flag until the last of them has been
 * created, then each stores the pointer it got and the value it read through it. The assertions
 * run on the test thread after the joins.
 */
#include "base/singleton.h"

#include <QtTest>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// Slow on purpose, so that every thread arrives while the first one is still inside the
// constructor.
class SlowProbe
{
public:
    static inline std::atomic<int> constructed{0};

    SlowProbe()
    {
        ++constructed;
        QThread::msleep(50);
        // Set after the sleep, so a thread handed the object too early would read 0 instead of 42.
        value = 42;
    }
    static SlowProbe *create() { return new SlowProbe; }

    int value = 0;
};

} // namespace

class TestSingleton : public QObject
{
    Q_OBJECT

private slots:
    void concurrentFirstUseBuildsOnce();
};

void TestSingleton::concurrentFirstUseBuildsOnce()
{
    constexpr int threads = 16;

    std::atomic<bool> go{false};
    std::vector<SlowProbe *> seen(static_cast<size_t>(threads), nullptr);
    std::vector<int> values(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int i = 0; i < threads; ++i) {
        pool.emplace_back([&, i] {
            while (!go.load())
                std::this_thread::yield();
            SlowProbe *probe = Singleton<SlowProbe>::instance();
            // Each thread writes its own slot alone, so the vectors need no lock.
            seen[size_t(i)] = probe;
            values[size_t(i)] = probe->value; // must already be fully built
        });
    }
    go = true;
    for (std::thread &t : pool)
        t.join();

    QCOMPARE(SlowProbe::constructed.load(), 1);
    for (int i = 0; i < threads; ++i) {
        QVERIFY(seen[size_t(i)] != nullptr);
        QCOMPARE(seen[size_t(i)], seen[0]);
        QCOMPARE(values[size_t(i)], 42);
    }
}

QTEST_GUILESS_MAIN(TestSingleton)
#include "tst_singleton.moc"
