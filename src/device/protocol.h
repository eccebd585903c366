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

// Identity reply: status at kReplyStatusOffset, then these fields.
constexpr int kIdentityModelOffset = 7;
constexpr int kIdentitySerialOffset = 8;
constexpr int kIdentitySerialSize = 12;
constexpr int kIdentityHwRevisionOffset = 20;
constexpr int kIdentityFwVersionOffset = 40; // 32-bit little-endian
constexpr int kIdentityFwVersionSize = 4;
// A reply shorter than this lacks fields the updater reads.
constexpr int kIdentityReplyMinSize = kIdentityFwVersionOffset + kIdentityFwVersionSize;

// Gates: a model byte from kAnyModel on passes for every hardware type; revision bytes count from
// kFirstRevision, and the build's limit refuses that many revisions from there.
constexpr int kAnyModel = 0xF0;
constexpr int kFirstRevision = 64; // '@'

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
constexpr int kReplyMinSize = kReplyStatusOffset + 1; // shorter replies carry no status
constexpr std::uint8_t kStatusOk = 0;

// Package file: signature, 16-bit count of words to skip, then the marker naming the package type.
constexpr std::uint8_t kPackageSignature[] = {0xCA, 0xAB, 0xBA, 0xAC};
constexpr int kPackageSignatureSize = sizeof kPackageSignature;
constexpr int kPackageCountOffset = 4;
constexpr int kPackageWordSize = 2;
constexpr std::uint16_t kAppMarker = 0xFEED;
constexpr std::uint16_t kLangMarker = 0xBEEF;

constexpr int kWriteTimeoutMs = 8000;
constexpr int kIdentityReplyTimeoutMs = 8000;
constexpr int kEndReplyTimeoutMs = 8000;
constexpr int kDataReplyTimeoutMs =
    30000; // start and data frames: the monitor erases and writes flash

} // namespace protocol
