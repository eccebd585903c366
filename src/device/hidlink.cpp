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
    if (m_handle)
        return true;
    m_handle = hid_open(kVendorId, kProductId, nullptr);
    if (m_handle)
        hid_set_nonblocking(m_handle, 0);
    return m_handle != nullptr;
}

void HidLink::close()
{
    if (m_handle)
        hid_close(m_handle);
    m_handle = nullptr;
}

int HidLink::write(const std::uint8_t *data, int length, int /*timeoutMs*/)
{
    if (!m_handle || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    // Unnumbered reports: report ID 0 in front of the 64 data bytes.
    unsigned char report[kReportBufferSize] = {};
    for (int offset = 0; offset < length; offset += kReportSize) {
        std::memcpy(report + 1, data + offset, kReportSize);
        if (hid_write(m_handle, report, sizeof report) < 0)
            return kWriteFailed;
    }
    return length;
}

int HidLink::read(std::uint8_t *buffer, int length, int timeoutMs)
{
    if (!m_handle || length % kReportSize != 0)
        return kNotOpen;
    if (length <= 0)
        return 0;

    for (int offset = 0; offset < length; offset += kReportSize) {
        // A short report still fills its slot: the monitor always sends whole reports.
        if (hid_read_timeout(m_handle, buffer + offset, kReportSize, timeoutMs) <= 0)
            return kReadFailed;
    }
    return length;
}
