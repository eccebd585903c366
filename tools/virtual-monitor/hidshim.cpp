#include "hidshim.h"

#include "virtualmonitor.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#if !defined(_WIN32)
#include <fcntl.h>
#include <unistd.h>
#endif

// hidapi leaves the handle type opaque; here it is the monitor it leads to and its last error.
struct hid_device_
{
    // Not owned: the shim never deletes a monitor, so it must outlive its table entry and every
    // handle opened on it.
    VirtualMonitor *monitor;
    int nonblocking;
    // Empty until a read or write on this handle fails; hid_error reports empty as "Success".
    std::wstring error;
    int generation; // the monitor's, when opened: a restart kills the handle for good
};

namespace {

using Clock = std::chrono::steady_clock;

constexpr unsigned short kReleaseNumber = 0x0100;
constexpr unsigned short kUsagePage = 0xFF00; // vendor-defined, as the monitor's report descriptor
constexpr unsigned short kUsage = 0x0001;
constexpr const wchar_t *kManufacturer = L"Vantor";
constexpr const wchar_t *kProduct = L"Vantor health monitor (virtual)";

struct Entry
{
    VirtualMonitor *monitor = nullptr;
    vmshim::DeviceOptions options; // path always filled in
    // Before this moment the entry is in the table, but enumeration and opening pass over it.
    Clock::time_point visibleFrom;
};

struct ShimState
{
    // Guards the fields below except firstUseDone, and also the contents of open handles. It is
    // not recursive, so code that holds it must not call a function that locks it again.
    std::mutex mutex;
    std::vector<Entry> entries; // listing order
    int pathsGiven = 0;         // for the default "vmon:<n>" paths
    int openCalls = 0;
    int enumerateCalls = 0;
    // Stays -1 until hid_set_nonblocking is called, so "never called" differs from a call with 0.
    int lastNonblocking = -1;
    // The handles now open. A caller may pass a pointer that was already deleted, so membership is
    // tested here before anything is read through it.
    std::set<hid_device *> handles;
    vmshim::FirstUseHook firstUse = nullptr;
    vmshim::CloseHook afterClose = nullptr;
    vmshim::EnumerateHook afterEnumerate = nullptr;
    std::once_flag firstUseDone;
};

// Never destroyed: a preloaded program may still call hid_close from its own static destructors.
ShimState &state()
{
    static ShimState *const shared = new ShimState;
    return *shared;
}

// hidapi keeps one global error; one per thread keeps the workers of a multi-monitor update from
// reading each other's open failures. A plain buffer, not a std::wstring: MinGW frees a thread's
// thread_local storage before it runs their destructors, so one with a destructor would free
// freed memory each time a worker thread ends.
constexpr size_t kErrorChars = 512;
thread_local wchar_t globalError[kErrorChars];

// Maps each byte to one wide character without decoding, so a two-byte UTF-8 letter becomes two
// characters. The cast through unsigned char keeps bytes from 0x80 up from being sign-extended
// where char is signed.
std::wstring widen(const std::string &text)
{
    std::wstring wide;
    wide.reserve(text.size());
    for (const char c : text)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
    return wide;
}

void setGlobalError(const std::string &text)
{
    // Cut to 511 characters, which leaves room in the 512-element buffer for the terminator that
    // wcscpy adds.
    const std::wstring wide = widen(text.substr(0, kErrorChars - 1));
    std::wcscpy(globalError, wide.c_str());
}

void clearGlobalError()
{
    globalError[0] = L'\0';
}

// Runs the first-use hook once per process, and other threads wait here until it has finished. The
// hook may attach monitors, since the mutex is free by then, but it must not call a hid_* function
// that comes back here, because call_once cannot be re-entered on the same flag. A first use with
// no hook set also spends the flag, so a hook set later never runs.
void ensureReady()
{
    ShimState &shim = state();
    std::call_once(shim.firstUseDone, [&shim] {
        vmshim::FirstUseHook hook;
        {
            std::lock_guard<std::mutex> lock(shim.mutex);
            hook = shim.firstUse;
        }
        if (hook)
            hook();
    });
}

// As with the other "Locked" helpers, the caller already holds the mutex.
std::vector<VirtualMonitor *> monitorsLocked(const ShimState &shim)
{
    std::vector<VirtualMonitor *> monitors;
    for (const Entry &entry : shim.entries)
        monitors.push_back(entry.monitor);
    return monitors;
}

// A handle that is not open cannot tell which monitor it was meant for, so every attached one
// records the misuse.
void noteMisuse(const std::vector<VirtualMonitor *> &witnesses, const std::string &text)
{
    for (VirtualMonitor *witness : witnesses)
        witness->noteViolation(text);
}

// The monitor behind a handle that is open, or nullptr (recorded as a misuse) for any other value.
// `stale` is set when the monitor has restarted since the handle was opened.
VirtualMonitor *monitorOf(hid_device *dev, const char *call, bool &stale,
                          int *nonblocking = nullptr)
{
    stale = false;
    int generation = 0;
    ensureReady();
    ShimState &shim = state();
    VirtualMonitor *monitor = nullptr;
    std::vector<VirtualMonitor *> witnesses;
    {
        std::lock_guard<std::mutex> lock(shim.mutex);
        // Lookup and copying share one lock, so another thread cannot close and delete the handle
        // in between. After the lock is released only the copies are used, not dev.
        if (shim.handles.count(dev) != 0) {
            monitor = dev->monitor;
            generation = dev->generation;
            if (nonblocking != nullptr)
                *nonblocking = dev->nonblocking;
        } else {
            witnesses = monitorsLocked(shim);
        }
    }
    if (monitor == nullptr) {
        setGlobalError("virtual monitor: handle is not open");
        noteMisuse(witnesses, std::string(call) + " on a handle that is not open");
        return nullptr;
    }
    // A handle opened at generation 2 is stale once the monitor reports 3. Callers then fail the
    // transfer without passing it to the monitor.
    stale = monitor->generation() != generation;
    return monitor;
}

// Looks the handle up again because the transfer ran without the lock, and another thread may have
// closed the handle meanwhile.
void setDeviceError(hid_device *dev, const wchar_t *text)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    if (shim.handles.count(dev) != 0)
        dev->error = text;
}

