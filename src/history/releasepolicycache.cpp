/*
 * Keeps the policy as one JSON file and each release file under its own digest in a subfolder,
 * with one bounded reader behind both loads. The saves make the folder first and pass the writer's
 * reason back through *why; the loads answer only true or false. The digest is compared on
 * loading, so a release whose bytes have changed counts as absent.
 */
#include "releasepolicycache.h"

#include "base/safefilewriter.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QRegularExpression>

namespace {

// A cached policy of a few releases is kilobytes; a release file is bounded by its reader.
constexpr qint64 kMaxPolicyBytes = 4 * 1024 * 1024;
constexpr qint64 kMaxReleaseBytes = 64 * 1024 * 1024;

// The size is checked before reading, so an oversized file is not pulled into memory; one of
// exactly `limit` bytes still passes. On failure *bytes is left as it was.
bool readAtMost(const QString &path, qint64 limit, QByteArray *bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || file.size() > limit)
        return false;
    *bytes = file.readAll();
    return true;
}

// The digest becomes part of a file name, so its form is checked first. Uppercase hex does not
// match: loadRelease compares with toHex(), which writes lowercase.
bool isDigest(const QString &sha256)
{
    static const QRegularExpression hex(QStringLiteral("^[0-9a-f]{64}$"));
    return hex.match(sha256).hasMatch();
}

} // namespace

ReleasePolicyCache::ReleasePolicyCache(const QString &folder) : m_folder(folder) {}

bool ReleasePolicyCache::save(const ReleasePolicy &policy, QString *why) const
{
    if (!QDir().mkpath(m_folder)) {
        *why = QStringLiteral("%1 cannot be made").arg(m_folder);
        return false;
    }
    const SafeFileWriter::Result written = SafeFileWriter::write(
        m_folder + QLatin1Char('/') + QLatin1String(kPolicyFile), policy.toJson());
    *why = written.reason;
    return written.ok();
}

bool ReleasePolicyCache::load(ReleasePolicy *policy) const
{
    QByteArray bytes;
    return readAtMost(m_folder + QLatin1Char('/') + QLatin1String(kPolicyFile), kMaxPolicyBytes,
                      &bytes) &&
           ReleasePolicy::fromJson(bytes, policy);
}

bool ReleasePolicyCache::saveRelease(const QString &sha256, const QByteArray &file,
                                     QString *why) const
{
    const QString folder = m_folder + QLatin1Char('/') + QLatin1String(kReleaseFolder);
    if (!isDigest(sha256) || !QDir().mkpath(folder)) {
        *why = QStringLiteral("%1 cannot be made").arg(folder);
        return false;
    }
    const SafeFileWriter::Result written =
        SafeFileWriter::write(folder + QLatin1Char('/') + sha256 + QStringLiteral(".vrel"), file);
    *why = written.reason;
    return written.ok();
}

bool ReleasePolicyCache::loadRelease(const QString &sha256, QByteArray *file) const
{
    if (!isDigest(sha256))
        return false;
    QByteArray bytes;
    if (!readAtMost(m_folder + QLatin1Char('/') + QLatin1String(kReleaseFolder) + QLatin1Char('/') +
                        sha256 + QStringLiteral(".vrel"),
                    kMaxReleaseBytes, &bytes))
        return false;
    if (QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()) !=
        sha256)
        return false;
    *file = bytes;
    return true;
}
