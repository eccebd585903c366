// 2. Host time per frame at zero latency: the worker against the bare loop, interleaved.

#include "benchmarks.h"
#include "benchtable.h"
#include "transferbench.h"

#include <vector>

void benchHostCost(BenchTable &table, TransferBench &bench, const BenchOptions &options)
{
    // One entry per round in each vector, all per frame and in microseconds, so runs can be
    // compared by their medians.
    std::vector<double> updater;
    std::vector<double> bare;
    std::vector<double> wallLessPause;
    std::vector<double> alone;
    int frames = 0;
    // Interleaved, so both see the same background load.
    for (int i = 0; i < options.hostRuns; ++i) {
        // The first argument is the report interval, zero here so that no link time hides the
        // host's own; the second says whether progress has a receiver.
        const TransferBench::Run update = bench.runUpdate(0, true);
        const TransferBench::Run reference = bench.runBareLoop(0);
        const TransferBench::Run unheard = bench.runUpdate(0, false);
        // Checked before the divisions below, which rely on the frame counts of finished runs.
        if (!update.ok || !reference.ok || !unheard.ok) {
            table.fail("update at zero latency");
            return;
        }
        frames = update.frames;
        // Milliseconds times 1000 over frames: 50 ms for 2000 frames is 25 us per frame.
        updater.push_back(update.hostMs * 1000 / update.frames);
        bare.push_back(reference.hostMs * 1000 / reference.frames);
        alone.push_back(unheard.hostMs * 1000 / unheard.frames);
        // The pause is waiting and not work, so it is taken out before the wall time is spread
        // over the frames.
        wallLessPause.push_back((update.wallMs - update.pauseMs) * 1000 / update.frames);
    }
    const double updaterUs = BenchTable::median(updater);
    const double bareUs = BenchTable::median(bare);
    const double aloneUs = BenchTable::median(alone);
    table.row("2 host time per frame, zero latency", BenchTable::fixed(updaterUs, "us", 2),
              BenchTable::fixed(bareUs, "us", 2), updaterUs / bareUs, BenchTargets::kHostCost);
    table.note("  frames per update, runs",
               std::to_string(frames) + ", " + std::to_string(updater.size()));
    // Set against the first row, this shows what delivering progress costs.
    table.note("  updater, no progress receiver", BenchTable::fixed(aloneUs, "us", 2),
               "ratio " + BenchTable::fixed(aloneUs / bareUs, "", 3) +
                   ": the rest is Qt's queued delivery to the window");
    table.note("  updater incl. thread hand-over",
               BenchTable::fixed(BenchTable::median(wallLessPause), "us", 2),
               "(start to updateEnd, less the pause) per frame");
}
