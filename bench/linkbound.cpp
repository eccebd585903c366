// 1. A whole update at the link's pace: the real worker against the time the reports alone take.

#include "benchmarks.h"
#include "benchtable.h"
#include "transferbench.h"

#include <algorithm>
#include <cstdio>
#include <vector>

void benchLinkBound(BenchTable &table, TransferBench &bench, const BenchOptions &options)
{
    std::vector<double> updaterRatios;
    std::vector<double> bareRatios;
    TransferBench::Run last;
    double lastBound = 0;
    for (int i = 0; i < options.linkRuns; ++i) {
        // Both loops run at the same interval within each round, so they meet the same scheduler
        // and load.
        const TransferBench::Run update = bench.runUpdate(options.intervalUs, true);
        const TransferBench::Run bare = bench.runBareLoop(options.intervalUs);
        if (!update.ok || !bare.ok) {
            table.fail("update at the link's pace");
            return;
        }
        // Divided by 1000.0 and not 1000, as integer division would turn an interval of 125 us
        // into 0 ms.
        const double reportMs = options.intervalUs / 1000.0;
        // The least time the link allows: one interval per report in either direction, plus the
        // pause. With 2000 reports out, 100 in, 1 ms each and a pause of 200 ms the bound is 2300
        // ms.
        const double bound = (update.reportsOut + update.repliesIn) * reportMs + bench.pauseMs();
        // The bare loop's bound has no pause in it.
        const double bareBound = (bare.reportsOut + bare.repliesIn) * reportMs;
        updaterRatios.push_back(update.wallMs / bound);
        bareRatios.push_back(bare.wallMs / bareBound);
        last = update;
        lastBound = bound;
    }
    char measure[64];
    std::snprintf(measure, sizeof measure, "1 update / link bound (%d us/report)",
                  options.intervalUs);
    const double ratio = BenchTable::median(updaterRatios);
    const double bareRatio = BenchTable::median(bareRatios);
    // The time shown is the median ratio times the last bound, so that time, bound and ratio agree
    // within the row; it need not be the time of any one run.
    table.row(measure, BenchTable::fixed(ratio * lastBound, "ms"),
              BenchTable::fixed(lastBound, "ms"), ratio, BenchTargets::kLinkBound);
    table.note("  reports out + in, pause",
               std::to_string(last.reportsOut) + " + " + std::to_string(last.repliesIn),
               "pause " + BenchTable::fixed(bench.pauseMs(), "ms", 0) + ", measured " +
                   BenchTable::fixed(last.pauseMs, "ms") + " end frame to next identity");
    table.note("  bare loop / its bound", BenchTable::fixed(bareRatio, "x", 4),
               "the rig's own floor at this pace (scheduler wake-ups)");
    table.note("  updater / bare loop, same pace", BenchTable::fixed(ratio / bareRatio, "x", 4));
    // The spread is read through iterators into updaterRatios, so linkRuns must be at least 1.
    table.note(
        "  updater runs (ratio min..max)",
        BenchTable::fixed(*std::min_element(updaterRatios.begin(), updaterRatios.end()), "", 4) +
            ".." +
            BenchTable::fixed(*std::max_element(updaterRatios.begin(), updaterRatios.end()), "",
                              4));
}
