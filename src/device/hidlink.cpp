#include "hidlink.h"

#include "protocol.h"

#include <hidapi.h>

#include <cstring>

using namespace protocol;

HidLink::~HidLink()
{
    close();
}

bool HidLink::open()
{
    if (handle())
        return true;
    hid_device *opened = hid_open(kVendorId, kProductId, nullptr);
    if (opened)
        hid_set_nonblocking(opened, 0);
    m_handle.store(opened, std::memory_order_release);
    return opened != nullptr;
}

void HidLink::close()
{
    if (hid_device *held = m_handle.exchange(nullptr, std::memory_order_acq_rel))
        hid_close(held);
}

int HidLink::write(const std::uint8_t *data, int length, int /*timeoutMs*/)
{
    hid_device *device = handle();
    if (!device || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    // Unnumbered reports: report ID 0 in front of the 64 data bytes.
    unsigned char report[kReportBufferSize] = {};
    for (int offset = 0; offset < length; offset += kReportSize) {
        std::memcpy(report + 1, data + offset, kReportSize);
        if (hid_write(device, report, sizeof report) < 0)
            return kWriteFailed;
    }
    return length;
}

int HidLink::read(std::uint8_t *buffer, int length, int timeoutMs)
{
    hid_device *device = handle();
    if (!device || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    for (int offset = 0; offset < length; offset += kReportSize) {
        // A short report still fills its slot: the monitor always sends whole reports.
        if (hid_read_timeout(device, buffer + offset, kReportSize, timeoutMs) <= 0)
            return kReadFailed;
    }
    return length;
}
