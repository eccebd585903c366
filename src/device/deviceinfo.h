#pragma once

#include <QMetaType>
#include <QString>

#include <cstdint>

// The monitor's identity from its last successful identity reply.
struct DeviceInfo
{
    static constexpr int kSerialLength = 12; // protocol::kIdentitySerialSize

    std::uint8_t model = 0;
    char serial[kSerialLength + 1] = {}; // always zero-terminated
    std::int8_t hwRevision = 0;
    std::uint32_t fwVersion = 0; // major in bits 16-23, minor 8-15, patch 0-7

    // As every face shows them: "0X12", "V2.3.5", the serial as plain text.
    QString modelText() const;
    QString firmwareText() const;
    QString serialText() const;
};
Q_DECLARE_METATYPE(DeviceInfo)

// Fills the caller's 64-byte buffer with the identity request.
void buildIdentityRequest(std::uint8_t *request);

// Parses a 64-byte identity reply; false (and `info` untouched) when the monitor reports failure.
bool parseIdentityReply(const std::uint8_t *reply, DeviceInfo *info);
