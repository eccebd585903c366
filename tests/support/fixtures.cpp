/*
 * Builds package files whose payload is seeded by its own size, so that a test can compute the
 * expected bytes again with payload(), and writes such files into a temporary directory, ending
 * the program through qFatal when that fails.
 */
#include "fixtures.h"

#include "packagebuilder.h"

#include <QFile>

namespace fixtures {

QByteArray payload(int payloadSize)
{
    // Seeded with the size, so packages of different sizes differ from their first byte on.
    return PackageBuilder::generatePayload(quint64(payloadSize), payloadSize);
}

QByteArray package(int payloadSize, quint16 count, quint16 marker)
{
    PackageBuilder builder;
    builder.setCount(count);
    builder.setMarker(marker);
    builder.setSeed(quint64(payloadSize));
    builder.setPayload(payload(payloadSize));
    return builder.build();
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

// Replaces a file of the same name.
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
    // The counter gives each call its own file, config-1.ini, then config-2.ini, so earlier
    // configurations stay intact.
    return write(QStringLiteral("config-%1.ini").arg(++m_configs),
                 "[General]\r\n" + lines + "\r\n");
}

} // namespace fixtures
