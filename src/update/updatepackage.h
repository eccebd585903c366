#pragma once

#include <QByteArray>
#include <QString>

// Which package a frame, a progress report or a lookup is about.
constexpr int kAppBinType = 0;
constexpr int kLangBinType = 1;

// The name logs, the command line and the history give a package; empty for any other binType.
inline QString packageName(int binType)
{
    if (binType == kAppBinType)
        return QStringLiteral("application");
    if (binType == kLangBinType)
        return QStringLiteral("language");
    return QString();
}

// One loaded firmware package. Copies share the byte arrays, so handing a package to the worker
// copies nothing.
struct UpdatePackage
{
    qint32 payloadSize = 0;
    QByteArray header;  // the first 128 bytes of the file
    QByteArray payload; // everything after the header, opaque to the updater
};