// Counts the call and copies the table under one lock. Callers walk the copy unlocked, so a change
// made to the table meanwhile shows only in the next call. The count goes up before anything is
// checked, so failed opens are counted too.
std::vector<Entry> snapshot(bool countOpen, bool countEnumerate)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    if (countOpen)
        ++shim.openCalls;
    if (countEnumerate)
        ++shim.enumerateCalls;
    return shim.entries;
}

// An ID of 0 matches any device, as in hid_enumerate(0, 0). hid_open turns zeros away before it
// gets here.
bool matchesIds(const Entry &entry, unsigned short vendorId, unsigned short productId)
{
    return (vendorId == 0 || vendorId == entry.options.vendorId) &&
           (productId == 0 || productId == entry.options.productId);
}

// What the host would see: attached, its appearance delay over, present and plugged in (and not
// away restarting).
bool listed(const Entry &entry, Clock::time_point now)
{
    // The caller passes one `now` for its whole pass, so all entries are judged against the same
    // moment.
    return now >= entry.visibleFrom && entry.monitor->isPresent() && entry.monitor->isPlugged();
}

// The path it has now: a monitor that came back from a restart may have a new one.
std::string pathNow(const Entry &entry)
{
    const std::vector<std::string> &later = entry.options.pathsAfterRestart;
    const int comebacks = later.empty() ? 0 : entry.monitor->comebacks();
    // Also keeps the index below from wrapping: 0 comebacks would give position -1.
    if (comebacks == 0)
        return entry.options.path;
    // The first comeback takes the first path, and the last path is kept once the list runs out.
    // With two paths, comeback 1 gives index 0, comeback 2 gives index 1, and comeback 3 gives
    // min(3, 2) - 1 = 1 again.
    return later[std::min(size_t(comebacks), later.size()) - 1];
}

