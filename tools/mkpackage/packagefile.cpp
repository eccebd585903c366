/*
 * Judges a byte array once, on construction, and keeps the first problem found. The accessors then
 * read fields straight from the bytes; count() and marker() fall back to 0 when the file is too
 * short, so they can be called on broken files. reason() turns the stored problem into text using
 * those same accessors.
 */
#include "packagefile.h"

#include <QtEndian>

#include <algorithm>

// judge() reads m_bytes, so m_bytes must stay declared before m_problem in the class; members are
// initialised in that order.
PackageFile::PackageFile(const QByteArray &bytes) : m_bytes(bytes), m_problem(judge()) {}

bool PackageFile::signatureOk() const
{
    if (m_bytes.size() < kSignatureBytes)
        return false;
    return std::equal(kSignature.begin(), kSignature.end(),
                      reinterpret_cast<const quint8 *>(m_bytes.constData()));
}

quint16 PackageFile::count() const
{
    return hasCount() ? wordAt(kCountOffset) : 0;
}

bool PackageFile::hasMarker() const
{
    // Both marker bytes must be present: with count 7 the marker sits at 18, so 20 bytes are
    // needed.
    return hasCount() && markerOffset() + kWordBytes <= m_bytes.size();
}

quint16 PackageFile::marker() const
{
    return hasMarker() ? wordAt(markerOffset()) : 0;
}

qint64 PackageFile::payloadSize() const
{
    // A file shorter than the header has payload size 0, not a negative one.
    return std::max<qint64>(0, m_bytes.size() - kHeaderBytes);
}

QString PackageFile::reason() const
{
    switch (m_problem) {
    case Problem::None:
        return QString();
    case Problem::TooShortForSignature:
        return QStringLiteral("too short: %1 bytes, the signature needs %2")
            .arg(m_bytes.size())
            .arg(kSignatureBytes);
    case Problem::BadSignature:
        return QStringLiteral("bad signature: %1, expected %2")
            .arg(hexBytes(signature()),
                 hexBytes(QByteArray(reinterpret_cast<const char *>(kSignature.data()),
                                     kSignatureBytes)));
    case Problem::TooShortForCount:
        return QStringLiteral("too short: %1 bytes, the count needs %2")
            .arg(m_bytes.size())
            .arg(kCountOffset + kWordBytes);
    case Problem::MarkerBeyondEnd:
        return QStringLiteral("too short: count %1 puts the marker at offset %2, beyond the end "
                              "of the file (%3 bytes)")
            .arg(count())
            .arg(markerOffset())
            .arg(m_bytes.size());
    case Problem::BadMarker:
        return QStringLiteral("bad marker: %1 at offset %2, expected %3 or %4")
            .arg(hexWord(marker()))
            .arg(markerOffset())
            .arg(hexWord(kAppMarker), hexWord(kLangMarker));
    case Problem::TooShortForHeader:
        return QStringLiteral("too short: %1 bytes, the header needs %2")
            .arg(m_bytes.size())
            .arg(kHeaderBytes);
    }
    return QString();
}

bool PackageFile::isKnownMarker(quint16 marker)
{
    return marker == kAppMarker || marker == kLangMarker;
}

qint64 PackageFile::dataFramesFor(qint64 payloadBytes)
{
    // Rounds up: 1136 bytes give 1 frame, 1137 give 2, and 0 gives 0.
    return (payloadBytes + kFramePayloadBytes - 1) / kFramePayloadBytes;
}

qint64 PackageFile::lastFrameBytesFor(qint64 payloadBytes)
{
    if (payloadBytes <= 0)
        return 0;
    // For 2500 bytes there are 3 frames; the first two carry 2272, leaving 228.
    return payloadBytes - (dataFramesFor(payloadBytes) - 1) * kFramePayloadBytes;
}

QString PackageFile::hexBytes(const QByteArray &bytes)
{
    return QString::fromLatin1(bytes.toHex(' ').toUpper());
}

QString PackageFile::hexWord(quint16 word)
{
    // Only the digits are upper-cased, so the prefix keeps its small x.
    return QStringLiteral("0x") +
           QString::number(word, 16).rightJustified(4, QLatin1Char('0')).toUpper();
}

quint16 PackageFile::wordAt(qint64 offset) const
{
    // Does no bounds check; callers must test hasCount() or hasMarker() first.
    return qFromLittleEndian<quint16>(m_bytes.constData() + offset);
}

PackageFile::Problem PackageFile::judge() const
{
    // Each check relies on the earlier ones, and the first failure is the one reported, so
    // reordering them changes the messages.
    if (m_bytes.size() < kSignatureBytes)
        return Problem::TooShortForSignature;
    if (!signatureOk())
        return Problem::BadSignature;
    if (!hasCount())
        return Problem::TooShortForCount;
    if (!hasMarker())
        return Problem::MarkerBeyondEnd;
    if (!isKnownMarker(marker()))
        return Problem::BadMarker;
    // A shorter file has no whole header for the start frame.
    if (m_bytes.size() < kHeaderBytes)
        return Problem::TooShortForHeader;
    return Problem::None;
}
