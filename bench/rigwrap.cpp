// The benchmark is linked with --wrap for every hid_* call the updater makes (bench/CMakeLists.txt
// lists them), so every call into the virtual monitor passes through here and the allocations the
// monitor makes are booked to the rig.

#include "allocationcounter.h"

#include <hidapi.h>

extern "C" {

// The __real_ names have no definition of their own: under --wrap the linker binds them to the
// original functions and sends outside calls of hid_* to the __wrap_ ones. The names must match
// exactly, which is why all of them need C linkage.
hid_device_info *__real_hid_enumerate(unsigned short vendorId, unsigned short productId);
void __real_hid_free_enumeration(hid_device_info *devices);
hid_device *__real_hid_open(unsigned short vendorId, unsigned short productId,
                            const wchar_t *serial);
hid_device *__real_hid_open_path(const char *path);
int __real_hid_set_nonblocking(hid_device *device, int nonblock);
int __real_hid_write(hid_device *device, const unsigned char *data, size_t length);
int __real_hid_read_timeout(hid_device *device, unsigned char *data, size_t length,
                            int milliseconds);
void __real_hid_close(hid_device *device);

hid_device_info *__wrap_hid_enumerate(unsigned short vendorId, unsigned short productId)
{
    // The scope object lives until the function returns, so it covers the whole call below, result
    // included. It has to be a named local; a temporary would end before the call.
    AllocationCounter::RigScope rig;
    return __real_hid_enumerate(vendorId, productId);
}

void __wrap_hid_free_enumeration(hid_device_info *devices)
{
    // Releasing the list goes through the same scope as building it, so both ends of its life fall
    // to the rig.
    AllocationCounter::RigScope rig;
    __real_hid_free_enumeration(devices);
}

hid_device *__wrap_hid_open(unsigned short vendorId, unsigned short productId,
                            const wchar_t *serial)
{
    AllocationCounter::RigScope rig;
    return __real_hid_open(vendorId, productId, serial);
}

hid_device *__wrap_hid_open_path(const char *path)
{
    AllocationCounter::RigScope rig;
    return __real_hid_open_path(path);
}

int __wrap_hid_set_nonblocking(hid_device *device, int nonblock)
{
    AllocationCounter::RigScope rig;
    return __real_hid_set_nonblocking(device, nonblock);
}

int __wrap_hid_write(hid_device *device, const unsigned char *data, size_t length)
{
    // Called on the transfer path, so without this scope the monitor's work on a written report
    // would count as the updater's.
    AllocationCounter::RigScope rig;
    return __real_hid_write(device, data, length);
}

int __wrap_hid_read_timeout(hid_device *device, unsigned char *data, size_t length,
                            int milliseconds)
{
    AllocationCounter::RigScope rig;
    // Arguments and result pass through unchanged, so the timeout and the return codes keep their
    // meaning for the caller.
    return __real_hid_read_timeout(device, data, length, milliseconds);
}

void __wrap_hid_close(hid_device *device)
{
    AllocationCounter::RigScope rig;
    // The scope also spans whatever the monitor does while it closes the device.
    __real_hid_close(device);
}

} // extern "C"
