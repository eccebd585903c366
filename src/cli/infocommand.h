#pragma once

#include "update/packageset.h"

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;

// `vantor-updater info`: what this build installs, and whether its packages can be sent.
class InfoCommand
{
    Q_DECLARE_TR_FUNCTIONS(InfoCommand)

public:
    static int run(const QStringList &arguments, const Config &config,
                   const PackageSource &packages, QTextStream &out, QTextStream &err);
};
