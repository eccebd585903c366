#include "buswatcher.h"

#include "base/logging.h"

#include <QMutex>
#include <QMutexLocker>
#include <QSocketNotifier>

#include <algorithm>

#if defined(Q_OS_LINUX)
#include <dlfcn.h>
#include <unistd.h>
#endif
#if defined(UPDATER_HAVE_UDEV)
#include <libudev.h>
#endif
#if defined(Q_OS_WIN)
#include <windows.h>
// CM_Register_Notification came with Windows 8.
#include <cfgmgr32.h>
#endif

namespace {

bool sameUnit(const AttachedMonitor &a, const AttachedMonitor &b)
{
    return a.path == b.path && a.serial == b.serial;
}

bool contains(const QVector<AttachedMonitor> &list, const AttachedMonitor &monitor)
{
    return std::any_of(list.cbegin(), list.cend(),
                       [&monitor](const AttachedMonitor &each) { return sameUnit(each, monitor); });
}

#if defined(Q_OS_LINUX)
// A hidapi that can tell of its own changes (the virtual monitor's) offers a descriptor that turns
// readable when its list changed; the real hidapi has no such thing.
using ChangeFdFunction = int (*)();
constexpr char kChangeFdSymbol[] = "vantor_hid_change_fd";
constexpr int kReadChunkBytes = 4096;
#endif

#if defined(Q_OS_WIN)
// GUID_DEVINTERFACE_HID, spelt out so that no header has to define it for us.
constexpr GUID kHidInterface = {
    0x4D1E55B2, 0xF16F, 0x11CF, {0x88, 0xCB, 0x00, 0x11, 0x11, 0x00, 0x00, 0x30}};

DWORD CALLBACK onWindowsNotice(HCMNOTIFICATION, PVOID context, CM_NOTIFY_ACTION action,
                               PCM_NOTIFY_EVENT_DATA, DWORD)
{
    // On a thread of the system's: the watcher hears of it on its own thread.
    if (action == CM_NOTIFY_ACTION_DEVICEINTERFACEARRIVAL ||
        action == CM_NOTIFY_ACTION_DEVICEINTERFACEREMOVAL)
        QMetaObject::invokeMethod(static_cast<QObject *>(context), "listNow", Qt::QueuedConnection);
    return ERROR_SUCCESS;
}
#endif

QMutex g_sharedMutex;
std::weak_ptr<BusWatcher> g_shared;

} // namespace

struct BusWatcher::Listener
{
#if defined(UPDATER_HAVE_UDEV)
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
#endif
#if defined(Q_OS_WIN)
    HCMNOTIFICATION notification = nullptr;
#endif
    std::unique_ptr<QSocketNotifier> systemNotifier;
    std::unique_ptr<QSocketNotifier> hidapiNotifier;
    int hidapiFd = -1;

    ~Listener()
    {
        systemNotifier.reset();
        hidapiNotifier.reset();
#if defined(UPDATER_HAVE_UDEV)
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
#endif
#if defined(Q_OS_WIN)
        // Waits for a callback under way, so none comes after the watcher is gone.
        if (notification)
            CM_Unregister_Notification(notification);
#endif
    }
};

std::shared_ptr<BusWatcher> BusWatcher::acquire()
{
    QMutexLocker lock(&g_sharedMutex);
    std::shared_ptr<BusWatcher> watcher = g_shared.lock();
    if (!watcher) {
        watcher.reset(new BusWatcher);
        g_shared = watcher;
    }
    return watcher;
}

BusWatcher::BusWatcher() : m_listener(std::make_unique<Listener>())
{
    qRegisterMetaType<AttachedMonitor>();
    m_timer.setInterval(kListIntervalMs);
    connect(&m_timer, &QTimer::timeout, this, &BusWatcher::listNow);
    listenToSystem();
    qCDebug(lcLink) << "bus watcher: changes heard from" << m_sources;
    m_monitors = MonitorDiscovery::enumerate();
    m_timer.start();
}

BusWatcher::~BusWatcher() = default;

