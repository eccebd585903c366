// 5. crc8 throughput, for the record, beside memcpy of the same buffer.

#include "benchmarks.h"
#include "benchtable.h"

#include "device/crc8.h"
#include "device/protocol.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Least time one round runs; kRounds rounds are made for each of the two rates, so a full measure
// takes about 2 x 5 x 300 ms = 3 s.
constexpr double kFullMs = 300;
constexpr double kQuickMs = 20;
constexpr size_t kFullBytes = 1 << 20;
constexpr size_t kQuickBytes = 64 << 10;
constexpr int kRounds = 5;

} // namespace

void benchCrcThroughput(BenchTable &table, const BenchOptions &options)
{
    const size_t size = options.quick ? kQuickBytes : kFullBytes;
    const double minMs = options.quick ? kQuickMs : kFullMs;
    std::vector<std::uint8_t> source(size);
    std::vector<std::uint8_t> target(size);
    // 131 is odd, so the low byte takes all 256 values before it repeats: 7, 138, 13 and so on.
    for (size_t i = 0; i < size; ++i)
        source[i] = std::uint8_t(i * 131 + 7);
    // Through a volatile pointer, so the copy is really made each time.
    void *(*volatile copy)(void *, const void *, size_t) = std::memcpy;
    // Takes a value from both loops; being volatile, it keeps the compiler from dropping work
    // whose result nobody reads.
    volatile unsigned sink = 0;

    // Repeats the work until minMs has passed, so a round ends on a whole buffer and may run over
    // by part of one. The fastest round counts, as the one least disturbed: 300 buffers of 1048576
    // bytes in 300 ms give about 1049 MB/s.
    const auto rate = [&](auto &&work) {
        double best = 0;
        for (int round = 0; round < kRounds; ++round) {
            const Clock::time_point start = Clock::now();
            double elapsedMs = 0;
            size_t bytes = 0;
            while (elapsedMs < minMs) {
                work();
                bytes += size;
                elapsedMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
            }
            best = std::max(best, bytes / (elapsedMs / 1000) / 1e6);
        }
        return best;
    };
    const double crc = rate([&] { sink = sink + crc8(source.data(), size); });
    const double memcpyRate = rate([&] {
        copy(target.data(), source.data(), size);
        sink = sink + target[size / 2];
    });
    table.row("5 crc8 throughput", BenchTable::fixed(crc, "MB/s", 0),
              BenchTable::fixed(memcpyRate, "MB/s", 0), crc / memcpyRate, "for the record (memcpy)",
              "");
    // The CRC covers every byte of a frame before its own.
    const std::string frame =
        "  crc8 of one frame (" + std::to_string(protocol::kFrameCrcOffset) + " bytes)";
    // One MB/s is one byte per microsecond, so bytes divided by the rate are already microseconds.
    table.note(frame.c_str(), BenchTable::fixed(protocol::kFrameCrcOffset / crc, "us", 2));
}
