/*
 * Turns a release file into a Release that carries either a configuration with its packages or the
 * first check that failed. read() bounds the size and loads the bytes, then fromBytes() runs the
 * other checks, each leaving through refuse() on failure. Both outcomes pass through finish(),
 * which builds the Config and the PackageSet, and stamp(), which records the outcome in the set.
 * m_failed and m_problem drive these steps, so they have to be set before finish() or stamp()
 * runs. describe() stands apart and reads a file's own claims without a ReleaseTrust.
 */
#include "release.h"

#include "base/logging.h"
#include "config/config.h"
#include "release/releasefile.h"
#include "release/releasekey.h"
#include "release/releasetrust.h"
#include "update/updateresult.h"

#include <QFile>
#include <QFileInfo>

namespace {

// toHex() writes lowercase digits. The digest comparison in fromBytes() is an exact text match, so
// it depends on that.
QString hex(const QByteArray &raw)
{
    return QString::fromLatin1(raw.toHex());
}

} // namespace

Release::Release() = default;

// Sets the check and the problem before finish(), which reads m_failed to choose the configuration
// and hands m_problem to the package set. Returning the object lets a check refuse and leave in
// one statement.
Release &Release::refuse(Check check, const QString &problem)
{
    m_failed = check;
    m_problem = problem;
    qCInfo(lcPackage).noquote() << "release" << m_path << "refused:" << problem;
    finish({}, {});
    return *this;
}

Release Release::read(const QString &path, const ReleaseTrust &trust)
{
    Release release;
    // Set before the first check because refuse() logs it.
    release.m_path = path;
    QFile file(path);
    const QFileInfo info(path);
    if (!info.isFile() || !file.open(QIODevice::ReadOnly))
        return release.refuse(
            Check::Size,
            QStringLiteral("size: %1 cannot be read: %2").arg(path, file.errorString()));
    // Before a byte is read: a size no release can have is refused as it stands.
    const qint64 size = file.size();
    if (size > ReleaseFile::kMaxBytes)
        return release.refuse(Check::Size,
                              QStringLiteral("size: %1 bytes, more than the %2 a release can be")
                                  .arg(size)
                                  .arg(ReleaseFile::kMaxBytes));
    // A file that shrank after size() was taken yields fewer bytes and is refused below rather
    // than checked in part.
    const QByteArray bytes = file.read(size);
    if (bytes.size() != size)
        return release.refuse(Check::Size,
                              QStringLiteral("size: %1 cannot be read whole").arg(path));
    Release checked = fromBytes(bytes, trust);
    // fromBytes() knows no path, so it is filled in here. The origin that stamp() records has no
    // path in it, so no new stamp is needed.
    checked.m_path = path;
    return checked;
}

Release Release::fromBytes(const QByteArray &file, const ReleaseTrust &trust)
{
    Release release;
    // Hashed ahead of the checks, so a refusal at any of them still carries the file's hash into
    // the packages' origin.
    release.m_sha256 = hex(ReleaseKey::sha256(file));
    if (file.size() > ReleaseFile::kMaxBytes)
        return release.refuse(Check::Size,
                              QStringLiteral("size: %1 bytes, more than the %2 a release can be")
                                  .arg(file.size())
                                  .arg(ReleaseFile::kMaxBytes));
    ReleaseFile::Sections sections;
    QString why;
    // The same failure is filed under two checks: a 100-byte file is below the 116-byte minimum
    // and counts as Size, while a 200-byte file with a wrong magic counts as Format.
    if (!ReleaseFile::splitSigned(file, &sections, &why))
        return release.refuse(file.size() < ReleaseFile::kMinBytes ? Check::Size : Check::Format,
                              why);
    release.m_keyId = hex(sections.keyId);
    // Asked before the key lookup, so a revoked id is reported as revoked whether or not the trust
    // still holds its key.
    if (trust.isRevoked(sections.keyId))
        return release.refuse(Check::Revoked,
                              QStringLiteral("key: %1 was revoked").arg(release.m_keyId));
    const ReleaseKey key = trust.key(sections.keyId);
    if (!key.isValid())
        return release.refuse(Check::Key,
                              QStringLiteral("key: %1 is not a trusted key").arg(release.m_keyId));
    if (!key.verify(sections.signedBytes, sections.signature))
        return release.refuse(Check::Signature,
                              QStringLiteral("signature: does not match key %1 (the file was "
                                             "changed or cut short)")
                                  .arg(release.m_keyId));
    // The section lengths lie inside the signed bytes, so they are read only after the signature
    // matched.
    if (!ReleaseFile::splitSections(&sections, &why))
        return release.refuse(Check::Format, why);
    ReleaseManifest manifest;
    if (!ReleaseManifest::parse(sections.manifest, &manifest, &why))
        return release.refuse(Check::Manifest, why);
    // Copied only after parse() succeeded, so a refused manifest leaves m_manifest at its default.
    release.m_manifest = manifest;

    // Pairs a section with what the manifest says of it. bytes is a reference into sections, so a
    // Digest must not outlive that local.
    struct Digest
    {
        const char *name;
        const QByteArray &bytes;
        qint64 size;
        QString sha256;
    };
    const Digest digests[] = {{"app", sections.app, manifest.appSize, manifest.appSha256},
                              {"lang", sections.lang, manifest.langSize, manifest.langSha256}};
    for (const Digest &digest : digests) {
        // The cheap size comparison goes first and gives a more exact message than a hash mismatch
        // would.
        if (digest.bytes.size() != digest.size)
            return release.refuse(Check::Digest,
                                  QStringLiteral("digest: %1_size says %2 bytes, the file holds %3")
                                      .arg(QLatin1String(digest.name))
                                      .arg(digest.size)
                                      .arg(digest.bytes.size()));
        if (hex(ReleaseKey::sha256(digest.bytes)) != digest.sha256)
            return release.refuse(Check::Digest,
                                  QStringLiteral("digest: %1_sha256 does not match the package")
                                      .arg(QLatin1String(digest.name)));
    }
    release.finish(sections.app, sections.lang);
    // Does not go through refuse(): that would call finish() with empty bytes and replace this
    // set, losing the manifest's configuration and the loaders' reasons read below.
    if (!release.m_packages->isValid()) {
        // When both packages have a reason, the application's is the one reported.
        const bool app = !release.m_packages->reason(kAppBinType).isEmpty();
        const QString problem =
            QStringLiteral("package: the %1 package is refused by its loader: %2")
                .arg(app ? QStringLiteral("application") : QStringLiteral("language"),
                     release.m_packages->reason(app ? kAppBinType : kLangBinType));
        release.m_failed = Check::Package;
        release.m_problem = problem;
        qCInfo(lcPackage).noquote() << "release refused:" << problem;
    }
    // finish() stamped the set while m_failed was still None. A package refusal is set after that,
    // so the origin has to be written again.
    release.stamp();
    return release;
}

