#pragma once

#include <cstdint>

// Fixed numbers of the monitor's USB HID protocol. The monitor's firmware defines every one of
// them; none may change.
namespace protocol {

constexpr unsigned short kVendorId = 0xC257;
constexpr unsigned short kProductId = 0x330B;

constexpr int kReportSize = 64;                    // data bytes of one HID report
constexpr int kReportBufferSize = kReportSize + 1; // report ID 0 in front on the way out
constexpr int kReplySize = kReportSize;

constexpr std::uint8_t kIdentityCommand = 0x43; // 'C'
constexpr int kIdentityRequestSize = kReportSize;

constexpr int kFrameSize = 1152; // 18 reports
constexpr std::uint8_t kFrameMarker = 0xAC;
constexpr std::uint8_t kCommandStart = 1;
constexpr std::uint8_t kCommandData = 2;
constexpr std::uint8_t kCommandEnd = 4;
constexpr int kFrameCommandOffset = 1;
constexpr int kFrameSequenceOffset = 2;
constexpr int kFrameBinTypeOffset = 4;
constexpr int kFrameContentOffset = 15;
constexpr int kFrameCrcOffset = kFrameSize - 1;
constexpr int kFrameContentSize = kFrameCrcOffset - kFrameContentOffset; // 1136
constexpr int kHeaderSize = 128;

// Sequence 1 is the start frame, so a package can take at most this many data frames before the
// 16-bit counter would wrap.
constexpr int kMaxDataFrames = 0xFFFF - 1;

constexpr int kReplyStatusOffset = 1;
constexpr std::uint8_t kStatusOk = 0;

constexpr int kWriteTimeoutMs = 8000;
constexpr int kIdentityReplyTimeoutMs = 8000;
constexpr int kEndReplyTimeoutMs = 8000;
constexpr int kDataReplyTimeoutMs =
    30000; // start and data frames: the monitor erases and writes flash

} // namespace protocol
