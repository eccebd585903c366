#include "deviceinfo.h"

#include "protocol.h"

#include <QtEndian>

#include <cstring>

namespace {

constexpr int kModelOffset = 7;
constexpr int kSerialOffset = 8;
constexpr int kHwRevisionOffset = 20;
constexpr int kFwVersionOffset = 40;

} // namespace

void buildIdentityRequest(std::uint8_t *request)
{
    std::memset(request, 0, protocol::kIdentityRequestSize);
    request[0] = protocol::kIdentityCommand;
}

bool parseIdentityReply(const std::uint8_t *reply, DeviceInfo *info)
{
    if (reply[protocol::kReplyStatusOffset] != protocol::kStatusOk)
        return false;

    DeviceInfo parsed;
    parsed.model = reply[kModelOffset];
    for (int i = 0; i < DeviceInfo::kSerialLength && reply[kSerialOffset + i] != 0; ++i)
        parsed.serial[i] = static_cast<char>(reply[kSerialOffset + i]);
    parsed.hwRevision = static_cast<std::int8_t>(reply[kHwRevisionOffset]);
    parsed.fwVersion = qFromLittleEndian<quint32>(reply + kFwVersionOffset);
    *info = parsed;
    return true;
}
