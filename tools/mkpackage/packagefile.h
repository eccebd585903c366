#pragma once

#include <QByteArray>
#include <QString>

#include <array>

// Reads a firmware package file the way the updater's loader judges it: signature, count,
// the kind marker at 4 + 2*count, and the 128-byte header in front of an opaque payload.
// Written independently of the updater so that each can check the other.
class PackageFile
{
public:
    // Why a file is not a package, in the order the checks run.
    enum class Problem {
        None,
        TooShortForSignature,
        BadSignature,
        TooShortForCount,
        MarkerBeyondEnd,
        BadMarker,
        TooShortForHeader,
    };

    static constexpr std::array<quint8, 4> kSignature{{0xCA, 0xAB, 0xBA, 0xAC}};
    static constexpr int kSignatureBytes = 4;
    static constexpr int kCountOffset = 4;
    static constexpr int kWordBytes = 2;
    static constexpr int kHeaderBytes = 128;
    // Payload bytes one data frame carries; the frame itself is 1152 bytes.
    static constexpr int kFramePayloadBytes = 1136;
    static constexpr quint16 kAppMarker = 0xFEED;
    static constexpr quint16 kLangMarker = 0xBEEF;

    explicit PackageFile(const QByteArray &bytes);

    qint64 fileSize() const { return m_bytes.size(); }
    // The first four bytes, or fewer when the file is shorter.
    QByteArray signature() const { return m_bytes.left(kSignatureBytes); }
    bool signatureOk() const;
    bool hasCount() const { return m_bytes.size() >= kCountOffset + kWordBytes; }
    quint16 count() const;
    qint64 markerOffset() const { return markerOffsetFor(count()); }
    bool hasMarker() const;
    quint16 marker() const;
    qint64 payloadSize() const;
    qint64 dataFrames() const { return dataFramesFor(payloadSize()); }
    qint64 lastFrameBytes() const { return lastFrameBytesFor(payloadSize()); }

    Problem problem() const { return m_problem; }
    bool isValid() const { return m_problem == Problem::None; }
    // One line saying why the file is not a package; empty for a valid one.
    QString reason() const;

    static bool isKnownMarker(quint16 marker);
    static qint64 markerOffsetFor(quint16 count)
    {
        return kCountOffset + kWordBytes * qint64(count);
    }
    static qint64 dataFramesFor(qint64 payloadBytes);
    // Bytes in the last data frame; 0 when there is no data frame.
    static qint64 lastFrameBytesFor(qint64 payloadBytes);
    static QString hexBytes(const QByteArray &bytes);
    static QString hexWord(quint16 word);

private:
    quint16 wordAt(qint64 offset) const;
    Problem judge() const;

    QByteArray m_bytes;
    Problem m_problem;
};
