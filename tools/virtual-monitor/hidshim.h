#pragma once

// hidapi routed to VirtualMonitors. Linking this in place of the real hidapi (or preloading the
// shared build) makes hid_enumerate list the attached monitors and hid_open / hid_open_path open
// them instead of USB devices. Each monitor is a device of its own: transfers to different monitors
// run side by side, the shim's own lock is never held while a monitor waits for its bus.

#include <hidapi.h>

#include <string>
#include <vector>

class VirtualMonitor;

namespace vmshim {

constexpr unsigned short kVendorId = 0xC257;
constexpr unsigned short kProductId = 0x330B;

// How the host sees one attached monitor.
struct DeviceOptions
{
    // Empty: "vmon:<n>", n counting the monitors attached since the last attach()/attachAll(),
    // from 1.
    std::string path;
    // Neither listed nor openable until this long after it was attached.
    int appearAfterMs = 0;
    // Non-zero: listed, but every open fails with this errno (EACCES: no rights on the node).
    int openErrno = 0;
    unsigned short vendorId = kVendorId;
    unsigned short productId = kProductId;
    int interfaceNumber = 0;
    // Where it turns up after its restarts (VirtualMonitor::setRestart): the n-th comeback under
    // the n-th path, the last one for all later ones; empty: under its own path again.
    std::vector<std::string> pathsAfterRestart;
};

// Exactly this one monitor attached (as "vmon:1"); nullptr = nothing attached.
void attach(VirtualMonitor *monitor);
// Exactly these, in this order, as "vmon:1".."vmon:N".
void attachAll(const std::vector<VirtualMonitor *> &monitors);
// One more, listed after those already attached; returns its path. A monitor already attached is
// re-attached with the new options.
std::string add(VirtualMonitor *monitor, const DeviceOptions &options = DeviceOptions());
// Detaches it (false if it was not attached). Handles already open on it keep working until closed.
bool remove(VirtualMonitor *monitor);
// The first attached monitor, or nullptr; all of them in listing order.
VirtualMonitor *attached();
std::vector<VirtualMonitor *> attachedMonitors();
// Its path now (it may change when it restarts), or "" when it is not attached.
std::string pathOf(VirtualMonitor *monitor);
// Changes the open refusal of an attached monitor (0 = opens again).
void setOpenErrno(VirtualMonitor *monitor, int openErrno);
// Hides an attached monitor for another `ms` from now (0 = visible at once).
void setAppearAfterMs(VirtualMonitor *monitor, int ms);

int openCalls();            // hid_open and hid_open_path calls since the last resetCounters()
int enumerateCalls();       // hid_enumerate calls since the last resetCounters()
int lastNonblockingValue(); // argument of the last hid_set_nonblocking, -1 if none
void resetCounters();

// Hooks for the preloaded build: firstUse runs once, before the first hid_* call is served;
// afterClose runs after every hid_close with the monitor the handle belonged to.
using FirstUseHook = void (*)();
using CloseHook = void (*)(VirtualMonitor *monitor);
void setHooks(FirstUseHook firstUse, CloseHook afterClose);
// For tests of what happens between a listing and an open: runs after every hid_enumerate has
// made its list, outside the shim's lock (it may attach and remove monitors); nullptr: none.
using EnumerateHook = void (*)();
void setEnumerateHook(EnumerateHook afterEnumerate);

} // namespace vmshim
