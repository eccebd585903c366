#include "fixtures.h"

#include <QFile>
#include <QtEndian>

namespace fixtures {

namespace {

constexpr int kHeaderSize = 128;

} // namespace

QByteArray payload(int payloadSize)
{
    QByteArray bytes(payloadSize, Qt::Uninitialized);
    quint32 state = 0x9E3779B9u ^ quint32(payloadSize);
    for (int i = 0; i < payloadSize; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = char(state >> 24);
    }
    return bytes;
}

QByteArray package(int payloadSize, quint16 count, quint16 marker)
{
    QByteArray header(kHeaderSize, Qt::Uninitialized);
    for (int i = 0; i < kHeaderSize; ++i)
        header[i] = char(0x40 + i);
    auto *data = reinterpret_cast<uchar *>(header.data());
    data[0] = 0xCA;
    data[1] = 0xAB;
    data[2] = 0xBA;
    data[3] = 0xAC;
    qToLittleEndian<quint16>(count, data + 4);
    QByteArray file = header + payload(payloadSize);
    const int markerOffset = 4 + 2 * count;
    if (markerOffset + 2 <= file.size())
        qToLittleEndian<quint16>(marker, reinterpret_cast<uchar *>(file.data()) + markerOffset);
    return file;
}

Files::Files()
{
    if (!m_dir.isValid())
        qFatal("no temporary directory");
}

QString Files::path(const QString &name) const
{
    return m_dir.filePath(name);
}

QString Files::write(const QString &name, const QByteArray &bytes)
{
    const QString filePath = path(name);
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(filePath));
    return filePath;
}

QString Files::config(const QByteArray &lines)
{
    static int count = 0;
    return write(QStringLiteral("config-%1.ini").arg(++count), "[General]\r\n" + lines + "\r\n");
}

} // namespace fixtures
