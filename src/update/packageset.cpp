#include "packageset.h"

#include "app/singleton.h"
#include "config/config.h"
#include "device/protocol.h"

#include <QFile>
#include <QResource>
#include <QtEndian>

#include <algorithm>

namespace {

constexpr unsigned char kSignature[] = {0xCA, 0xAB, 0xBA, 0xAC};
constexpr int kSignatureSize = sizeof kSignature;
constexpr int kCountOffset = 4;
constexpr int kWordSize = 2;
constexpr quint16 kAppMarker = 0xFEED;
constexpr quint16 kLangMarker = 0xBEEF;
// Beyond this the 16-bit frame sequence would wrap and the monitor would store data in the wrong
// place.
constexpr qint64 kMaxPayloadSize = qint64(protocol::kMaxDataFrames) * protocol::kFrameContentSize;

} // namespace

PackageSet::PackageSet()
    : PackageSet(*Config::instance(), QString::fromLatin1(kAppPath), QString::fromLatin1(kLangPath))
{
}

PackageSet::PackageSet(const Config &config, const QString &appPath, const QString &langPath)
{
    m_valid = loadAll(config, appPath, langPath);
}

PackageSet *PackageSet::instance()
{
    return Singleton<PackageSet>::instance();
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

bool PackageSet::loadAll(const Config &config, const QString &appPath, const QString &langPath)
{
    bool valid = true;
    if (config.updateApp())
        valid = loadPackage(m_appPackage, appPath);
    // Loaded even when the application package failed: the set is invalid either way.
    if (config.updateLang())
        valid = loadPackage(m_langPackage, langPath) && valid;
    return valid;
}

bool PackageSet::loadPackage(UpdatePackage &target, const QString &path)
{
    // A package stored plain in the bundle is used in place: the bundle outlives the package set,
    // so the payload never needs a copy of its own.
    const QResource resource(path);
    const bool inPlace = resource.isValid() && resource.data() != nullptr &&
                         resource.compressionAlgorithm() == QResource::NoCompression;
    QByteArray bytes;
    if (inPlace) {
        bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(resource.data()),
                                        int(resource.size()));
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            return false;
        bytes = file.readAll();
        file.close();
    }

    const auto *data = reinterpret_cast<const uchar *>(bytes.constData());
    const qint64 size = bytes.size();
    if (size < protocol::kHeaderSize)
        return false;
    if (!std::equal(kSignature, kSignature + kSignatureSize, data))
        return false;

    // The marker may lie beyond the header for large counts; it must still lie inside the file.
    const qint64 markerOffset =
        kCountOffset + kWordSize * qint64(qFromLittleEndian<quint16>(data + kCountOffset));
    if (markerOffset + kWordSize > size)
        return false;
    const quint16 marker = qFromLittleEndian<quint16>(data + markerOffset);
    if (marker != kAppMarker && marker != kLangMarker)
        return false;

    if (size - protocol::kHeaderSize > kMaxPayloadSize)
        return false;

    target.header = bytes.left(protocol::kHeaderSize);
    target.payload = inPlace ? QByteArray::fromRawData(bytes.constData() + protocol::kHeaderSize,
                                                       int(size - protocol::kHeaderSize))
                             : bytes.mid(protocol::kHeaderSize);
    target.payloadSize = static_cast<qint32>(target.payload.size());
    return true;
}
