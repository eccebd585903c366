// 10. `vantor-updater update --release FILE` against the plain `update` on the same virtual
// monitor: the release carries the very packages and configuration the build embeds, so both send
// the same frames, and what the release adds (reading and checking the file, its keys) is all that
// differs. Whole processes, taken in turn, the median of a few.

#include "benchmarks.h"
#include "benchtable.h"

#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasemanifest.h"

#include <QDateTime>
#include <QFile>
#include <QSettings>
#include <QTemporaryDir>

#include <string>
#include <vector>

namespace {

constexpr int kFullRuns = 3;

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The build's packages and configuration as a release signed by a new key; empty on failure.
// The shipped packages also under --quick: the plain update sends them.
QByteArray releaseOfTheBuild(const ReleaseKey &key)
{
    const QByteArray app = fileBytes(QStringLiteral(UPDATER_APP_PACKAGE));
    const QByteArray lang = fileBytes(QStringLiteral(UPDATER_LANG_PACKAGE));
    const QSettings config(QStringLiteral(UPDATER_CONFIG), QSettings::IniFormat);
    ReleaseManifest manifest;
    manifest.version = config.value(QStringLiteral("version")).toString().trimmed();
    manifest.hwType = config.value(QStringLiteral("hwtype")).toString().trimmed().toInt(nullptr, 0);
    manifest.hwLimit =
        config.value(QStringLiteral("hwlimit")).toString().trimmed().toInt(nullptr, 0);
    manifest.language = config.value(QStringLiteral("language")).toString().trimmed();
    manifest.made = QDateTime::currentDateTimeUtc();
    manifest.made.setTime(QTime(manifest.made.time().hour(), 0));
    manifest.appSize = app.size();
    manifest.appSha256 = QString::fromLatin1(ReleaseKey::sha256(app).toHex());
    manifest.langSize = lang.size();
    manifest.langSha256 = QString::fromLatin1(ReleaseKey::sha256(lang).toHex());
    if (app.isEmpty() || lang.isEmpty())
        return {};
    return ReleaseFile::assemble(manifest.toText(), app, lang, key);
}

} // namespace

void benchReleaseUpdate(BenchTable &table, const BenchOptions &options)
{
    const ReleaseKey key = ReleaseKey::generate();
    QTemporaryDir keys;
    QTemporaryDir files;
    const QString path = files.filePath(QStringLiteral("build.vrel"));
    const QByteArray release = releaseOfTheBuild(key);
    if (release.isEmpty() || !writeFile(path, release) ||
        !writeFile(keys.filePath(QStringLiteral("bench.pub")), key.publicText())) {
        table.fail("10 update --release: the release of the build's packages cannot be made");
        return;
    }
    std::vector<double> embedded;
    std::vector<double> fromRelease;
    const int runs = options.quick ? 1 : kFullRuns;
    for (int run = 0; run < runs; ++run) {
        std::string problem;
        const QMap<QString, QString> trusted{{QStringLiteral("VANTOR_RELEASE_KEYS"), keys.path()}};
        const double plain =
            timedUpdaterRun({QStringLiteral("update")}, 1, options, trusted, problem);
        const double signed_ =
            timedUpdaterRun({QStringLiteral("update"), QStringLiteral("--release"), path}, 1,
                            options, trusted, problem);
        if (plain < 0 || signed_ < 0) {
            table.fail(problem);
            return;
        }
        embedded.push_back(plain);
        fromRelease.push_back(signed_);
    }
    const double plain = BenchTable::median(embedded);
    const double signed_ = BenchTable::median(fromRelease);
    table.row("10 update --release", BenchTable::fixed(signed_, "s", 2),
              BenchTable::fixed(plain, "s", 2), signed_ / plain, BenchTargets::kReleaseUpdate);
}
