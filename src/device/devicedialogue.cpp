/*
 * Runs two blocking exchanges over a link the caller has opened. The identity exchange stops at
 * the first failing step and reports it as text, while the end exchange reports nothing to its
 * caller.
 */
#include "devicedialogue.h"

#include "device/deviceinfo.h"
#include "device/hidlink.h"
#include "device/protocol.h"
#include "device/updateframe.h"

#include <cstdint>

using namespace protocol;

bool DeviceDialogue::queryIdentity(HidLink &link, DeviceInfo *info, QString *why)
{
    std::uint8_t request[kIdentityRequestSize];
    std::uint8_t reply[kReplySize];
    buildIdentityRequest(request);
    if (link.write(request, kIdentityRequestSize, kWriteTimeoutMs) < 0) {
        *why = QStringLiteral("request write failed: %1").arg(link.lastError());
        return false;
    }
    const int received = link.read(reply, kReplySize, kIdentityReplyTimeoutMs);
    if (received < 0) {
        *why = QStringLiteral("reply read failed: %1").arg(link.lastError());
        return false;
    }
    // The link zero-fills what a short report lacks, and zero is also the good status. Without
    // this check a 20-byte reply could pass as firmware V0.0.0.
    if (received < kIdentityReplyMinSize) {
        *why = QStringLiteral("reply of %1 byte(s), %2 needed")
                   .arg(received)
                   .arg(kIdentityReplyMinSize);
        return false;
    }
    if (!parseIdentityReply(reply, info)) {
        *why = QStringLiteral("monitor answered with status 0x%1")
                   .arg(reply[kReplyStatusOffset], 2, 16, QLatin1Char('0'));
        return false;
    }
    return true;
}

void DeviceDialogue::sendEnd(HidLink &link)
{
    std::uint8_t frame[kFrameSize];
    std::uint8_t reply[kReplySize];
    UpdateFrame::buildEnd(frame);
    if (link.write(frame, kFrameSize, kWriteTimeoutMs) < 0)
        return;
    // Waits up to 8 seconds; a failure here is visible only in the link's last error.
    link.read(reply, kReplySize, kEndReplyTimeoutMs);
}
