#include "hidshim.h"

#include "virtualmonitor.h"

#include <cwchar>
#include <mutex>
#include <set>
#include <string>

// hidapi leaves the handle type opaque; here it is just the monitor it leads to.
struct hid_device_
{
    VirtualMonitor *monitor;
    int nonblocking;
};

namespace {

struct ShimState
{
    std::mutex mutex;
    VirtualMonitor *monitor = nullptr;
    int openCalls = 0;
    int lastNonblocking = -1;
    std::set<hid_device *> handles;
    vmshim::FirstUseHook firstUse = nullptr;
    vmshim::CloseHook afterClose = nullptr;
    std::once_flag firstUseDone;
};

// Never destroyed: a preloaded program may still call hid_close from its own static destructors.
ShimState &state()
{
    static ShimState *const shared = new ShimState;
    return *shared;
}

thread_local std::wstring lastError;

void setError(const wchar_t *text)
{
    lastError = text;
}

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

// The monitor behind a handle that is open, or nullptr (recorded as a misuse) for any other value.
VirtualMonitor *monitorOf(hid_device *dev, const char *call, int *nonblocking = nullptr)
{
    ensureReady();
    ShimState &shim = state();
    VirtualMonitor *monitor = nullptr;
    VirtualMonitor *witness = nullptr;
    {
        std::lock_guard<std::mutex> lock(shim.mutex);
        if (shim.handles.count(dev) != 0) {
            monitor = dev->monitor;
            if (nonblocking != nullptr)
                *nonblocking = dev->nonblocking;
        } else {
            witness = shim.monitor;
        }
    }
    if (monitor == nullptr) {
        setError(L"virtual monitor: handle is not open");
        if (witness != nullptr)
            witness->noteViolation(std::string(call) + " on a handle that is not open");
    }
    return monitor;
}

std::wstring widen(const std::string &text)
{
    return std::wstring(text.begin(), text.end());
}

} // namespace

namespace vmshim {

void attach(VirtualMonitor *monitor)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().monitor = monitor;
}

VirtualMonitor *attached()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().monitor;
}

int openCalls()
{
    std::lock_guard<std::mutex> lock(state().mutex);
    return state().openCalls;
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
    state().lastNonblocking = -1;
}

void setHooks(FirstUseHook firstUse, CloseHook afterClose)
{
    std::lock_guard<std::mutex> lock(state().mutex);
    state().firstUse = firstUse;
    state().afterClose = afterClose;
}

} // namespace vmshim

int HID_API_EXPORT HID_API_CALL hid_init(void)
{
    ensureReady();
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_exit(void)
{
    return 0;
}

HID_API_EXPORT hid_device *HID_API_CALL hid_open(unsigned short vendor_id,
                                                 unsigned short product_id,
                                                 const wchar_t *serial_number)
{
    ensureReady();
    ShimState &shim = state();
    VirtualMonitor *monitor;
    {
        std::lock_guard<std::mutex> lock(shim.mutex);
        ++shim.openCalls;
        monitor = shim.monitor;
    }
    if (monitor == nullptr || vendor_id != vmshim::kVendorId || product_id != vmshim::kProductId) {
        setError(L"virtual monitor: no matching device");
        return nullptr;
    }
    if (serial_number != nullptr && widen(monitor->identity().serial) != serial_number) {
        setError(L"virtual monitor: serial number does not match");
        return nullptr;
    }
    if (!monitor->open()) {
        setError(L"virtual monitor: not attached or unplugged");
        return nullptr;
    }
    hid_device *dev = new hid_device_{monitor, 0};
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.handles.insert(dev);
    setError(L"");
    return dev;
}

int HID_API_EXPORT HID_API_CALL hid_set_nonblocking(hid_device *dev, int nonblock)
{
    ensureReady();
    ShimState &shim = state();
    std::lock_guard<std::mutex> lock(shim.mutex);
    shim.lastNonblocking = nonblock;
    if (shim.handles.count(dev) == 0)
        return -1;
    dev->nonblocking = nonblock;
    return 0;
}

int HID_API_EXPORT HID_API_CALL hid_write(hid_device *dev, const unsigned char *data, size_t length)
{
    VirtualMonitor *monitor = monitorOf(dev, "hid_write");
    if (monitor == nullptr)
        return -1;
    const int result = monitor->writeReport(data, length);
    if (result < 0)
        setError(L"virtual monitor: write failed");
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read_timeout(hid_device *dev, unsigned char *data,
                                                 size_t length, int milliseconds)
{
    VirtualMonitor *monitor = monitorOf(dev, "hid_read_timeout");
    if (monitor == nullptr)
        return -1;
    const int result = monitor->readReport(data, length, milliseconds);
    if (result < 0)
        setError(L"virtual monitor: read failed");
    return result;
}

int HID_API_EXPORT HID_API_CALL hid_read(hid_device *dev, unsigned char *data, size_t length)
{
    int nonblocking = 0;
    VirtualMonitor *monitor = monitorOf(dev, "hid_read", &nonblocking);
    if (monitor == nullptr)
        return -1;
    // Blocking mode waits forever, which hid_read_timeout spells -1.
    const int result = monitor->readReport(data, length, nonblocking ? 0 : -1);
    if (result < 0)
        setError(L"virtual monitor: read failed");
    return result;
}

void HID_API_EXPORT HID_API_CALL hid_close(hid_device *dev)
{
    if (dev == nullptr)
        return;
    ensureReady();
    ShimState &shim = state();
    VirtualMonitor *monitor = nullptr;
    VirtualMonitor *witness = nullptr;
    vmshim::CloseHook afterClose = nullptr;
    {
        // Look up and forget in one step, so two closes of one handle cannot both delete it.
        std::lock_guard<std::mutex> lock(shim.mutex);
        if (shim.handles.erase(dev) != 0) {
            monitor = dev->monitor;
            afterClose = shim.afterClose;
        } else {
            witness = shim.monitor;
        }
    }
    if (monitor == nullptr) {
        if (witness != nullptr)
            witness->noteViolation("hid_close on a handle that is not open");
        return;
    }
    delete dev;
    monitor->close();
    if (afterClose)
        afterClose(monitor);
}

HID_API_EXPORT const wchar_t *HID_API_CALL hid_error(hid_device *)
{
    return lastError.empty() ? L"Success" : lastError.c_str();
}
