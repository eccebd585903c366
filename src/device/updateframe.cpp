/*
 * Fills update frames in a caller-owned buffer of 1152 bytes. One prepared buffer can serve a
 * whole transfer: prepare() writes the marker and type, and the later calls replace command,
 * sequence, content and checksum.
 */
#include "updateframe.h"

#include "crc8.h"
#include "protocol.h"

#include <QtEndian>

#include <cstring>

using namespace protocol;

namespace {

void setCommand(std::uint8_t *frame, std::uint8_t command, std::uint16_t sequence)
{
    frame[kFrameCommandOffset] = command;
    qToLittleEndian<quint16>(sequence, frame + kFrameSequenceOffset);
    // Keeps the previous frame's bytes from trailing a shorter block.
    std::memset(frame + kFrameContentOffset, 0, kFrameContentSize);
}

void seal(std::uint8_t *frame)
{
    // Covers the 1151 bytes before it, so it must come after every other change.
    frame[kFrameCrcOffset] = crc8(frame, kFrameCrcOffset);
}

} // namespace

namespace UpdateFrame {

void prepare(std::uint8_t *frame, int binType)
{
    std::memset(frame, 0, kFrameSize);
    frame[0] = kFrameMarker;
    qToLittleEndian<quint16>(static_cast<quint16>(binType), frame + kFrameBinTypeOffset);
}

void setStart(std::uint8_t *frame, std::uint16_t sequence, const std::uint8_t *header,
              std::int32_t payloadSize)
{
    setCommand(frame, kCommandStart, sequence);
    // Copied first because the size then overwrites its first four bytes. A payload of 100 gives
    // -28, sent as FF FF FF E4.
    std::memcpy(frame + kFrameContentOffset, header, kHeaderSize);
    // The monitor wants the size less 128 in place of the signature, even when that is negative.
    qToBigEndian<quint32>(static_cast<quint32>(payloadSize) - kHeaderSize,
                          frame + kFrameContentOffset);
    seal(frame);
}

// length may be at most 1136, or the copy would run past the content area.
void setData(std::uint8_t *frame, std::uint16_t sequence, const std::uint8_t *data, int length)
{
    setCommand(frame, kCommandData, sequence);
    if (length > 0)
        std::memcpy(frame + kFrameContentOffset, data, static_cast<std::size_t>(length));
    seal(frame);
}

void buildEnd(std::uint8_t *frame)
{
    prepare(frame, 0);
    setCommand(frame, kCommandEnd, 0);
    seal(frame);
}

bool accepted(const std::uint8_t *reply)
{
    return reply[kReplyStatusOffset] == kStatusOk;
}

} // namespace UpdateFrame
