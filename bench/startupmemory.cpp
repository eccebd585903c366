// 4. Start-up to the window and peak memory, of whole processes launched with the preloaded hook,
// and the child mode that measures the rig's own share of that memory.

#include "bareloop.h"
#include "benchmarks.h"
#include "benchtable.h"
#include "startupbench.h"

#include "device/protocol.h"
#include "hidshim.h"
#include "virtualmonitor.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using protocol::kHeaderSize;

using BenchTargets::kPackageAllowanceFactor;

// Runs this program again in its child mode.
long rigPeakKiB(const BenchOptions &options)
{
    // readlink() adds no terminating zero, so one byte is held back for it.
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = 0;
    // A fresh process is needed because a peak does not go down: memory this one has already used
    // would hide the rig's share. --quick is handed on to the child.
    const std::string command = std::string("'") + self + "' --rig-memory" +
                                (options.quick ? " --quick" : "") + " 2>/dev/null";
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    long kib = -1;
    // Must match the line rigMemoryChild() prints. A child that failed prints nothing, which
    // leaves -1 for "not measured".
    if (std::fscanf(child, "rig-kib %ld", &kib) != 1)
        kib = -1;
    pclose(child);
    return kib;
}

// The line reads like "VmHWM:   12345 kB". The label is 6 characters long, and atol() skips the
// blanks and stops at the unit. Gives -1 if there is no such line.
long vmHwmKiB()
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmHWM:", 0) == 0)
            return std::atol(line.c_str() + 6);
    }
    return -1;
}

// An unreadable file gives an empty vector, which rigMemoryChild() turns away by its size check.
std::vector<std::uint8_t> readBytes(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

} // namespace

