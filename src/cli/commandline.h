#pragma once

#include <QStringList>

#include "update/packageset.h"

class Config;
class QTextStream;

// The headless face of the program: `vantor-updater list|info|update|history ...`. It runs on a
// QCoreApplication (a QGuiApplication for a command that draws pages) and never touches a
// display; the window is what runs without a subcommand.
class CommandLine
{
public:
    // Whether these arguments ask for the command line rather than the window: anything but
    // Qt's own window options (-platform NAME, -style NAME, -reverse...), which still go to the
    // window.
    static bool isCommand(int argc, char **argv);
    // Whether the window cannot open for lack of a display: on X11/Wayland systems, no DISPLAY,
    // no WAYLAND_DISPLAY and no platform chosen (-platform, QT_QPA_PLATFORM). Checked before a
    // QApplication exists, which would abort.
    static bool windowLacksDisplay(int argc, char **argv);
    // Says so on stderr, with where to look instead; returns ExitCode::kNoDisplay.
    static int reportNoDisplay();
    // Whether the command draws pages (history receipt): it runs headless on a QGuiApplication
    // with no window.
    static bool paints(int argc, char **argv);
    // Before the QGuiApplication: the offscreen platform, where nothing else is asked for.
    static void preparePainting();

    // For this build's configuration and packages, which must outlive the command line.
    CommandLine(const Config &config, PackageSource packages);

    // Runs the command the arguments name, printing on stdout and stderr; returns the exit code.
    // Output that cannot be written never stops a command: it is noted on stderr, and a command
    // that otherwise succeeded exits with ExitCode::kOutputLost. The application object, its
    // version and the translations are the caller's.
    int run(const QStringList &arguments) const;
    // The same on streams of the caller's; tests drive it through this.
    int dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err) const;

private:
    int runCommand(const QString &word, const QStringList &options, QTextStream &out,
                   QTextStream &err) const;

    const Config &m_config;
    PackageSource m_packages;
};
