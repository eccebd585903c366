#pragma once

#include <cstdint>

// Byte layout of the 1152-byte update frames and their replies. The functions work on a buffer the
// caller owns, so one buffer serves every frame of a package without allocating.
namespace UpdateFrame {

// Marker, sequence 0, package type and the zero bytes after it; the rest is set per frame.
void prepare(std::uint8_t *frame, int binType);

// Start frame: the 128-byte package header with its first four bytes replaced by the payload size
// less 128, big-endian, which is what the monitor expects. Finishes the frame with its CRC.
void setStart(std::uint8_t *frame, std::uint16_t sequence, const std::uint8_t *header,
              std::int32_t payloadSize);

// Data frame with `length` (at most 1136) payload bytes and zeros after them, CRC included.
void setData(std::uint8_t *frame, std::uint16_t sequence, const std::uint8_t *data, int length);

// The end frame never varies: marker, command 4, zeros, CRC 0x70.
void buildEnd(std::uint8_t *frame);

// Whether a 64-byte frame reply accepts the frame.
bool accepted(const std::uint8_t *reply);

} // namespace UpdateFrame