hid_device *failOpen(const std::string &path, int error)
{
    setGlobalError("Failed to open a device with path '" + path + "': " + std::strerror(error));
    // Last, so nothing above can overwrite it before the caller looks.
    errno = error;
    return nullptr;
}

// The open itself, as hid_open_path does it for a listed device.
hid_device *openEntry(const Entry &entry)
{
    // A configured error refuses the open before the monitor hears of it.
    if (entry.options.openErrno != 0)
        return failOpen(pathNow(entry), entry.options.openErrno);
    // Read before open(): if a restart falls between the two, the handle carries the older number
    // and counts as stale, rather than passing for a handle to the restarted monitor.
    const int generation = entry.monitor->generation();
    if (!entry.monitor->open())
        return failOpen(pathNow(entry), ENOENT);
    hid_device *dev = new hid_device_{entry.monitor, 0, std::wstring(), generation};
    {
        ShimState &shim = state();
        std::lock_guard<std::mutex> lock(shim.mutex);
        shim.handles.insert(dev);
    }
    clearGlobalError();
    return dev;
}

// Allocated with malloc because hid_free_enumeration releases it with free. The size counts the
// terminator and is in bytes, hence the factor sizeof(wchar_t). Returns null when memory runs out.
wchar_t *duplicate(const std::wstring &text)
{
    auto *copy = static_cast<wchar_t *>(std::malloc((text.size() + 1) * sizeof(wchar_t)));
    if (copy != nullptr)
        std::wmemcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

char *duplicate(const std::string &text)
{
    auto *copy = static_cast<char *>(std::malloc(text.size() + 1));
    if (copy != nullptr)
        std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

// Builds one list node whose strings are its own copies, so the list stays valid after the monitor
// is removed. hid_free_enumeration must release it. If only a string copy fails, the node is still
// returned with that field null.
hid_device_info *describe(const Entry &entry)
{
    auto *info = static_cast<hid_device_info *>(std::calloc(1, sizeof(hid_device_info)));
    if (info == nullptr)
        return nullptr;
    info->path = duplicate(pathNow(entry));
    info->vendor_id = entry.options.vendorId;
    info->product_id = entry.options.productId;
    info->serial_number = duplicate(widen(entry.monitor->identity().serial));
    info->release_number = kReleaseNumber;
    info->manufacturer_string = duplicate(std::wstring(kManufacturer));
    info->product_string = duplicate(std::wstring(kProduct));
    info->usage_page = kUsagePage;
    info->usage = kUsage;
    info->interface_number = entry.options.interfaceNumber;
    info->next = nullptr;
    info->bus_type = HID_API_BUS_USB;
    return info;
}

// The result points into the vector, so it holds only while the mutex is held and until an entry
// is added or erased.
Entry *findLocked(ShimState &shim, VirtualMonitor *monitor)
{
    for (Entry &entry : shim.entries) {
        if (entry.monitor == monitor)
            return &entry;
    }
    return nullptr;
}

// A negative delay counts as 0, which means visible at once.
Clock::time_point visibleAfter(int ms)
{
    return Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
}

std::string addLocked(ShimState &shim, VirtualMonitor *monitor,
                      const vmshim::DeviceOptions &options)
{
    Entry entry;
    entry.monitor = monitor;
    entry.options = options;
    ++shim.pathsGiven;
    if (entry.options.path.empty())
        entry.options.path = "vmon:" + std::to_string(shim.pathsGiven);
    entry.visibleFrom = visibleAfter(options.appearAfterMs);
    if (Entry *existing = findLocked(shim, monitor))
        *existing = entry;
    else
        shim.entries.push_back(entry);
    return entry.options.path;
}

#if !defined(_WIN32)
// How often the change announcer looks: well below any time a test puts between two changes.
constexpr auto kChangeLook = std::chrono::milliseconds(5);

// One listed monitor as the announcer last saw it.
struct Seen
{
    std::string path;
    std::string serial;
    int generation;
};

std::map<VirtualMonitor *, Seen> seenNow()
{
    const std::vector<Entry> entries = snapshot(false, false);
    const Clock::time_point now = Clock::now();
    std::map<VirtualMonitor *, Seen> seen;
    for (const Entry &entry : entries)
        if (listed(entry, now))
            seen[entry.monitor] =
                Seen{pathNow(entry), entry.monitor->identity().serial, entry.monitor->generation()};
    return seen;
}

// Writes a line into `fd` whenever the listing changed: the path of each monitor that left
// (a restart counts, even when it is back by the next look), or an empty line for one that came.
void announceChanges(int fd)
{
    std::map<VirtualMonitor *, Seen> last = seenNow();
    for (;;) {
        std::this_thread::sleep_for(kChangeLook);
        std::map<VirtualMonitor *, Seen> now = seenNow();
        std::string lines;
        for (const auto &[monitor, was] : last) {
            const auto is = now.find(monitor);
            if (is == now.end() || is->second.generation != was.generation ||
                is->second.path != was.path || is->second.serial != was.serial)
                lines += was.path + '\n';
        }
        for (const auto &[monitor, is] : now)
            if (last.count(monitor) == 0)
                lines += '\n';
        last = std::move(now);
        // A full pipe already says that something changed.
        if (!lines.empty()) [[maybe_unused]]
            const ssize_t written = ::write(fd, lines.data(), lines.size());
    }
}
#endif

} // namespace

// A real hidapi cannot tell of changes; this one can, to whoever asks: a descriptor that turns
// readable when the listing changed (read it empty). -1 where it cannot. The announcer runs for
// the rest of the process once asked for.
extern "C" HID_API_EXPORT int vantor_hid_change_fd()
{
#if defined(_WIN32)
    return -1;
#else
    static const int readEnd = [] {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return -1;
        std::thread(announceChanges, ends[1]).detach();
        return ends[0];
    }();
    return readEnd;
#endif
}

namespace vmshim {

// A null monitor empties the table.
void attach(VirtualMonitor *monitor)
{
    attachAll(monitor != nullptr ? std::vector<VirtualMonitor *>{monitor}
                                 : std::vector<VirtualMonitor *>());
}

// Replaces the whole table and restarts the path numbers, but leaves open handles usable. A
// repeated pointer still uses up a number: {a, a, b} gives a "vmon:2" and b "vmon:3".
void attachAll(const std::vector<VirtualMonitor *> &monitors)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.entries.clear();
    shim.pathsGiven = 0;
    for (VirtualMonitor *monitor : monitors) {
        if (monitor != nullptr)
            addLocked(shim, monitor, DeviceOptions());
    }
}

// Returns the path the monitor is listed under, or an empty string for null.
std::string add(VirtualMonitor *monitor, const DeviceOptions &options)
{
    if (monitor == nullptr)
        return std::string();
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    return addLocked(shim, monitor, options);
}

// Only the table entry goes. Handles already open on the monitor keep reaching it until they are
// closed, so it must stay alive until then.
bool remove(VirtualMonitor *monitor)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    const auto found =
        std::find_if(shim.entries.begin(), shim.entries.end(),
                     [monitor](const Entry &entry) { return entry.monitor == monitor; });
    if (found == shim.entries.end())
        return false;
    shim.entries.erase(found);
    return true;
}