void benchStartUpAndMemory(BenchTable &table, const BenchOptions &options,
                           qint64 shippedPackageBytes)
{
    const StartupBench bench(StartupBench::Paths{UPDATER_EXECUTABLE, MINIMAL_EXECUTABLE,
                                                 HOOK_LIBRARY, VMON_PRELOAD_LIBRARY});
    std::vector<double> minimalMs, updaterMs, minimalKiB, idleKiB, updateKiB, updateMs;
    for (int i = 0; i < options.startRuns; ++i) {
        // The two programs take turns, so caches and load change alike for both.
        const StartupBench::Launch minimal = bench.startUp(MINIMAL_EXECUTABLE);
        const StartupBench::Launch updater = bench.startUp(UPDATER_EXECUTABLE);
        for (const StartupBench::Launch *run : {&minimal, &updater}) {
            // Ends the measure on the first bad run, so the medians below do not include times
            // left at 0.
            if (!run->shown || !run->exitedCleanly) {
                table.fail("start-up run: " + run->problem);
                return;
            }
        }
        minimalMs.push_back(minimal.shownMs);
        updaterMs.push_back(updater.shownMs);
        minimalKiB.push_back(minimal.peakKiB);
        idleKiB.push_back(updater.peakKiB);
    }
    for (int i = 0; i < options.updateRuns; ++i) {
        // With an interval of zero the figure shows the program's own time and not the link's.
        const StartupBench::Launch run = bench.update(0);
        if (!run.updateOk || !run.closed || !run.exitedCleanly) {
            table.fail("whole update in the program: " + run.problem);
            return;
        }
        updateKiB.push_back(run.peakKiB);
        // Both times count from the spawn, so start-up cancels out: shown at 180 ms and closed at
        // 620 ms make an update of 440 ms.
        updateMs.push_back(run.closedMs - run.shownMs);
    }

    table.row("4 start-up to window shown", BenchTable::fixed(BenchTable::median(updaterMs), "ms"),
              BenchTable::fixed(BenchTable::median(minimalMs), "ms"),
              BenchTable::median(updaterMs) / BenchTable::median(minimalMs),
              BenchTargets::kStartUp);
    table.note("  start-up runs (updater min..max)",
               BenchTable::fixed(*std::min_element(updaterMs.begin(), updaterMs.end()), "") + ".." +
                   BenchTable::fixed(*std::max_element(updaterMs.begin(), updaterMs.end()), "ms"));

    const double minimal = BenchTable::median(minimalKiB);
    const double idle = BenchTable::median(idleKiB);
    // The highest peak of the updates is held against the median of the minimal program. It is
    // read through an iterator, so updateRuns must be at least 1.
    const double peak = *std::max_element(updateKiB.begin(), updateKiB.end());
    // Bytes to KiB: with a factor of 2, packages of 1048576 bytes would allow 2048 KiB above the
    // minimal program.
    const double allowance = kPackageAllowanceFactor * double(shippedPackageBytes) / 1024;
    const std::string target =
        "<= minimal + " + std::to_string(kPackageAllowanceFactor) + " x pkgs";
    const long rig = rigPeakKiB(options);
    table.row("4 peak RSS, whole update", BenchTable::fixed(peak, "KiB", 0),
              BenchTable::fixed(minimal + allowance, "KiB", 0), peak / (minimal + allowance),
              target, BenchTable::verdict(peak <= minimal + allowance));
    table.note("  minimal program", BenchTable::fixed(minimal, "KiB", 0));
    table.note("  updater, window only (no update)", BenchTable::fixed(idle, "KiB", 0));
    table.note(("  " + std::to_string(kPackageAllowanceFactor) + " x package bytes").c_str(),
               BenchTable::fixed(allowance, "KiB", 0),
               std::to_string(shippedPackageBytes) + " bytes in the bundle");
    // Without a rig figure these two lines are left out, and the growth note below shows "?" in
    // its place. The verdict of the row above counts the rig's memory in; this one takes it off.
    if (rig >= 0) {
        table.note("  of which the rig (monitor's copy)", BenchTable::fixed(double(rig), "KiB", 0),
                   "bare loop through the same monitor");
        table.note("  peak less the rig", BenchTable::fixed(peak - rig, "KiB", 0),
                   BenchTable::verdict(peak - rig <= minimal + allowance));
    }
    // Measured from the updater's own idle window, so the memory of Qt and the window drops out
    // and the update's share remains.
    const double growth = peak - idle;
    table.note("  update's growth over the idle window", BenchTable::fixed(growth, "KiB", 0),
               "less the rig " + (rig >= 0 ? BenchTable::fixed(growth - rig, "KiB", 0) : "?") +
                   " vs " + std::to_string(kPackageAllowanceFactor) + " x package bytes");
    table.note("  whole update in the program",
               BenchTable::fixed(BenchTable::median(updateMs), "ms"),
               "window shown to hid_close, zero latency, 200 ms pause included");
}

// Prints the rig's memory for rigPeakKiB() to read and returns the exit code: 0 if the line was
// printed, 1 if not.
int rigMemoryChild()
{
    const std::vector<std::uint8_t> app = readBytes(UPDATER_APP_PACKAGE);
    const std::vector<std::uint8_t> lang = readBytes(UPDATER_LANG_PACKAGE);
    // Both packages need a full header, because the payload pointers and lengths below start right
    // after it.
    if (app.size() < kHeaderSize || lang.size() < kHeaderSize)
        return 1;
    // Read after the packages are loaded, so their buffers belong to the starting level. Only
    // growth beyond the earlier peak shows: 9000 KiB before and 11500 after give 2500.
    const long before = vmHwmKiB();
    VirtualMonitor monitor;
    vmshim::attach(&monitor);
    // Each entry is the package number, its header, its payload and the payload's length without
    // the header.
    const bool ok = BareLoop::run(
        {{0, app.data(), app.data() + kHeaderSize, int(app.size()) - kHeaderSize},
         {1, lang.data(), lang.data() + kHeaderSize, int(lang.size()) - kHeaderSize}});
    const long after = vmHwmKiB();
    // Detached before any return, since monitor is a local and the shim would otherwise keep a
    // pointer to a destroyed object.
    vmshim::attach(nullptr);
    if (!ok || before < 0)
        return 1;
    std::printf("rig-kib %ld\n", after - before);
    return 0;
}
