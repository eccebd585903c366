// 9. Checking a release file of the shipped size (1.4 MB): read, signature, manifest, digests and
// both packages through their loader, as `update --release` does before the first byte.

#include "benchmarks.h"
#include "benchtable.h"

#include "fixtures.h"
#include "release/release.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"
#include "release/releasetrust.h"

#include <QDateTime>
#include <QFile>
#include <QTemporaryDir>

#include <chrono>
#include <ctime>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// Two packages as large as the shipped ones: about 1.4 MB in all.
constexpr int kPackagePayloadBytes = 700000;
constexpr int kFullRuns = 30;
constexpr int kQuickRuns = 5;

// The thread's own CPU time: on a machine shared with other work the wall clock says more about
// the others than about the check.
double threadCpuMs()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return double(now.tv_sec) * 1000.0 + double(now.tv_nsec) / 1e6;
}

QString hexOf(const QByteArray &bytes)
{
    return QString::fromLatin1(ReleaseKey::sha256(bytes).toHex());
}

} // namespace

void benchReleaseCheck(BenchTable &table, const BenchOptions &options)
{
    const QByteArray app = fixtures::package(kPackagePayloadBytes, 7, fixtures::kAppMarker);
    const QByteArray lang = fixtures::package(kPackagePayloadBytes, 7, fixtures::kLangMarker);
    ReleaseManifest manifest;
    manifest.version = QStringLiteral("V2.4.0");
    manifest.hwType = 0x1200;
    manifest.language = QStringLiteral("JP");
    manifest.made = QDateTime::currentDateTimeUtc();
    manifest.made.setTime(QTime(manifest.made.time().hour(), 0));
    manifest.appSize = app.size();
    manifest.appSha256 = hexOf(app);
    manifest.langSize = lang.size();
    manifest.langSha256 = hexOf(lang);
    const ReleaseKey key = ReleaseKey::generate();
    const QByteArray file = ReleaseFile::assemble(manifest.toText(), app, lang, key);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("bench.vrel"));
    QFile out(path);
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size()) {
        table.fail("9 release check: the release file cannot be written");
        return;
    }
    out.close();
    ReleaseTrust trust;
    trust.addKey(key);

    std::vector<double> times;
    std::vector<double> cpuTimes;
    const int runs = options.quick ? kQuickRuns : kFullRuns;
    for (int run = 0; run < runs; ++run) {
        const Clock::time_point start = Clock::now();
        const double cpuStart = threadCpuMs();
        const Release release = Release::read(path, trust);
        cpuTimes.push_back(threadCpuMs() - cpuStart);
        const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        if (!release.isValid()) {
            table.fail("9 release check: the release was refused: " +
                       release.problem().toStdString());
            return;
        }
        times.push_back(ms);
    }
    const double median = BenchTable::median(times);
    const double cpu = BenchTable::median(cpuTimes);
    const std::string size = std::to_string(file.size() / 1000) + " kB";
    table.row("9 release check", BenchTable::fixed(median, "ms", 2), size, 0, "<= 30 ms",
              BenchTable::verdict(median <= BenchTargets::kReleaseCheckMs));
    table.note("  the same in this thread's CPU time", BenchTable::fixed(cpu, "ms", 2),
               cpu <= BenchTargets::kReleaseCheckMs ? "within the target" : "above the target");
}