// The first monitor in listing order, even if its delay is not over yet, or null when the table is
// empty.
VirtualMonitor *attached()
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    return shim.entries.empty() ? nullptr : shim.entries.front().monitor;
}

std::vector<VirtualMonitor *> attachedMonitors()
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    return monitorsLocked(shim);
}

std::string pathOf(VirtualMonitor *monitor)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    const Entry *entry = findLocked(shim, monitor);
    return entry != nullptr ? pathNow(*entry) : std::string();
}

// Affects later opens only; 0 lets them through to the monitor again. A monitor that is not in the
// table is ignored.
void setOpenErrno(VirtualMonitor *monitor, int openErrno)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    if (Entry *entry = findLocked(shim, monitor))
        entry->options.openErrno = openErrno;
}

// The delay counts from this call, so a monitor already visible drops out of the listing until it
// has passed. Open handles are not affected.
void setAppearAfterMs(VirtualMonitor *monitor, int ms)
{
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    if (Entry *entry = findLocked(shim, monitor)) {
        entry->options.appearAfterMs = ms;
        entry->visibleFrom = visibleAfter(ms);
    }
}

int openCalls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().openCalls;
}

int enumerateCalls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().enumerateCalls;
}

int lastNonblockingValue()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().lastNonblocking;
}

void resetCounters()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().openCalls = 0;
    state().enumerateCalls = 0;
    state().lastNonblocking = -1;
}

