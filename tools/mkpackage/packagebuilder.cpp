/*
 * Turns the fields set on the builder into one byte array: filler first, then payload, marker,
 * count and signature, each allowed to overwrite what came before. That order decides who wins
 * where fields overlap. refusal() feeds the built bytes to PackageFile, so its verdict is about
 * the actual result.
 */
#include "packagebuilder.h"

#include "packagefile.h"
#include "splitmix64.h"

#include <QtEndian>

#include <algorithm>
#include <cstring>

namespace {
// Keeps the header filler from repeating the first payload bytes of the same seed.
constexpr quint64 kHeaderStreamSalt = 0x6A09E667F3BCC908ULL;
} // namespace

PackageBuilder::PackageBuilder()
    : m_signature(reinterpret_cast<const char *>(PackageFile::kSignature.data()),
                  PackageFile::kSignatureBytes)
{
}

QByteArray PackageBuilder::generatePayload(quint64 seed, qint64 bytes)
{
    QByteArray payload(static_cast<int>(bytes), Qt::Uninitialized);
    SplitMix64(seed).fill(payload.data(), payload.size());
    return payload;
}

QByteArray PackageBuilder::build() const
{
    const int headerBytes = PackageFile::kHeaderBytes;
    QByteArray file(headerBytes + m_payload.size(), Qt::Uninitialized);
    char *data = file.data();

    SplitMix64(m_seed ^ kHeaderStreamSalt).fill(data, headerBytes);
    std::memcpy(data + headerBytes, m_payload.constData(), static_cast<size_t>(m_payload.size()));

    const qint64 markerOffset = PackageFile::markerOffsetFor(m_count);
    // A marker that would not fit whole is left out, which keeps the write inside the buffer.
    if (markerOffset + PackageFile::kWordBytes <= file.size())
        qToLittleEndian<quint16>(m_marker, data + markerOffset);
    // The count goes in after the marker: with a count of 0 both share offset 4 and the
    // file must still say 0.
    qToLittleEndian<quint16>(m_count, data + PackageFile::kCountOffset);
    // A signature shorter than four bytes leaves filler in the remaining places.
    std::memcpy(
        data, m_signature.constData(),
        static_cast<size_t>(std::min<qsizetype>(m_signature.size(), PackageFile::kSignatureBytes)));
    return file;
}

QString PackageBuilder::refusal() const
{
    if (m_signature.size() != PackageFile::kSignatureBytes)
        return QStringLiteral("the signature must be %1 bytes").arg(PackageFile::kSignatureBytes);
    // The built file would read 0 as its marker; this message names the real cause instead.
    if (m_count == 0)
        return QStringLiteral("count 0 puts the marker onto the count itself");
    return PackageFile(build()).reason();
}

bool PackageBuilder::markerInPayload() const
{
    // True from count 62 on: 4 + 124 + 2 is 130, while count 61 ends exactly at 128.
    return PackageFile::markerOffsetFor(m_count) + PackageFile::kWordBytes >
           PackageFile::kHeaderBytes;
}
