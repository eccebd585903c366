#pragma once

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
    static int run(int argc, char **argv);

    // The same on arguments and streams of the caller's; tests drive it through this.
    static int dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err);
};
