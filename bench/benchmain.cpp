// vantor-bench: what the updater adds around the link, side by side with references measured in
// the same run. Prints one table; ends with a non-zero status only when a run did not work (an
// update failed, a window never showed), never because a figure missed its target. The measures
// live one per file (benchmarks.h); this reads the options, makes the packages and runs them.

#include "benchmarks.h"
#include "benchtable.h"
#include "transferbench.h"

#include "device/protocol.h"
#include "fixtures.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>

namespace {

// Packages for the quick mode and the small end of the allocation slope, in whole frames.
constexpr int kQuickAppFrames = 120;
constexpr int kQuickLangFrames = 60;
// These two frame counts stay below the quick pair, because the slope needs updates of two
// different sizes. Even under --quick the sizes lie 150 frames apart: 120 + 60 against 20 + 10.
constexpr int kSlopeAppFrames = 20;
constexpr int kSlopeLangFrames = 10;
// The last frame of each is not full.
constexpr int kLastFrameShortBy = 100;
constexpr int kQuickHistoryRows = 3000;

// Fills the options from left to right, so a later argument overrides an earlier one: `--quick
// --link-runs 3` leaves 3 link runs, while `--link-runs 3 --quick` ends with 1. On false the
// options may be half filled, and main() goes no further with them.
bool parse(int argc, char **argv, BenchOptions &options)
{
    // The options that take a count or a time.
    const std::map<std::string, int *> numbers = {
        {"--interval-us", &options.intervalUs}, {"--link-runs", &options.linkRuns},
        {"--host-runs", &options.hostRuns},     {"--start-runs", &options.startRuns},
        {"--update-runs", &options.updateRuns}, {"--history-rows", &options.historyRows},
        {"--report-rows", &options.reportRows}};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // An option that needs a value but stands last matches neither branch that takes one and
        // drops to the final else, so atoi never gets the null pointer at argv[argc].
        const bool hasValue = i + 1 < argc;
        const auto number = numbers.find(arg);
        if (arg == "--quick") {
            options.quick = true;
            options.intervalUs = BenchOptions::kQuickReportIntervalUs;
            options.linkRuns = options.hostRuns = options.startRuns = options.updateRuns = 1;
            options.historyRows = options.reportRows = kQuickHistoryRows;
        } else if (number != numbers.end() && hasValue) {
            *number->second = std::atoi(argv[++i]);
            // Zero is accepted; a negative number ends in the usage text.
            if (*number->second < 0)
                return false;
        } else if (arg == "--skip" && hasValue) {
            // The increment consumes the name, so the loop does not read it as an option of its
            // own. Being a set, skip takes the same name twice without effect.
            options.skip.insert(argv[++i]);
        } else {
            return false;
        }
    }
    return true;
}

// The names after --skip are the very strings main() looks up in options.skip, so a new measure
// needs its name in both places.
void usage()
{
    std::fprintf(stderr, "usage: vantor-bench [--quick] [--interval-us N] [--link-runs N] "
                         "[--host-runs N]\n"
                         "                    [--start-runs N] [--update-runs N] "
                         "[--history-rows N] [--report-rows N]\n"
                         "                    "
                         "[--skip "
                         "link|host|alloc|startup|crc|all|history|report|server-report|release|"
                         "release-update]...\n");
}

} // namespace

// Ends with 2 for a command line it cannot read, 1 when the packages do not load or some run
// failed, and 0 otherwise.
int main(int argc, char *argv[])
{
    // Taken before the options are parsed and before any Qt application object exists, since this
    // child reports on its own process's peak memory. It counts only as the first argument;
    // parse() does not know it.
    if (argc >= 2 && std::strcmp(argv[1], "--rig-memory") == 0)
        return rigMemoryChild();

    BenchOptions options;
    if (!parse(argc, argv, options)) {
        usage();
        return 2;
    }
    QCoreApplication app(argc, argv);
    std::setvbuf(stdout, nullptr, _IOLBF, 0); // rows appear as they are measured

    fixtures::Files files;
    // Asks for a payload that ends inside its last frame: 20 frames give 20 * kFrameContentSize -
    // 100 bytes, so the last one carries 100 bytes less than the others.
    const auto write = [&files](const char *name, int frames, quint16 marker) {
        return files.write(
            QLatin1String(name),
            fixtures::package(frames * protocol::kFrameContentSize - kLastFrameShortBy, 7, marker));
    };
    const QString config = QStringLiteral(UPDATER_CONFIG);
    const QString appPath = options.quick ? write("app.bin", kQuickAppFrames, fixtures::kAppMarker)
                                          : QStringLiteral(UPDATER_APP_PACKAGE);
    const QString langPath = options.quick
                                 ? write("lang.bin", kQuickLangFrames, fixtures::kLangMarker)
                                 : QStringLiteral(UPDATER_LANG_PACKAGE);
    TransferBench bench(config, appPath, langPath);
    // Made from fixtures in both modes, as the small end of the slope; only the large end switches
    // between fixtures and the shipped packages.
    TransferBench small(config, write("app-small.bin", kSlopeAppFrames, fixtures::kAppMarker),
                        write("lang-small.bin", kSlopeLangFrames, fixtures::kLangMarker));
    BenchTable table;
    if (!bench.valid() || !small.valid()) {
        table.fail("packages or configuration could not be loaded");
        return 1;
    }

    // Read from the build's own packages even under --quick, unlike bench.packageBytes() printed
    // below, which then gives the size of the quick fixtures.
    const qint64 shippedBytes = QFileInfo(QStringLiteral(UPDATER_APP_PACKAGE)).size() +
                                QFileInfo(QStringLiteral(UPDATER_LANG_PACKAGE)).size();
    std::printf("vantor-bench%s: packages %lld bytes (%s), platform %s\n",
                options.quick ? " --quick" : "", static_cast<long long>(bench.packageBytes()),
                options.quick ? "quick fixtures" : "shipped",
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM")
                                               : (std::getenv("DISPLAY") ? "xcb" : "default"));
    table.heading();
    if (!options.skip.count("link"))
        benchLinkBound(table, bench, options);
    if (!options.skip.count("host"))
        benchHostCost(table, bench, options);
    if (!options.skip.count("alloc"))
        benchAllocations(table, bench, small);
    if (!options.skip.count("startup"))
        benchStartUpAndMemory(table, options, shippedBytes);
    if (!options.skip.count("crc"))
        benchCrcThroughput(table, options);
    // Leaves out only the `update --all` measure; the name does not stand for every measure.
    if (!options.skip.count("all"))
        benchUpdateAll(table, options);
    if (!options.skip.count("history"))
        benchHistoryExport(table, options);
    if (!options.skip.count("report"))
        benchFleetReport(table, options);
    if (!options.skip.count("server-report"))
        benchServerReport(table, options);
    if (!options.skip.count("release"))
        benchReleaseCheck(table, options);
    if (!options.skip.count("release-update"))
        benchReleaseUpdate(table, options);
    std::printf("\n");
    // A row marked MISSED does not raise this count, only a call to fail() does.
    return table.failures() == 0 ? 0 : 1;
}
