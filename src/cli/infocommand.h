#pragma once

#include "update/packageset.h"

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;
class Release;

// `vantor-updater info`: what this build installs, and whether its packages can be sent.
class InfoCommand
{
    Q_DECLARE_TR_FUNCTIONS(InfoCommand)

public:
    // With `release`, config and packages are the release's, and its manifest, key and verdict
    // are shown too.
    static int run(const QStringList &arguments, const Config &config,
                   const PackageSource &packages, QTextStream &out, QTextStream &err,
                   const Release *release = nullptr);
};