// Replaces both hooks together, so passing null for one removes it.
void setHooks(FirstUseHook firstUse, CloseHook afterClose)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().firstUse = firstUse;
    state().afterClose = afterClose;
}

void setEnumerateHook(EnumerateHook afterEnumerate)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().afterEnumerate = afterEnumerate;
}

} // namespace vmshim

// Optional for callers: enumerating, opening and transfers each run ensureReady themselves.
int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    ensureReady();
    return 0;
}

// Releases nothing: handles stay open and the table stays as it is.
int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

struct hid_device_info HID_API_EXPORT *HID_API_CALL hid_enumerate(unsigned short vendor_id,
                                                                  unsigned short product_id)
{
    ensureReady();
    const std::vector<Entry> entries = snapshot(false, true);
    const Clock::time_point now = Clock::now();
    hid_device_info *head = nullptr;
    // Points at the link to fill next: first head, then the `next` field of the latest node. This
    // keeps table order with no special case for the first node.
    hid_device_info **tail = &head;
    for (const Entry &entry : entries) {
        if (!matchesIds(entry, vendor_id, product_id) || !listed(entry, now))
            continue;
        if (hid_device_info *info = describe(entry)) {
            *tail = info;
            tail = &info->next;
        }
    }
    if (head == nullptr)
        setGlobalError("No HID devices with requested VID/PID found in the system.");
    else
        clearGlobalError();
    vmshim::EnumerateHook hook;
    {
        ShimState &shim = state();
        const std::lock_guard<std::mutex> lock(shim.mutex);
        // Copied under the lock and called after it. The list is already built, so what the hook
        // changes shows up in the next enumeration, not in this one.
        hook = shim.afterEnumerate;
    }
    if (hook)
        hook();
    return head;
}

