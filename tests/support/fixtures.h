#pragma once

#include "device/protocol.h"

#include <QByteArray>
#include <QString>
#include <QTemporaryDir>

// Small package and configuration files for tests, written into a temporary directory. Package
// files come from mkpackage's PackageBuilder, the project's one package writer.
namespace fixtures {

constexpr quint16 kLangMarker = protocol::kLangMarker;
constexpr quint16 kAppMarker = protocol::kAppMarker;

// A package file: signature, count, `count` words ending in `marker`, header filler, then
// payload(payloadSize). Bad fields are written as given, so tests can have broken files.
QByteArray package(int payloadSize, quint16 count = 7, quint16 marker = kLangMarker);

// The payload part of package() for the same size: incompressible bytes that differ from frame to
// frame.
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
    int m_configs = 0;
};

} // namespace fixtures
