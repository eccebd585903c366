#pragma once

#include "update/packageset.h"

class Config;
class QStringList;
class QTextStream;

// The headless face of the program: `vantor-updater list|info|update|history ...`. It runs on a
// QCoreApplication and never touches a display; the window is what runs without a subcommand.
class CommandLine
{
public:
    // Whether these arguments ask for the command line rather than the window. Options of Qt's
    // own (-platform, -style...) still go to the window.
    static bool isCommand(int argc, char **argv);

    // For this build's configuration and packages, which must outlive the command line.
    CommandLine(const Config &config, PackageSource packages);

    // Runs the command the arguments name, printing on stdout and stderr; returns the exit code.
    // The application object, its version and the translations are the caller's.
    int run(const QStringList &arguments) const;
    // The same on streams of the caller's; tests drive it through this.
    int dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err) const;

private:
    const Config &m_config;
    PackageSource m_packages;
};