void HID_API_EXPORT HID_API_CALL hid_free_enumeration(struct hid_device_info *devs)
{
    while (devs != nullptr) {
        // Read before the node is freed, since the link lies inside it.
        hid_device_info *next = devs->next;
        std::free(devs->path);
        std::free(devs->serial_number);
        std::free(devs->manufacturer_string);
        std::free(devs->product_string);
        std::free(devs);
        devs = next;
    }
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t *serial_number)
{
    ensureReady();
    // As hidapi does it: the first listed device with these IDs (and serial), opened by path.
    const std::vector<Entry> entries = snapshot(true, false);
    const Clock::time_point now = Clock::now();
    bool anyListed = false;
    for (const Entry &entry : entries) {
        if (vendor_id == 0 || product_id == 0 || !matchesIds(entry, vendor_id, product_id) ||
            !listed(entry, now))
            continue;
        // Remembers that the IDs matched, so the error can tell a wrong serial number from no such
        // device.
        anyListed = true;
        if (serial_number != nullptr && widen(entry.monitor->identity().serial) != serial_number)
            continue;
        // The first match decides: if its open fails, later matches are not tried.
        return openEntry(entry);
    }
    setGlobalError(anyListed ? "Device with requested VID/PID/(SerialNumber) not found"
                             : "No HID devices with requested VID/PID found in the system.");
    // Set after the message, because building the message may itself change errno.
    errno = ENOENT;
    return nullptr;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open_path(const char *path)
{
    ensureReady();
    const std::vector<Entry> entries = snapshot(true, false);
    // Must come before the loop, which compares the path with a std::string and cannot take null.
    if (path == nullptr) {
        setGlobalError("Failed to open a device: no path given");
        errno = EINVAL;
        return nullptr;
    }
    const Clock::time_point now = Clock::now();
    for (const Entry &entry : entries) {
        if (pathNow(entry) != path)
            continue;
        // The path exists but the device cannot be seen now, so the open ends as ENOENT, just like
        // an unknown path.
        if (!listed(entry, now))
            break;
        return openEntry(entry);
    }
    return failOpen(path, ENOENT);
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    ensureReady();
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    // Recorded before the handle is checked, so lastNonblockingValue also shows calls that return
    // -1.
    shim.lastNonblocking = nonblock;
    if (shim.handles.count(dev) == 0)
        return -1;
    dev->nonblocking = nonblock;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    bool stale = false;
    VirtualMonitor *monitor = monitorOf(dev, "hid_write", stale);
    if (monitor == nullptr)
        return -1;
    // The shim's lock is not held here: the monitor waits for its own bus with its own lock only.
    // The device node of a handle from before a restart is gone for good, whatever came back.
    const int result = stale ? -1 : monitor->writeReport(data, length);
    if (result < 0)
        setDeviceError(dev, L"virtual monitor: write failed");
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int milliseconds)
{
    bool stale = false;
    VirtualMonitor *monitor = monitorOf(dev, "hid_read_timeout", stale);
    if (monitor == nullptr)
        return -1;
    // The timeout goes to the monitor unchanged. The handle's nonblocking setting plays no part
    // here, unlike in hid_read.
    const int result = stale ? -1 : monitor->readReport(data, length, milliseconds);
    if (result < 0)
        setDeviceError(dev, L"virtual monitor: read failed");
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    int nonblocking = 0;
    bool stale = false;
    VirtualMonitor *monitor = monitorOf(dev, "hid_read", stale, &nonblocking);
    if (monitor == nullptr)
        return -1;
    // Blocking mode waits forever, which hid_read_timeout spells -1.
    const int result = stale ? -1 : monitor->readReport(data, length, nonblocking ? 0 : -1);
    if (result < 0)
        setDeviceError(dev, L"virtual monitor: read failed");
    return result;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (dev == nullptr)
        return;
    ensureReady();
    ShimState &shim = state();
    VirtualMonitor *monitor = nullptr;
    int generation = -1;
    std::vector<VirtualMonitor *> witnesses;
    vmshim::CloseHook afterClose = nullptr;
    {
        // Look up and forget in one step, so two closes of one handle cannot both delete it.
        std::lock_guard<std::mutex> lock(shim.mutex);
        if (shim.handles.erase(dev) != 0) {
            monitor = dev->monitor;
            generation = dev->generation;
            afterClose = shim.afterClose;
        } else {
            witnesses = monitorsLocked(shim);
        }
    }
    if (monitor == nullptr) {
        noteMisuse(witnesses, "hid_close on a handle that is not open");
        return;
    }
    // Erasing the handle from the set made this call its sole owner, so it can be deleted without
    // the lock. The monitor and generation were copied out beforehand.
    delete dev;
    monitor->close(generation);
    // Runs last, so the hook finds the monitor already closed for this handle. It does not run for
    // a handle that was not open.
    if (afterClose)
        afterClose(monitor);
}

// A null handle, as a failed open returns, or one that is not open gets the calling thread's
// global error. The caller must not free the result. Text from a handle lasts until that handle's
// next failure or its close, and the global text until this thread's next global error or clear.
HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *dev)
{
    if (dev != nullptr) {
        ShimState &shim = state();
        std::lock_guard<std::mutex> lock(shim.mutex);
        if (shim.handles.count(dev) != 0)
            return dev->error.empty() ? L"Success" : dev->error.c_str();
    }
    return globalError[0] == L'\0' ? L"Success" : globalError;
}
