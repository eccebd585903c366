/*
 * Computes a checksum one byte at a time through a table built at compile time.
 */
#include "crc8.h"

#include <array>

namespace {

constexpr std::uint8_t kPolynomial = 0x07;

constexpr std::array<std::uint8_t, 256> makeTable()
{
    std::array<std::uint8_t, 256> table{};
    for (int i = 0; i < 256; ++i) {
        auto value = static_cast<std::uint8_t>(i);
        // For i = 1, seven shifts give 0x80; the eighth pushes that bit out and leaves 0x07.
        for (int bit = 0; bit < 8; ++bit)
            value =
                static_cast<std::uint8_t>((value & 0x80) ? (value << 1) ^ kPolynomial : value << 1);
        table[static_cast<std::size_t>(i)] = value;
    }
    return table;
}

constexpr std::array<std::uint8_t, 256> kTable = makeTable();

} // namespace

std::uint8_t crc8(const std::uint8_t *data, std::size_t length)
{
    // Also the result for zero length, when data is not read.
    std::uint8_t crc = 0;
    for (std::size_t i = 0; i < length; ++i)
        crc = kTable[crc ^ data[i]];
    return crc;
}
