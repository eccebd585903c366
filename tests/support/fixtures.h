#pragma once

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Small package and configuration files for tests, written into a temporary directory.
namespace fixtures {

constexpr quint16 kLangMarker = 0xBEEF;
constexpr quint16 kAppMarker = 0xFEED;

// A package file: signature, count, `count` words ending in `marker`, header filler, then a payload
// whose bytes follow a pattern that differs from frame to frame.
QByteArray package(int payloadSize, quint16 count = 7, quint16 marker = kLangMarker);

// The payload part of package() for the same size.
QByteArray payload(int payloadSize);

class Files
{
public:
    Files();
    QString write(const QString &name, const QByteArray &bytes);
    // A configuration in the shipped layout with the given lines under [General].
    QString config(const QByteArray &lines);
    QString path(const QString &name) const;

private:
    QTemporaryDir m_dir;
};

} // namespace fixtures
