// 3. Heap allocations per frame: updates of two sizes, the difference over the frame difference.

#include "benchmarks.h"
#include "benchtable.h"
#include "transferbench.h"

#include <string>

namespace {

// The same counted update at two sizes. What both runs spend once per update cancels out in the
// difference, leaving the cost of the additional frames.
struct Pair
{
    TransferBench::Run large;
    TransferBench::Run small;
    double ownExtra() const
    {
        // Converted before subtracting because the counts are unsigned: 5 in the large run and 7
        // in the small give -2, not a huge wrapped value.
        return double(large.allocations.own) - double(small.allocations.own);
    }
};

} // namespace

void benchAllocations(BenchTable &table, TransferBench &large, TransferBench &small)
{
    const auto measure = [&](bool receiver) {
        // Braced initialisation evaluates left to right, so the large update is over before the
        // small one starts.
        Pair pair{large.runUpdate(0, receiver, true), small.runUpdate(0, receiver, true)};
        if (!pair.large.ok || !pair.small.ok)
            table.fail("counted update");
        return pair;
    };
    // A first update on each worker sets up what its thread keeps for later ones (timer lists,
    // event queues); that is start-up cost, not transfer cost.
    large.runUpdate(0, true);
    small.runUpdate(0, true);
    const Pair alone = measure(false);
    const Pair queued = measure(true);
    const TransferBench::Run bare = large.runBareLoop(0, true);
    // Divisor of the per-frame figures below, so the two benches must differ in their number of
    // frames.
    const double frames = alone.large.frames - alone.small.frames;

    const double own = alone.ownExtra() / frames;
    // The verdict takes the raw difference, not the rounded figure: one extra allocation over 1000
    // frames prints as 0.00 and still misses. The ratio column holds a plain 0, as nothing can be
    // divided by a reference of zero.
    table.row("3 allocations per frame, updater's code", BenchTable::fixed(own, "", 2),
              BenchTable::fixed(0, "", 2), 0, "0 per frame",
              BenchTable::verdict(alone.ownExtra() == 0));
    table.note("  updates of N frames: allocations",
               std::to_string(alone.large.frames) + ": " +
                   std::to_string(alone.large.allocations.own) + ", " +
                   std::to_string(alone.small.frames) + ": " +
                   std::to_string(alone.small.allocations.own),
               "no receiver; the difference is the per-frame cost");
    table.note("  per frame, queued progress receiver",
               BenchTable::fixed(queued.ownExtra() / frames, "", 2),
               "Qt's queued signal (QMetaCallEvent, arguments)");
    table.note("  per whole update, queued receiver", std::to_string(queued.large.allocations.own));
    table.note("  bare loop, per whole update", std::to_string(bare.allocations.own));
    table.note("  rig (virtual monitor) per frame",
               BenchTable::fixed(double(alone.large.allocations.rig - alone.small.allocations.rig) /
                                     frames,
                                 "", 2),
               "booked apart, not the updater's");
}
