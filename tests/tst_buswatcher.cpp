/*
 * Drives the bus watcher against virtual monitors on a shimmed bus and checks which units it
 * reports as gone or come. Each test starts with one monitor attached, changes the bus through the
 * shim, then either forces a listing or lets the event loop deliver the announced change, and
 * reads the outcome from signal spies. The later tests put restart watches on the same shared
 * watcher, so one forced listing reaches them as well. A test has to hold its pointer from acquire
 * for as long as it uses the watcher, since the last holder's release destroys it.
 */
#include "device/buswatcher.h"
#include "session/restartwatch.h"

#include "hidshim.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QDir>
#include <QPointer>
#include <QSignalSpy>
#include <QtTest>

#include <memory>

// Needed to take the verification back out of the QVariant in which a signal spy keeps it.
Q_DECLARE_METATYPE(HistoryEntry::Verification)

enum class Change { NextUnitSamePath, SameUnitOtherPath, OneMore, Nothing };
Q_DECLARE_METATYPE(Change)

namespace {

// Path and serial in one text, as in "vmon:1 VM0000000001", so a mismatch in either fails the
// comparison and is readable in the output.
QString unitText(const AttachedMonitor &monitor)
{
    return QString::fromLatin1(monitor.path) + QLatin1Char(' ') + monitor.serial;
}

// Keeps the order of the signals, so comparing two lists checks order and repeats too.
QStringList unitsIn(const QSignalSpy &spy)
{
    QStringList units;
    for (const QList<QVariant> &call : spy)
        units << unitText(call.at(0).value<AttachedMonitor>());
    return units;
}

VirtualMonitor::Identity identityWith(const char *serial)
{
    VirtualMonitor::Identity identity;
    identity.serial = serial;
    return identity;
}

} // namespace

// The process's one watcher of the bus: units known by path and serial, the shared instance, the
// interval, the changes announced by the virtual monitor, and the restart watch on top of it.
class TestBusWatcher : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void unitsByPathAndSerial_data();
    void unitsByPathAndSerial();
    void oneWatcherWhileAnyoneHoldsIt();
    void shortestIntervalAskedFor();
    void hearsTheChangesAnnounced();
    void restartWatchEndsWhenAnotherUnitTakesThePath_data();
    void restartWatchEndsWhenAnotherUnitTakesThePath();
    void oneListingForEveryWait();

private:
    // Both monitors outlive a single test, which is why init resets them before each test and data
    // row.
    VirtualMonitor m_first;
    VirtualMonitor m_second;
};

void TestBusWatcher::initTestCase()
{
    qRegisterMetaType<HistoryEntry::Verification>();
}

void TestBusWatcher::init()
{
    m_first.reset();
    m_second.reset();
    // The two serials must differ: they are what tells the units apart when both use one path.
    m_first.setIdentity(identityWith("VM0000000001"));
    m_second.setIdentity(identityWith("VM0000000002"));
    // Only the first monitor is on the bus at the start; the second is ready for a test to add.
    vmshim::attach(&m_first);
}

void TestBusWatcher::cleanup()
{
    vmshim::attach(nullptr);
}

void TestBusWatcher::unitsByPathAndSerial_data()
{
    QTest::addColumn<Change>("change");
    QTest::addColumn<QStringList>("left");
    QTest::addColumn<QStringList>("arrived");
    // A comparison by path alone would see no change here; one by serial alone would miss the row
    // after it.
    QTest::newRow("the next unit on the same path")
        << Change::NextUnitSamePath << QStringList{"vmon:1 VM0000000001"}
        << QStringList{"vmon:1 VM0000000002"};
    QTest::newRow("the same unit on another path")
        << Change::SameUnitOtherPath << QStringList{"vmon:1 VM0000000001"}
        << QStringList{"vmon:9 VM0000000001"};
    QTest::newRow("one more unit")
        << Change::OneMore << QStringList() << QStringList{"vmon:2 VM0000000002"};
    QTest::newRow("nothing changed") << Change::Nothing << QStringList() << QStringList();
}

