/*
 * Keeps one list of the attached monitors and turns the difference between two listings into left
 * and arrived signals. A timer and the system's own notices both end in listAfter(), which
 * compares, replaces the list and announces. Where a notice names the path that went, it is passed
 * along, so that a unit already back is still announced as gone. acquire() shares one instance
 * among its holders, and their interests set the pace of the timer.
 */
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
// After windows.h, which it needs.
#include <dbt.h>
#endif

namespace {

// Both must match: when serial A is replaced by serial B on the same path, listAfter() announces A
// as left and B as arrived.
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
constexpr wchar_t kWindowClass[] = L"VantorBusWatcher";

// The system tells a window of device changes; a message-only one on the watcher's thread, whose
// messages Qt's event dispatcher delivers.
LRESULT CALLBACK onWindowsMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE)) {
        // The pointer is null until listenToSystem() has stored it, and messages before that are
        // ignored. The call is queued, so the listing runs after this procedure has returned to
        // the system.
        if (auto *watcher = reinterpret_cast<QObject *>(GetWindowLongPtrW(window, GWLP_USERDATA)))
            QMetaObject::invokeMethod(watcher, "listNow", Qt::QueuedConnection);
    }
    return DefWindowProcW(window, message, wParam, lParam);
}
#endif

QMutex g_sharedMutex;
std::weak_ptr<BusWatcher> g_shared;

} // namespace

// Holds the system handles out of the header, which keeps the platform includes in this file.
struct BusWatcher::Listener
{
#if defined(UPDATER_HAVE_UDEV)
    udev *context = nullptr;
    udev_monitor *monitor = nullptr;
#endif
#if defined(Q_OS_WIN)
    HWND window = nullptr;
    HDEVNOTIFY notification = nullptr;
#endif
    std::unique_ptr<QSocketNotifier> systemNotifier;
    std::unique_ptr<QSocketNotifier> hidapiNotifier;
    int hidapiFd = -1;

    ~Listener()
    {
        // The notifiers go first: they watch descriptors that must still be open, and releasing
        // the udev monitor closes its own. hidapiFd is not closed here, as it came from hidapi.
        systemNotifier.reset();
        hidapiNotifier.reset();
#if defined(UPDATER_HAVE_UDEV)
        if (monitor)
            udev_monitor_unref(monitor);
        if (context)
            udev_unref(context);
#endif
#if defined(Q_OS_WIN)
        if (notification)
            UnregisterDeviceNotification(notification);
        if (window)
            DestroyWindow(window);
#endif
    }
};

std::shared_ptr<BusWatcher> BusWatcher::acquire()
{
    // Held over both the look and the creation, so two threads asking at once cannot make two
    // watchers. g_shared is weak and does not keep the watcher alive by itself.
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
    // Listening starts before the first listing, so a change between the two still triggers a
    // later one. That first listing emits nothing: a new holder reads monitors() for what is
    // already there.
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
    // The "udev" source reports an event after the udev rules have run, so the node's permissions
    // are set by the time it is listed. A null context leaves the monitor null, and the timer
    // remains.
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
                // Only removals are collected; any other action just causes the listing below. The
                // node's name is copied because it belongs to the device released next.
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
    // Looked up at run time, so the program also links and runs with a hidapi that lacks the
    // symbol; the descriptor is then -1 and no notifier is made.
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
            // Reads until nothing is left, which needs a non-blocking descriptor. The chunks are
            // joined before splitting, so a path cut at a chunk's end is still whole.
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
    WNDCLASSW windowClass = {};
    windowClass.lpfnWndProc = &onWindowsMessage;
    windowClass.hInstance = GetModuleHandleW(nullptr);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassW(&windowClass); // fails harmlessly when a watcher before registered it
    m_listener->window = CreateWindowExW(0, kWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                         windowClass.hInstance, nullptr);
    if (m_listener->window) {
        // Stored before the registration below, so the window procedure knows its watcher when the
        // first notification comes.
        SetWindowLongPtrW(m_listener->window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        DEV_BROADCAST_DEVICEINTERFACE_W filter = {};
        filter.dbcc_size = sizeof filter;
        filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
        filter.dbcc_classguid = kHidInterface;
        m_listener->notification =
            RegisterDeviceNotificationW(m_listener->window, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
    }
    if (m_listener->notification)
        m_sources << QStringLiteral("windows");
#endif
}

void BusWatcher::setInterest(const QObject *who, int intervalMs)
{
    // A second call by the same object replaces its interval. At least 1, because a QTimer of 0
    // would fire on every pass of the event loop.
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
    // Starts from the fallback, so interests can only shorten it: 300 and 500 give 300, 5000 alone
    // still gives 1000.
    int interval = kListIntervalMs;
    for (const int each : qAsConst(m_interest))
        interval = std::min(interval, each);
    // start() begins the countdown anew, so calling it for an unchanged interval could keep
    // putting the next listing off.
    if (interval != m_timer.interval())
        m_timer.start(interval);
}

void BusWatcher::listAfter(const QVector<QByteArray> &leftMeanwhile)
{
    QVector<AttachedMonitor> before;
    for (const AttachedMonitor &monitor : qAsConst(m_monitors)) {
        // A unit reported gone is left out of `before`. If it is already back, the listing finds
        // it and announces it as arrived; comparing the lists alone would show no change.
        if (leftMeanwhile.contains(monitor.path))
            emit left(monitor);
        else
            before.append(monitor);
    }
    // Replaced before the remaining signals, so their receivers see the new listing in monitors();
    // those of the departures above still see the old one.
    m_monitors = MonitorDiscovery::enumerate();
    for (const AttachedMonitor &monitor : qAsConst(before))
        if (!contains(m_monitors, monitor))
            emit left(monitor);
    for (const AttachedMonitor &monitor : qAsConst(m_monitors))
        if (!contains(before, monitor))
            emit arrived(monitor);
    emit listed();
}
