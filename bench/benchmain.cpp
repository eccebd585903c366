// vantor-bench: what the updater adds around the link, side by side with references measured in
// the same run. Prints one table; ends with a non-zero status only when a run did not work (an
// update failed, a window never showed), never because a figure missed its target.

#include "allocationcounter.h"
#include "bareloop.h"
#include "startupbench.h"
#include "transferbench.h"

#include "device/crc8.h"
#include "fixtures.h"
#include "hidshim.h"
#include "virtualmonitor.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultReportIntervalUs = 1000; // full-speed USB: one report per millisecond
constexpr int kQuickReportIntervalUs = 100;
constexpr int kHeaderSize = 128;
constexpr int kFramePayload = 1136;

// Packages for the quick mode and the small end of the allocation slope, in whole frames.
constexpr int kQuickAppFrames = 120;
constexpr int kQuickLangFrames = 60;
constexpr int kSlopeAppFrames = 20;
constexpr int kSlopeLangFrames = 10;

constexpr double kLinkTarget = 1.01;
constexpr double kHostTarget = 1.10;
constexpr double kStartUpTarget = 1.30;
constexpr int kPackageAllowanceFactor = 2;

constexpr double kCrcFullMs = 300;
constexpr double kCrcQuickMs = 20;
constexpr size_t kCrcFullBytes = 1 << 20;
constexpr size_t kCrcQuickBytes = 64 << 10;
constexpr int kCrcRounds = 5;

struct Options
{
    bool quick = false;
    int intervalUs = kDefaultReportIntervalUs;
    int linkRuns = 2;
    int hostRuns = 15;
    int startRuns = 5;
    int updateRuns = 2;
    std::set<std::string> skip;
};

int failures = 0;