void TestBusWatcher::unitsByPathAndSerial()
{
    QFETCH(Change, change);
    QFETCH(QStringList, left);
    QFETCH(QStringList, arrived);
    const std::shared_ptr<BusWatcher> bus = BusWatcher::acquire();
    QCOMPARE(bus->monitors().size(), 1);
    // The spies come after the first listing, so the unit already present is not among the
    // arrivals.
    QSignalSpy leftSpy(bus.get(), &BusWatcher::left);
    QSignalSpy arrivedSpy(bus.get(), &BusWatcher::arrived);
    QSignalSpy listedSpy(bus.get(), &BusWatcher::listed);
    vmshim::DeviceOptions options;
    switch (change) {
    case Change::NextUnitSamePath:
        // Between two listings: the first unit off, the next on the same cable.
        vmshim::remove(&m_first);
        options.path = "vmon:1";
        vmshim::add(&m_second, options);
        break;
    case Change::SameUnitOtherPath:
        // The unit is added again without being removed first; the table still expects its old
        // path to be reported as left.
        options.path = "vmon:9";
        vmshim::add(&m_first, options);
        break;
    case Change::OneMore:
        // With no path given the unit is expected on vmon:2.
        vmshim::add(&m_second);
        break;
    case Change::Nothing:
        break;
    }
    // The event loop has not run since the changes, so a removal and an addition fall into one
    // listing, and the signals must be out when this call returns.
    bus->listNow();
    QCOMPARE(unitsIn(leftSpy), left);
    QCOMPARE(unitsIn(arrivedSpy), arrived);
    QCOMPARE(listedSpy.count(), 1);
}

void TestBusWatcher::oneWatcherWhileAnyoneHoldsIt()
{
    std::shared_ptr<BusWatcher> first = BusWatcher::acquire();
    std::shared_ptr<BusWatcher> second = BusWatcher::acquire();
    QCOMPARE(first.get(), second.get());
    // A QPointer turns null when its object is destroyed, so it shows that the instance goes at
    // once with the second release and not before.
    QPointer<BusWatcher> watched(first.get());
    first.reset();
    QVERIFY(!watched.isNull());
    second.reset();
    QVERIFY(watched.isNull());
}

void TestBusWatcher::shortestIntervalAskedFor()
{
    const std::shared_ptr<BusWatcher> bus = BusWatcher::acquire();
    QObject quick;
    QObject slow;
    QCOMPARE(bus->listIntervalMs(), BusWatcher::kListIntervalMs);
    // The longer interval is asked for first, so 200 can't be just the first request kept;
    // dropping it has to bring back 500, not the default.
    bus->setInterest(&slow, 500);
    bus->setInterest(&quick, 200);
    QCOMPARE(bus->listIntervalMs(), 200);
    bus->dropInterest(&quick);
    QCOMPARE(bus->listIntervalMs(), 500);
    bus->dropInterest(&slow);
    QCOMPARE(bus->listIntervalMs(), BusWatcher::kListIntervalMs);
}

void TestBusWatcher::hearsTheChangesAnnounced()
{
    // The test exports the shim's announcer, as the preloaded library does.
    const std::shared_ptr<BusWatcher> bus = BusWatcher::acquire();
    QVERIFY(bus->changeSources().contains(QStringLiteral("hidapi")));
    QSignalSpy leftSpy(bus.get(), &BusWatcher::left);
    QSignalSpy arrivedSpy(bus.get(), &BusWatcher::arrived);
    vmshim::remove(&m_first);
    vmshim::DeviceOptions options;
    options.path = "vmon:1";
    vmshim::add(&m_second, options);
    // No listing is forced here: this spins the event loop until the announced change has come
    // through, or fails at the timeout.
    QTRY_COMPARE(unitsIn(arrivedSpy), QStringList{"vmon:1 VM0000000002"});
    QCOMPARE(unitsIn(leftSpy), QStringList{"vmon:1 VM0000000001"});
}

