/*
 * Builds the identity request, decodes its reply into plain fields and formats those fields for
 * display.
 */
#include "deviceinfo.h"

#include "firmwareversion.h"
#include "protocol.h"

#include <QtEndian>

#include <cstring>

using namespace protocol;

void buildIdentityRequest(std::uint8_t *request)
{
    // Only the command byte is non-zero, so no leftover buffer content goes out.
    std::memset(request, 0, kIdentityRequestSize);
    request[0] = kIdentityCommand;
}

bool parseIdentityReply(const std::uint8_t *reply, DeviceInfo *info)
{
    if (reply[kReplyStatusOffset] != kStatusOk)
        return false;

    // Filled apart from *info, and zeroed, so the serial stays terminated even when all 12
    // characters are used.
    DeviceInfo parsed;
    parsed.model = reply[kIdentityModelOffset];
    for (int i = 0; i < DeviceInfo::kSerialLength && reply[kIdentitySerialOffset + i] != 0; ++i)
        parsed.serial[i] = static_cast<char>(reply[kIdentitySerialOffset + i]);
    parsed.hwRevision = static_cast<std::int8_t>(reply[kIdentityHwRevisionOffset]);
    // Bytes 05 03 02 00 give 0x00020305, shown as V2.3.5.
    parsed.fwVersion = qFromLittleEndian<quint32>(reply + kIdentityFwVersionOffset);
    *info = parsed;
    return true;
}

QString DeviceInfo::modelText() const
{
    return QString::asprintf("0X%02x", model);
}

QString DeviceInfo::firmwareText() const
{
    return FirmwareVersion::fromPacked(fwVersion).text();
}

QString DeviceInfo::serialText() const
{
    return QString::fromUtf8(serial, int(strnlen(serial, kSerialLength)));
}
