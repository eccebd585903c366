#pragma once

#include <cstddef>
#include <cstdint>

// CRC-8/SMBUS: polynomial 0x07, initial value 0, not reflected, no final XOR.
std::uint8_t crc8(const std::uint8_t *data, std::size_t length);