void TestBusWatcher::restartWatchEndsWhenAnotherUnitTakesThePath_data()
{
    QTest::addColumn<QByteArray>("nextPath");
    QTest::addColumn<bool>("settled");
    // A different serial on the awaited path settles the wait as NotBack; on vmon:2 it says
    // nothing about the awaited unit, so the watch goes on.
    QTest::newRow("another unit on its path") << QByteArray("vmon:1") << true;
    QTest::newRow("another unit elsewhere") << QByteArray("vmon:2") << false;
}

void TestBusWatcher::restartWatchEndsWhenAnotherUnitTakesThePath()
{
    QFETCH(QByteArray, nextPath);
    QFETCH(bool, settled);
    const auto rig = UpdateRig::fromContent(QByteArray(), QByteArray(), QByteArray());
    const std::shared_ptr<BusWatcher> bus = BusWatcher::acquire();
    RestartWatch watch(rig->config(), QStringLiteral("VM0000000001"), QByteArray("vmon:1"));
    QSignalSpy spy(&watch, &RestartWatch::settled);
    // Ten minutes, 600000 ms, so the window can't run out during the test and settle the watch by
    // itself.
    constexpr int kLongWindowMs = 10 * 60 * 1000;
    watch.start(kLongWindowMs);
    vmshim::remove(&m_first);
    vmshim::DeviceOptions options;
    options.path = nextPath.toStdString();
    vmshim::add(&m_second, options);
    bus->listNow();
    QCOMPARE(spy.count(), settled ? 1 : 0);
    QCOMPARE(watch.isWatching(), !settled);
    if (settled)
        QCOMPARE(spy.at(0).at(0).value<HistoryEntry::Verification>(),
                 HistoryEntry::Verification::NotBack);
}

void TestBusWatcher::oneListingForEveryWait()
{
    // A bench's worth of units waiting for their restarts at once.
    constexpr int kWaiting = 300;
    constexpr int kLongWindowMs = 10 * 60 * 1000;
    const auto rig = UpdateRig::fromContent(QByteArray(), QByteArray(), QByteArray());
    const std::shared_ptr<BusWatcher> bus = BusWatcher::acquire();
    const auto entries = [](const char *folder) {
        return QDir(QString::fromLatin1(folder)).entryList(QDir::NoDotAndDotDot | QDir::AllEntries);
    };
    // Taken once the watcher exists but before any watch does, so whatever the watcher itself
    // holds is in the baseline and a descriptor or thread per watch would show.
    const QStringList descriptors = entries("/proc/self/fd");
    const QStringList threads = entries("/proc/self/task");
    std::vector<std::unique_ptr<RestartWatch>> watches;
    for (int i = 0; i < kWaiting; ++i) {
        // Paths run from vmon:2 to vmon:301, keeping clear of vmon:1, where the attached unit
        // would end a wait for another serial. Serials are padded to ten digits: 7 gives
        // VM0000000007.
        watches.push_back(std::make_unique<RestartWatch>(
            rig->config(), QStringLiteral("VM%1").arg(i, 10, 10, QLatin1Char('0')),
            QByteArray("vmon:") + QByteArray::number(i + 2)));
        watches.back()->start(kLongWindowMs);
    }
    // Reset after the starts, so the count covers just the forced listing: one enumeration for 300
    // waits.
    vmshim::resetCounters();
    bus->listNow();
    QCOMPARE(vmshim::enumerateCalls(), 1);
    for (const auto &watch : watches)
        QVERIFY(watch->isWatching());
    QCOMPARE(entries("/proc/self/fd"), descriptors);
    QCOMPARE(entries("/proc/self/task"), threads);
}

QTEST_GUILESS_MAIN(TestBusWatcher)
#include "tst_buswatcher.moc"
