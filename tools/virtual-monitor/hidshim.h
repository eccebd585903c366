#pragma once

// hidapi routed to a VirtualMonitor. Linking this in place of the real hidapi (or preloading the
// shared build) makes hid_open find the attached monitor instead of a USB device.

#include <hidapi.h>

class VirtualMonitor;

namespace vmshim {

constexpr unsigned short kVendorId = 0xC257;
constexpr unsigned short kProductId = 0x330B;

// What hid_open finds; nullptr = nothing attached.
void attach(VirtualMonitor *monitor);
VirtualMonitor *attached();
int openCalls();            // hid_open calls since the last resetCounters()
int lastNonblockingValue(); // argument of the last hid_set_nonblocking, -1 if none
void resetCounters();

// Hooks for the preloaded build: firstUse runs once, before the first hid_* call is served;
// afterClose runs after every hid_close with the monitor the handle belonged to.
using FirstUseHook = void (*)();
using CloseHook = void (*)(VirtualMonitor *monitor);
void setHooks(FirstUseHook firstUse, CloseHook afterClose);

} // namespace vmshim
