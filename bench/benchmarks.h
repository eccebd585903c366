#pragma once

#include "benchtable.h"

#include <QMap>
#include <QString>
#include <QStringList>
#include <QtGlobal>

#include <set>
#include <string>

class TransferBench;

// The targets of the measures that have one, as docs/performance.md states them.
namespace BenchTargets {
constexpr BenchTable::Target kLinkBound{1.01, "bound"};
constexpr BenchTable::Target kHostCost{1.10, "bare loop"};
constexpr BenchTable::Target kStartUp{1.30, "minimal"};
constexpr BenchTable::Target kUpdateAll{1.05, "one monitor"};
constexpr BenchTable::Target kHistoryExport{2.00, "sqlite3"};
// The same on copies of one short ok row, where the cost per row outweighs the cost per byte.
constexpr BenchTable::Target kHistoryExportShortRows{1.50, "sqlite3"};
// `history report` against the sqlite3 shell running the same statements.
constexpr BenchTable::Target kFleetReport{1.50, "sqlite3"};
// `history report --server` against psql running the query by hand on the same server.
constexpr BenchTable::Target kServerReport{1.50, "psql"};
// The peak of `history --json` on the full file against that on a tenth of its rows.
constexpr BenchTable::Target kHistoryPeakFlat{1.10, "1/10 rows"};
// The peak of `history --json`, whatever the number of rows.
constexpr int kHistoryPeakMiB = 64;
// Peak memory may exceed the minimal program's by this many times the package bytes.
constexpr int kPackageAllowanceFactor = 2;
// Checking a release of the shipped packages' size (1.4 MB), in milliseconds.
constexpr double kReleaseCheckMs = 30;
// `update --release` of the build's own packages against the plain update on the same monitor.
constexpr BenchTable::Target kReleaseUpdate{1.01, "update"};
} // namespace BenchTargets

// What the command line asks for (benchmain.cpp).
struct BenchOptions
{
    static constexpr int kDefaultReportIntervalUs = 1000; // full-speed USB: one report per ms
    static constexpr int kQuickReportIntervalUs = 100;

    bool quick = false;
    int intervalUs = kDefaultReportIntervalUs;
    int linkRuns = 2;
    int hostRuns = 15;
    int startRuns = 5;
    int updateRuns = 2;
    int historyRows = 300000;
    int reportRows = 1000000;
    std::set<std::string> skip;
};

// The measures, one file each, in the order of the table.
// 1 linkbound.cpp: a whole update at the link's pace against the link's bound.
void benchLinkBound(BenchTable &table, TransferBench &bench, const BenchOptions &options);
// 2 hostcost.cpp: host time per frame at zero latency against the bare loop.
void benchHostCost(BenchTable &table, TransferBench &bench, const BenchOptions &options);
// 3 allocations.cpp: heap allocations per frame, from updates of two sizes.
void benchAllocations(BenchTable &table, TransferBench &large, TransferBench &small);
// 4 startupmemory.cpp: start-up to the window and peak memory of whole processes.
void benchStartUpAndMemory(BenchTable &table, const BenchOptions &options,
                           qint64 shippedPackageBytes);
// 5 crcthroughput.cpp: crc8 against memcpy.
void benchCrcThroughput(BenchTable &table, const BenchOptions &options);
// 6 updateall.cpp: the real program's `update --all` for 1, 2, 4 and 8 monitors.
void benchUpdateAll(BenchTable &table, const BenchOptions &options);
// The wall time in seconds of one whole run of the real program with `arguments` against this
// many preloaded virtual monitors, `extraEnv` laid over the environment; negative, with the
// reason in `problem`, when it did not end with 0.
double timedUpdaterRun(const QStringList &arguments, int monitors, const BenchOptions &options,
                       const QMap<QString, QString> &extraEnv, std::string &problem);
// 7 historyexport.cpp: the real program's `history --json` on a large file against sqlite3 -json.
void benchHistoryExport(BenchTable &table, const BenchOptions &options);
// 8 fleetreport.cpp: the real program's `history report` against the sqlite3 shell's same
// statements.
void benchFleetReport(BenchTable &table, const BenchOptions &options);
// 8c serverreport.cpp: the real program's `history report --server` against psql's query by hand
// on a throwaway server.
void benchServerReport(BenchTable &table, const BenchOptions &options);
// 9 releasecheck.cpp: reading and checking a 1.4 MB release file, as `update --release` does.
void benchReleaseCheck(BenchTable &table, const BenchOptions &options);
// 10 releaseupdate.cpp: the real program's `update --release` of its own packages against its
// plain `update`.
void benchReleaseUpdate(BenchTable &table, const BenchOptions &options);

// The hidden child mode of measure 4 (--rig-memory): prints how much the virtual monitor alone adds
// to a process's peak while it takes the shipped packages; returns the exit status.
int rigMemoryChild();