void fail(const std::string &what)
{
    std::printf("FAILED: %s\n", what.c_str());
    ++failures;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

const char *verdict(bool met)
{
    return met ? "met" : "MISSED";
}

void heading()
{
    std::printf("\n%-44s %14s %14s %8s  %-22s %s\n", "measure", "updater", "reference", "ratio",
                "target", "");
}

void row(const char *measure, const std::string &updater, const std::string &reference,
         double ratio, const char *target, const char *result)
{
    std::printf("%-44s %14s %14s %8.3f  %-22s %s\n", measure, updater.c_str(), reference.c_str(),
                ratio, target, result);
}

void note(const char *measure, const std::string &value, const char *remark = "")
{
    std::printf("%-44s %14s %14s %8s  %s\n", measure, value.c_str(), "", "", remark);
}

std::string fixed(double value, const char *unit, int decimals = 1)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

// ---- 1. update time against the link bound

void linkBound(TransferBench &bench, const Options &options)
{
    std::vector<double> updaterRatios;
    std::vector<double> bareRatios;
    TransferBench::Run last;
    double lastBound = 0;
    for (int i = 0; i < options.linkRuns; ++i) {
        const TransferBench::Run update = bench.runUpdate(options.intervalUs, true);
        const TransferBench::Run bare = bench.runBareLoop(options.intervalUs);
        if (!update.ok || !bare.ok) {
            fail("update at the link's pace");
            return;
        }
        const double reportMs = options.intervalUs / 1000.0;
        const double bound = (update.reportsOut + update.repliesIn) * reportMs + bench.pauseMs();
        const double bareBound = (bare.reportsOut + bare.repliesIn) * reportMs;
        updaterRatios.push_back(update.wallMs / bound);
        bareRatios.push_back(bare.wallMs / bareBound);
        last = update;
        lastBound = bound;
    }
    char measure[64];
    std::snprintf(measure, sizeof measure, "1 update / link bound (%d us/report)",
                  options.intervalUs);
    const double ratio = median(updaterRatios);
    row(measure, fixed(ratio * lastBound, "ms"), fixed(lastBound, "ms"), ratio, "<= 1.01 x bound",
        verdict(ratio <= kLinkTarget));
    note("  reports out + in, pause",
         std::to_string(last.reportsOut) + " + " + std::to_string(last.repliesIn),
         ("pause " + fixed(bench.pauseMs(), "ms", 0) + ", measured " + fixed(last.pauseMs, "ms") +
          " end frame to next identity")
             .c_str());
    note("  bare loop / its bound", fixed(median(bareRatios), "x", 4),
         "the rig's own floor at this pace (scheduler wake-ups)");
    note("  updater / bare loop, same pace", fixed(ratio / median(bareRatios), "x", 4));
    note("  updater runs (ratio min..max)",
         fixed(*std::min_element(updaterRatios.begin(), updaterRatios.end()), "", 4) + ".." +
             fixed(*std::max_element(updaterRatios.begin(), updaterRatios.end()), "", 4));
}

// ---- 2. host cost per frame at zero latency

void hostCost(TransferBench &bench, const Options &options)
{
    std::vector<double> updater;
    std::vector<double> bare;
    std::vector<double> wallLessPause;
    std::vector<double> alone;
    int frames = 0;
    // Interleaved, so both see the same background load.
    for (int i = 0; i < options.hostRuns; ++i) {
        const TransferBench::Run update = bench.runUpdate(0, true);
        const TransferBench::Run reference = bench.runBareLoop(0);
        const TransferBench::Run unheard = bench.runUpdate(0, false);
        if (!update.ok || !reference.ok || !unheard.ok) {
            fail("update at zero latency");
            return;
        }
        frames = update.frames;
        updater.push_back(update.hostMs * 1000 / update.frames);
        bare.push_back(reference.hostMs * 1000 / reference.frames);
        alone.push_back(unheard.hostMs * 1000 / unheard.frames);
        wallLessPause.push_back((update.wallMs - update.pauseMs) * 1000 / update.frames);
    }
    const double ratio = median(updater) / median(bare);
    row("2 host time per frame, zero latency", fixed(median(updater), "us", 2),
        fixed(median(bare), "us", 2), ratio, "<= 1.10 x bare loop", verdict(ratio <= kHostTarget));
    note("  frames per update, runs",
         std::to_string(frames) + ", " + std::to_string(updater.size()));
    note("  updater, no progress receiver", fixed(median(alone), "us", 2),
         ("ratio " + fixed(median(alone) / median(bare), "", 3) +
          ": the rest is Qt's queued delivery to the window")
             .c_str());
    note("  updater incl. thread hand-over", fixed(median(wallLessPause), "us", 2),
         "(start to updateEnd, less the pause) per frame");
}

// ---- 3. heap allocations during a transfer

void allocations(TransferBench &large, TransferBench &small)
{
    struct Pair
    {
        TransferBench::Run large;
        TransferBench::Run small;
        double ownExtra() const
        {
            return double(large.allocations.own) - double(small.allocations.own);
        }
    };
    const auto measure = [&](bool receiver) {
        Pair pair{large.runUpdate(0, receiver, true), small.runUpdate(0, receiver, true)};
        if (!pair.large.ok || !pair.small.ok)
            fail("counted update");
        return pair;
    };
    // A first update on each worker sets up what its thread keeps for later ones (timer lists,
    // event queues); that is start-up cost, not transfer cost.
    large.runUpdate(0, true);
    small.runUpdate(0, true);
    const Pair alone = measure(false);
    const Pair queued = measure(true);
    const TransferBench::Run bare = large.runBareLoop(0, true);
    const double frames = alone.large.frames - alone.small.frames;

    const double own = alone.ownExtra() / frames;
    row("3 allocations per frame, updater's code", fixed(own, "", 2), fixed(0, "", 2), 0,
        "0 per frame", verdict(alone.ownExtra() == 0));
    note("  updates of N frames: allocations",
         std::to_string(alone.large.frames) + ": " + std::to_string(alone.large.allocations.own) +
             ", " + std::to_string(alone.small.frames) + ": " +
             std::to_string(alone.small.allocations.own),
         "no receiver; the difference is the per-frame cost");
    note("  per frame, queued progress receiver", fixed(queued.ownExtra() / frames, "", 2),
         "Qt's queued signal (QMetaCallEvent, arguments)");
    note("  per whole update, queued receiver", std::to_string(queued.large.allocations.own));
    note("  bare loop, per whole update", std::to_string(bare.allocations.own));
    note("  rig (virtual monitor) per frame",
         fixed(double(alone.large.allocations.rig - alone.small.allocations.rig) / frames, "", 2),
         "booked apart, not the updater's");
}

// ---- 4. start-up and memory

long rigPeakKiB(const Options &options)
{
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    if (length <= 0)
        return -1;
    self[length] = 0;
    const std::string command = std::string("'") + self + "' --rig-memory" +
                                (options.quick ? " --quick" : "") + " 2>/dev/null";
    FILE *child = popen(command.c_str(), "r");
    if (!child)
        return -1;
    long kib = -1;
    if (std::fscanf(child, "rig-kib %ld", &kib) != 1)
        kib = -1;
    pclose(child);
    return kib;
}

void startUpAndMemory(const Options &options, qint64 shippedPackageBytes)
{
    const StartupBench bench(StartupBench::Paths{UPDATER_EXECUTABLE, MINIMAL_EXECUTABLE,
                                                 HOOK_LIBRARY, VMON_PRELOAD_LIBRARY});
    std::vector<double> minimalMs, updaterMs, minimalKiB, idleKiB, updateKiB, updateMs;
    for (int i = 0; i < options.startRuns; ++i) {
        const StartupBench::Launch minimal = bench.startUp(MINIMAL_EXECUTABLE);
        const StartupBench::Launch updater = bench.startUp(UPDATER_EXECUTABLE);
        for (const StartupBench::Launch *run : {&minimal, &updater}) {
            if (!run->shown || !run->exitedCleanly) {
                fail("start-up run: " + run->problem);
                return;
            }
        }
        minimalMs.push_back(minimal.shownMs);
        updaterMs.push_back(updater.shownMs);
        minimalKiB.push_back(minimal.peakKiB);
        idleKiB.push_back(updater.peakKiB);
    }
    for (int i = 0; i < options.updateRuns; ++i) {
        const StartupBench::Launch run = bench.update(0);
        if (!run.updateOk || !run.closed || !run.exitedCleanly) {
            fail("whole update in the program: " + run.problem);
            return;
        }
        updateKiB.push_back(run.peakKiB);
        updateMs.push_back(run.closedMs - run.shownMs);
    }

    const double startRatio = median(updaterMs) / median(minimalMs);
    row("4 start-up to window shown", fixed(median(updaterMs), "ms"),
        fixed(median(minimalMs), "ms"), startRatio, "<= 1.30 x minimal",
        verdict(startRatio <= kStartUpTarget));
    note("  start-up runs (updater min..max)",
         fixed(*std::min_element(updaterMs.begin(), updaterMs.end()), "") + ".." +
             fixed(*std::max_element(updaterMs.begin(), updaterMs.end()), "ms"));

    const double minimal = median(minimalKiB);
    const double peak = *std::max_element(updateKiB.begin(), updateKiB.end());
    const double allowance = kPackageAllowanceFactor * double(shippedPackageBytes) / 1024;
    const long rig = rigPeakKiB(options);
    row("4 peak RSS, whole update", fixed(peak, "KiB", 0), fixed(minimal + allowance, "KiB", 0),
        peak / (minimal + allowance), "<= minimal + 2 x pkgs",
        verdict(peak <= minimal + allowance));
    note("  minimal program", fixed(minimal, "KiB", 0));
    note("  updater, window only (no update)", fixed(median(idleKiB), "KiB", 0));
    note("  2 x package bytes", fixed(allowance, "KiB", 0),
         (std::to_string(shippedPackageBytes) + " bytes in the bundle").c_str());
    if (rig >= 0) {
        note("  of which the rig (monitor's copy)", fixed(double(rig), "KiB", 0),
             "bare loop through the same monitor");
        note("  peak less the rig", fixed(peak - rig, "KiB", 0),
             verdict(peak - rig <= minimal + allowance));
    }
    const double growth = peak - median(idleKiB);
    note("  update's growth over the idle window", fixed(growth, "KiB", 0),
         (std::string("less the rig ") + (rig >= 0 ? fixed(growth - rig, "KiB", 0) : "?") +
          " vs 2 x package bytes")
             .c_str());
    note("  whole update in the program", fixed(median(updateMs), "ms"),
         "window shown to hid_close, zero latency, 200 ms pause included");
}

// Child of startUpAndMemory: how much the monitor alone adds to a process's peak while it takes
// the shipped packages (or the quick ones) through the bare loop.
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

std::vector<std::uint8_t> readBytes(const char *path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

int rigMemory()
{
    const std::vector<std::uint8_t> app = readBytes(UPDATER_APP_PACKAGE);
    const std::vector<std::uint8_t> lang = readBytes(UPDATER_LANG_PACKAGE);
    if (app.size() < kHeaderSize || lang.size() < kHeaderSize)
        return 1;
    const long before = vmHwmKiB();
    VirtualMonitor monitor;
    vmshim::attach(&monitor);
    const bool ok = BareLoop::run(
        {{0, app.data(), app.data() + kHeaderSize, int(app.size()) - kHeaderSize},
         {1, lang.data(), lang.data() + kHeaderSize, int(lang.size()) - kHeaderSize}});
    const long after = vmHwmKiB();
    vmshim::attach(nullptr);
    if (!ok || before < 0)
        return 1;
    std::printf("rig-kib %ld\n", after - before);
    return 0;
}

// ---- 5. CRC-8 throughput

void crcThroughput(const Options &options)
{
    const size_t size = options.quick ? kCrcQuickBytes : kCrcFullBytes;
    const double minMs = options.quick ? kCrcQuickMs : kCrcFullMs;
    std::vector<std::uint8_t> source(size);
    std::vector<std::uint8_t> target(size);
    for (size_t i = 0; i < size; ++i)
        source[i] = std::uint8_t(i * 131 + 7);
    // Through a volatile pointer, so the copy is really made each time.
    void *(*volatile copy)(void *, const void *, size_t) = std::memcpy;
    volatile unsigned sink = 0;

    const auto rate = [&](auto &&work) {
        double best = 0;
        for (int round = 0; round < kCrcRounds; ++round) {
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
    row("5 crc8 throughput", fixed(crc, "MB/s", 0), fixed(memcpyRate, "MB/s", 0), crc / memcpyRate,
        "for the record (memcpy)", "");
    note("  crc8 of one frame (1151 bytes)", fixed(1151 / crc, "us", 2));
}

bool parse(int argc, char **argv, Options &options)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        const auto value = [&](int &target) {
            if (i + 1 >= argc)
                return false;
            target = std::atoi(argv[++i]);
            return target >= 0;
        };
        if (arg == "--quick") {
            options.quick = true;
            options.intervalUs = kQuickReportIntervalUs;
            options.linkRuns = options.hostRuns = options.startRuns = options.updateRuns = 1;
        } else if (arg == "--interval-us") {
            if (!value(options.intervalUs))
                return false;
        } else if (arg == "--link-runs") {
            if (!value(options.linkRuns))
                return false;
        } else if (arg == "--host-runs") {
            if (!value(options.hostRuns))
                return false;
        } else if (arg == "--start-runs") {
            if (!value(options.startRuns))
                return false;
        } else if (arg == "--update-runs") {
            if (!value(options.updateRuns))
                return false;
        } else if (arg == "--skip" && i + 1 < argc) {
            options.skip.insert(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

void usage()
{
    std::fprintf(stderr, "usage: vantor-bench [--quick] [--interval-us N] [--link-runs N] "
                         "[--host-runs N]\n"
                         "                    [--start-runs N] [--update-runs N] "
                         "[--skip link|host|alloc|startup|crc]...\n");
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc >= 2 && std::strcmp(argv[1], "--rig-memory") == 0)
        return rigMemory();

    Options options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // rows appear as they are measured

    fixtures::Files files;
    const auto write = [&files](const char *name, int frames, quint16 marker) {
        return files.write(QLatin1String(name),
                           fixtures::package(frames * kFramePayload - 100, 7, marker));
    };
    const QString config = QStringLiteral(UPDATER_CONFIG);
    const QString appPath = options.quick ? write("app.bin", kQuickAppFrames, fixtures::kAppMarker)
                                          : QStringLiteral(UPDATER_APP_PACKAGE);
    const QString langPath = options.quick
                                 ? write("lang.bin", kQuickLangFrames, fixtures::kLangMarker)
                                 : QStringLiteral(UPDATER_LANG_PACKAGE);
    TransferBench bench(config, appPath, langPath);
    TransferBench small(config, write("app-small.bin", kSlopeAppFrames, fixtures::kAppMarker),
                        write("lang-small.bin", kSlopeLangFrames, fixtures::kLangMarker));
    if (!bench.valid() || !small.valid()) {
        fail("packages or configuration could not be loaded");
        return 1;
    }

    const qint64 shippedBytes = QFileInfo(QStringLiteral(UPDATER_APP_PACKAGE)).size() +
                                QFileInfo(QStringLiteral(UPDATER_LANG_PACKAGE)).size();
    std::printf("vantor-bench%s: packages %lld bytes (%s), platform %s\n",
                options.quick ? " --quick" : "", static_cast<long long>(bench.packageBytes()),
                options.quick ? "quick fixtures" : "shipped",
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM")
                                               : (std::getenv("DISPLAY") ? "xcb" : "default"));
    heading();
    if (!options.skip.count("link"))
        linkBound(bench, options);
    if (!options.skip.count("host"))
        hostCost(bench, options);
    if (!options.skip.count("alloc"))
        allocations(bench, small);
    if (!options.skip.count("startup"))
        startUpAndMemory(options, shippedBytes);
    if (!options.skip.count("crc"))
        crcThroughput(options);
    std::printf("\n");
    return failures == 0 ? 0 : 1;
}
