/*
 * Plays packages to the monitor as a strict sequence of request and reply on one hidapi handle.
 * run opens the device and hands each package to sendPackage, which puts the identity query and
 * the frames through exchange; send cuts a request into reports. A request goes out only after the
 * one before it was accepted, and the first failure ends the whole run.
 */
#include "bareloop.h"

#include "device/protocol.h"
#include "device/updateframe.h"

#include <hidapi.h>

#include <algorithm>
#include <cstring>

using namespace protocol;

namespace {

bool send(hid_device *device, const std::uint8_t *request, int length)
{
    // Byte 0 stays zero: hidapi expects the report number there, ahead of the data.
    unsigned char report[kReportBufferSize] = {};
    for (int offset = 0; offset < length; offset += kReportSize) {
        // Copies a full kReportSize even at the end, so length has to be a multiple of it.
        std::memcpy(report + 1, request + offset, kReportSize);
        if (hid_write(device, report, sizeof report) < 0)
            return false;
    }
    return true;
}

bool exchange(hid_device *device, const std::uint8_t *request, int length, int timeoutMs)
{
    std::uint8_t reply[kReplySize];
    // hid_read_timeout gives 0 on a timeout and -1 on an error, so the reply is inspected only
    // once bytes have arrived.
    return send(device, request, length) &&
           hid_read_timeout(device, reply, kReplySize, timeoutMs) > 0 &&
           UpdateFrame::accepted(reply);
}

bool sendPackage(hid_device *device, const BareLoop::Package &package)
{
    std::uint8_t identity[kIdentityRequestSize] = {kIdentityCommand};
    if (!exchange(device, identity, kIdentityRequestSize, kIdentityReplyTimeoutMs))
        return false;

    std::uint8_t frame[kFrameSize];
    UpdateFrame::prepare(frame, package.binType);
    std::uint16_t sequence = 1;
    UpdateFrame::setStart(frame, sequence, package.header, package.payloadSize);
    if (!exchange(device, frame, kFrameSize, kDataReplyTimeoutMs))
        return false;
    for (int sent = 0; sent < package.payloadSize;) {
        const int length = std::min(package.payloadSize - sent, kFrameContentSize);
        // The start frame took number 1, so data frames count from 2.
        UpdateFrame::setData(frame, ++sequence, package.payload + sent, length);
        sent += length;
        if (!exchange(device, frame, kFrameSize, kDataReplyTimeoutMs))
            return false;
    }
    UpdateFrame::buildEnd(frame);
    return exchange(device, frame, kFrameSize, kEndReplyTimeoutMs);
}

} // namespace

bool BareLoop::run(const std::vector<Package> &packages)
{
    hid_device *device = hid_open(kVendorId, kProductId, nullptr);
    if (!device)
        return false;
    hid_set_nonblocking(device, 0);
    bool ok = true;
    for (const Package &package : packages) {
        ok = sendPackage(device, package);
        // Leaves the loop rather than the function, so that the device is closed on failure too.
        if (!ok)
            break;
    }
    hid_close(device);
    return ok;
}