void BusWatcher::listenToSystem()
{
#if defined(UPDATER_HAVE_UDEV)
    m_listener->context = udev_new();
    if (m_listener->context)
        m_listener->monitor = udev_monitor_new_from_netlink(m_listener->context, "udev");
    if (m_listener->monitor &&
        udev_monitor_filter_add_match_subsystem_devtype(m_listener->monitor, "hidraw", nullptr) >=
            0 &&
        udev_monitor_enable_receiving(m_listener->monitor) >= 0) {
        const int fd = udev_monitor_get_fd(m_listener->monitor);
        m_listener->systemNotifier =
            std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read, this);
        connect(m_listener->systemNotifier.get(), &QSocketNotifier::activated, this, [this] {
            // What came is read from the listing; what went is told by its node, as it may be
            // back already by the time it is listed.
            QVector<QByteArray> left;
            while (udev_device *device = udev_monitor_receive_device(m_listener->monitor)) {
                const char *action = udev_device_get_action(device);
                const char *node = udev_device_get_devnode(device);
                if (action && node && qstrcmp(action, "remove") == 0)
                    left.append(QByteArray(node));
                udev_device_unref(device);
            }
            listAfter(left);
        });
        m_sources << QStringLiteral("udev");
    } else {
        qCDebug(lcLink) << "no udev monitor on hidraw; the listing alone sees monitors come and go";
    }
#endif
#if defined(Q_OS_LINUX)
    const auto changeFd = reinterpret_cast<ChangeFdFunction>(dlsym(RTLD_DEFAULT, kChangeFdSymbol));
    m_listener->hidapiFd = changeFd ? changeFd() : -1;
    if (m_listener->hidapiFd >= 0) {
        m_listener->hidapiNotifier =
            std::make_unique<QSocketNotifier>(m_listener->hidapiFd, QSocketNotifier::Read, this);
        connect(m_listener->hidapiNotifier.get(), &QSocketNotifier::activated, this, [this] {
            // Lines: the path of a unit that left, or nothing when something came.
            QByteArray notices;
            char chunk[kReadChunkBytes];
            ssize_t got = 0;
            while ((got = ::read(m_listener->hidapiFd, chunk, sizeof chunk)) > 0)
                notices.append(chunk, int(got));
            QVector<QByteArray> left;
            for (const QByteArray &line : notices.split('\n'))
                if (!line.isEmpty())
                    left.append(line);
            listAfter(left);
        });
        m_sources << QStringLiteral("hidapi");
    }
#endif
#if defined(Q_OS_WIN)
    CM_NOTIFY_FILTER filter = {};
    filter.cbSize = sizeof filter;
    filter.FilterType = CM_NOTIFY_FILTER_TYPE_DEVICEINTERFACE;
    filter.u.DeviceInterface.ClassGuid = kHidInterface;
    if (CM_Register_Notification(&filter, this, &onWindowsNotice, &m_listener->notification) ==
        CR_SUCCESS)
        m_sources << QStringLiteral("windows");
    else
        m_listener->notification = nullptr;
#endif
}

bool BusWatcher::isListed(const AttachedMonitor &monitor) const
{
    return contains(m_monitors, monitor);
}

void BusWatcher::setInterest(const QObject *who, int intervalMs)
{
    m_interest.insert(who, std::max(intervalMs, 1));
    updateInterval();
}

void BusWatcher::dropInterest(const QObject *who)
{
    m_interest.remove(who);
    updateInterval();
}

void BusWatcher::updateInterval()
{
    int interval = kListIntervalMs;
    for (const int each : qAsConst(m_interest))
        interval = std::min(interval, each);
    if (interval != m_timer.interval())
        m_timer.start(interval);
}

void BusWatcher::listAfter(const QVector<QByteArray> &leftMeanwhile)
{
    QVector<AttachedMonitor> before;
    for (const AttachedMonitor &monitor : qAsConst(m_monitors)) {
        if (leftMeanwhile.contains(monitor.path))
            emit left(monitor);
        else
            before.append(monitor);
    }
    m_monitors = MonitorDiscovery::enumerate();
    for (const AttachedMonitor &monitor : qAsConst(before))
        if (!contains(m_monitors, monitor))
            emit left(monitor);
    for (const AttachedMonitor &monitor : qAsConst(m_monitors))
        if (!contains(before, monitor))
            emit arrived(monitor);
    emit listed();
}