// Uses the same splitters and parser as fromBytes() but skips the digests and the package loaders
// too. The order matters, as splitSections() works on the signedBytes that splitSigned() fills.
// *keyId is written only on success.
bool Release::describe(const QByteArray &file, ReleaseManifest *manifest, QString *keyId,
                       QString *why)
{
    if (file.size() > ReleaseFile::kMaxBytes) {
        *why = QStringLiteral("size: %1 bytes, more than the %2 a release can be")
                   .arg(file.size())
                   .arg(ReleaseFile::kMaxBytes);
        return false;
    }
    ReleaseFile::Sections sections;
    if (!ReleaseFile::splitSigned(file, &sections, why) ||
        !ReleaseFile::splitSections(&sections, why))
        return false;
    if (!ReleaseManifest::parse(sections.manifest, manifest, why))
        return false;
    *keyId = hex(sections.keyId);
    return true;
}

void Release::finish(const QByteArray &app, const QByteArray &lang)
{
    Config::Fields fields;
    // A refusal at Digest takes the other branch, although its manifest was parsed by then: the
    // configuration is the build's, while manifest() still returns the parsed one.
    if (m_failed == Check::None || m_failed == Check::Package) {
        fields.updateApp = m_manifest.installsApp;
        fields.updateLang = m_manifest.installsLang;
        fields.version = m_manifest.version;
        fields.language = m_manifest.language;
        fields.hwType = m_manifest.hwType;
        fields.hwLimit = m_manifest.hwLimit;
        fields.minFrom = m_manifest.minFrom;
    } else {
        const Config &build = *Config::instance();
        fields.updateApp = build.updateApp();
        fields.updateLang = build.updateLang();
        fields.version = build.version();
        fields.language = build.language();
        fields.hwType = build.hwType();
        fields.hwLimit = build.hwLimit();
    }
    // Taken from the running configuration in both cases; the manifest branch has no value for it.
    fields.guideImage = Config::instance()->guideImage();
    // Must come before the package set, which is constructed from *m_config.
    m_config = std::make_shared<Config>(fields, nullptr);
    m_packages = std::make_shared<PackageSet>(*m_config, app, lang, m_problem);
    stamp();
}

// Needs m_packages, so it cannot run before finish() has created it. Copies of a Release share
// that set, and a new stamp shows in all of them.
void Release::stamp()
{
    PackageSet::Origin origin;
    origin.refusal = result();
    origin.problem = m_problem;
    origin.releaseSha256 = m_sha256;
    origin.releaseKey = m_keyId;
    m_packages->setOrigin(origin);
}

QString Release::checkName(Check check)
{
    // There is no default label, so a compiler that checks enum switches can point out a new Check
    // without a word.
    switch (check) {
    case Check::None:
        return QString();
    case Check::Size:
        return QStringLiteral("size");
    case Check::Format:
        return QStringLiteral("format");
    case Check::Key:
        return QStringLiteral("key");
    case Check::Revoked:
        return QStringLiteral("revoked");
    case Check::Signature:
        return QStringLiteral("signature");
    case Check::Manifest:
        return QStringLiteral("manifest");
    case Check::Digest:
        return QStringLiteral("digest");
    case Check::Package:
        return QStringLiteral("package");
    }
    return QString();
}

// Only the two checks on the key's standing count as untrusted. A signature that does not match a
// known key is a bad release.
int Release::result() const
{
    switch (m_failed) {
    case Check::None:
        return ResultOk;
    case Check::Key:
    case Check::Revoked:
        return ResultUntrustedRelease;
    default:
        return ResultBadRelease;
    }
}

// Needs a Release that came from read() or fromBytes(). A default-constructed one has no m_config
// to dereference.
const Config &Release::config() const
{
    return *m_config;
}

PackageSource Release::packages() const
{
    std::shared_ptr<PackageSet> packages = m_packages;
    std::shared_ptr<Config> config = m_config;
    // The source keeps both alive for as long as a session holds it.
    return [packages, config] { return static_cast<const PackageSet *>(packages.get()); };
}
