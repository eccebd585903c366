#include "packageset.h"

#include "base/logging.h"
#include "base/singleton.h"
#include "config/config.h"
#include "device/protocol.h"

#include <QCryptographicHash>
#include <QFile>
#include <QResource>
#include <QtEndian>

#include <algorithm>

using namespace protocol;

namespace {

// Beyond this the 16-bit frame sequence would wrap and the monitor would store data in the wrong
// place.
constexpr qint64 kMaxPayloadSize = qint64(kMaxDataFrames) * kFrameContentSize;

} // namespace

PackageSet::PackageSet()
    : PackageSet(*Config::instance(), QString::fromLatin1(kAppPath), QString::fromLatin1(kLangPath))
{
}

PackageSet::PackageSet(const Config &config, const QString &appPath, const QString &langPath)
{
    m_valid = loadAll(config, appPath, langPath);
}

PackageSet::PackageSet(const Config &config, const QByteArray &appBytes,
                       const QByteArray &langBytes, const QString &refusal)
{
    if (!refusal.isEmpty()) {
        m_appReason = refusal;
        m_langReason = refusal;
        return;
    }
    bool valid = true;
    if (config.updateApp())
        valid = loadPackageBytes(m_appPackage, appBytes, &m_appReason);
    if (config.updateLang())
        valid = loadPackageBytes(m_langPackage, langBytes, &m_langReason) && valid;
    m_appSha256 = sha256Of(m_appPackage);
    m_langSha256 = sha256Of(m_langPackage);
    m_valid = valid;
}

PackageSet *PackageSet::instance()
{
    return Singleton<PackageSet>::instance();
}

PackageSource PackageSet::processWide()
{
    return [] { return static_cast<const PackageSet *>(instance()); };
}

UpdatePackage PackageSet::package(int binType) const
{
    switch (binType) {
    case kAppBinType:
        return m_appPackage;
    case kLangBinType:
        return m_langPackage;
    default:
        return {};
    }
}

QString PackageSet::reason(int binType) const
{
    switch (binType) {
    case kAppBinType:
        return m_appReason;
    case kLangBinType:
        return m_langReason;
    default:
        return {};
    }
}

QString PackageSet::sha256(int binType) const
{
    switch (binType) {
    case kAppBinType:
        return m_appSha256;
    case kLangBinType:
        return m_langSha256;
    default:
        return {};
    }
}

QString PackageSet::sha256Of(const UpdatePackage &package)
{
    // A loaded package has a full header, because shorter files are refused, so an empty header
    // means nothing was loaded. Testing the payload instead would be wrong: a file that is just a
    // header loads with an empty payload and still has a hash.
    if (package.header.isEmpty())
        return {};
    // Header and payload together are the whole file; hashing them in turn copies nothing.
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(package.header);
    hash.addData(package.payload);
    return QString::fromLatin1(hash.result().toHex());
}

bool PackageSet::loadAll(const Config &config, const QString &appPath, const QString &langPath)
{
    // With neither package asked for, nothing is read and the set counts as valid with both
    // packages empty.
    bool valid = true;
    if (config.updateApp())
        valid = loadPackage(m_appPackage, appPath, &m_appReason);
    // Loaded even when the application package failed: the set is invalid either way.
    if (config.updateLang())
        valid = loadPackage(m_langPackage, langPath, &m_langReason) && valid;
    m_appSha256 = sha256Of(m_appPackage);
    m_langSha256 = sha256Of(m_langPackage);
    return valid;
}

bool PackageSet::loadPackage(UpdatePackage &target, const QString &path, QString *reason)
{
    QString why;
    const bool loaded = loadPackageFile(target, path, why);
    if (!loaded)
        qCInfo(lcPackage).noquote() << path << "refused:" << why;
    // Written on success too, where it is empty, so text from an earlier call does not linger in
    // the caller's string.
    if (reason)
        *reason = why;
    return loaded;
}

bool PackageSet::loadPackageFile(UpdatePackage &target, const QString &path, QString &why)
{
    // A package stored plain in the bundle is used in place: the bundle outlives the package set,
    // so the payload never needs a copy of its own.
    const QResource resource(path);
#if QT_VERSION >= QT_VERSION_CHECK(5, 13, 0)
    const bool stored = resource.compressionAlgorithm() == QResource::NoCompression;
#else
    const bool stored = !resource.isCompressed();
#endif
    const bool inPlace = resource.isValid() && resource.data() != nullptr && stored;
    QByteArray bytes;
    if (inPlace) {
        bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                        int(resource.size()));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            why = QStringLiteral("cannot be read: %1").arg(file.errorString());
            return false;
        }
        bytes = file.readAll();
        file.close();
    }
    return parsePackage(target, bytes, inPlace, why);
}

bool PackageSet::loadPackageBytes(UpdatePackage &target, const QByteArray &bytes, QString *reason)
{
    QString why;
    // A copy of its own: the set may outlive the caller's bytes.
    const bool loaded = parsePackage(target, bytes, false, why);
    if (!loaded)
        qCInfo(lcPackage).noquote() << "package refused:" << why;
    if (reason)
        *reason = why;
    return loaded;
}

bool PackageSet::parsePackage(UpdatePackage &target, const QByteArray &bytes, bool inPlace,
                              QString &why)
{
    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < kHeaderSize) {
        why =
            QStringLiteral("%1 bytes, shorter than the %2-byte header").arg(size).arg(kHeaderSize);
        return false;
    }
    if (!std::equal(kPackageSignature, kPackageSignature + kPackageSignatureSize, data)) {
        why = QStringLiteral("does not start with the signature CA AB BA AC");
        return false;
    }

    // The marker may lie beyond the header for large counts; it must still lie inside the file.
    const int count = qFromLittleEndian<quint16>(data + kPackageCountOffset);
    const qint64 markerOffset = kPackageCountOffset + kPackageWordSize * qint64(count);
    if (markerOffset + kPackageWordSize > size) {
        why =
            QStringLiteral("count %1 puts the marker at byte %2, past the end of the %3-byte file")
                .arg(count)
                .arg(markerOffset)
                .arg(size);
        return false;
    }
    const quint16 marker = qFromLittleEndian<quint16>(data + markerOffset);
    if (marker != kAppMarker && marker != kLangMarker) {
        why = QStringLiteral("marker 0x%1 at byte %2 is neither 0xFEED nor 0xBEEF")
                  .arg(marker, 4, 16, QLatin1Char('0'))
                  .arg(markerOffset);
        return false;
    }

    if (size - kHeaderSize > kMaxPayloadSize) {
        why = QStringLiteral("payload of %1 bytes exceeds the %2 bytes 16-bit frame numbers reach")
                  .arg(size - kHeaderSize)
                  .arg(kMaxPayloadSize);
        return false;
    }

    target.header = bytes.left(kHeaderSize);
    target.payload =
        inPlace ? QByteArray::fromRawData(bytes.constData() + kHeaderSize, int(size - kHeaderSize))
                : bytes.mid(kHeaderSize);
    target.payloadSize = static_cast<qint32>(target.payload.size());
    return true;
}
