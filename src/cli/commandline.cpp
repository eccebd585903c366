#include "commandline.h"

#include "base/qtcompat.h"
#include "cli/historycommand.h"
#include "cli/infocommand.h"
#include "cli/listcommand.h"
#include "cli/updatecommand.h"
#include "update/exitcode.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <csignal>

namespace {

// EX_IOERR, as for an unreadable history: what the command made could not be written out.
constexpr int kOutputLost = ExitCode::kHistoryUnreadable;

bool isHelp(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h") ||
           word == QLatin1String("help") || word == QLatin1String("-?");
}

bool isVersion(const QString &word)
{
    return word == QLatin1String("--version") || word == QLatin1String("-v");
}

QString usage()
{
    return QCoreApplication::translate(
        "CommandLine",
        "Commands:\n"
        "  vantor-updater                      open the updater's window\n"
        "  vantor-updater list    [--json]     the attached monitors and whether this build fits "
        "them\n"
        "  vantor-updater info    [--json]     what this build installs\n"
        "  vantor-updater update  [--serial SERIAL | --path PATH | --all] [--wait SECONDS] "
        "[--loop] [--json]\n"
        "                         [--operator ID] [--station NAME] [--history-server URI]\n"
        "  vantor-updater history [--serial SERIAL] [--limit N] [--json] [--csv] "
        "[--server [--station NAME]]\n"
        "  vantor-updater history push | init-server [--history-server URI]\n"
        "  vantor-updater bench   [--auto] [--operator ID] [--station NAME]   the bench window: "
        "many "
        "monitors at once\n"
        "  vantor-updater --help | --version | help COMMAND\n"
        "\n"
        "Each command takes --help for its options and --verbose to log the reason behind a "
        "failure; an option may also come before the command.\n"
        "\n"
        "Signals during an update:\n"
        "  SIGINT (Ctrl+C)  the first: start no other monitor and end once the running updates "
        "are finished; the second: stop them after the current frame (exit code 130)\n"
        "  SIGTERM, SIGHUP  start no other monitor and end once the running updates are "
        "finished, with their exit code; a closed terminal never stops a transfer\n"
        "  With no update running, each ends the program at once: 130, 143, 129.\n"
        "\n"
        "Exit codes:\n"
        "  0        every chosen monitor was updated (or the command worked)\n"
        "  1 2 5 6 7  the update result of the monitor that failed (with --all: of the first "
        "failing monitor in list order)\n"
        "  64       usage error, including several monitors attached and none chosen\n"
        "  65       this build's packages are invalid\n"
        "  69       no (matching) monitor found, after --wait if given; the history server "
        "cannot be reached\n"
        "  74       the update history cannot be read, or the output could not be written\n"
        "  75       the monitor is being updated by another updater process\n"
        "  77       a monitor was found but cannot be opened (permissions); the history server "
        "refuses the login\n"
        "  130      stopped by Ctrl+C (SIGINT)\n"
        "  129 143  ended by SIGHUP or SIGTERM while no update was running\n");
}

bool isHelpAll(const QString &word)
{
    return word == QLatin1String("--help-all");
}

bool isCommandWord(const QString &word)
{
    return word == QLatin1String("list") || word == QLatin1String("info") ||
           word == QLatin1String("update") || word == QLatin1String("history") ||
           word == QLatin1String("help");
}

// Options every command takes, so that one alone before no command is a missing command.
bool isCommonOption(const QString &word)
{
    return word == QLatin1String("--verbose") || word == QLatin1String("--json");
}

// Qt's own options for the window; those marked take the next argument as their value.
bool isWindowOption(QString word, bool *takesValue)
{
    if (word.startsWith(QLatin1String("--")))
        word.remove(0, 1); // Qt reads -platform and --platform alike
    static const char *const withValue[] = {"-platform",
                                            "-platformpluginpath",
                                            "-platformtheme",
                                            "-plugin",
                                            "-qwindowgeometry",
                                            "-qwindowicon",
                                            "-qwindowtitle",
                                            "-session",
                                            "-style",
                                            "-stylesheet",
                                            "-display",
                                            "-geometry",
                                            "-title",
                                            "-name",
                                            "-visual",
                                            "-ncols",
                                            "-cmap",
                                            "-font",
                                            "-fn",
                                            "-bg",
                                            "-background",
                                            "-fg",
                                            "-foreground",
                                            "-btn",
                                            "-button",
                                            "-inputstyle"};
    static const char *const flags[] = {"-reverse", "-widgetcount", "-nograb",
                                        "-dograb",  "-sync",        "-testability"};
    for (const char *option : withValue)
        if (word == QLatin1String(option)) {
            *takesValue = true;
            return true;
        }
    *takesValue = false;
    for (const char *option : flags)
        if (word == QLatin1String(option))
            return true;
    return word.startsWith(QLatin1String("-qmljsdebugger=")) ||
           word.startsWith(QLatin1String("-style=")) ||
           word.startsWith(QLatin1String("-stylesheet="));
}

QString programHelp()
{
    return QCoreApplication::translate("CommandLine", "Usage: vantor-updater [COMMAND [options]]") +
           QStringLiteral("\n\n") + usage();
}

} // namespace

bool CommandLine::isCommand(int argc, char **argv)
{
    // Anything but Qt's window options is meant for the command line, so that a typo is
    // reported instead of opening the window.
    for (int i = 1; i < argc; ++i) {
        bool takesValue = false;
        const QString word = QString::fromLocal8Bit(argv[i]);
        if (word == QLatin1String("bench")) // a window of its own
            return false;
        if (!isWindowOption(word, &takesValue))
            return true;
        if (takesValue)
            ++i;
    }
    return false;
}

bool CommandLine::windowLacksDisplay(int argc, char **argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return false;
    for (int i = 1; i < argc; ++i) {
        const QString word = QString::fromLocal8Bit(argv[i]);
        if (word == QLatin1String("-platform") || word == QLatin1String("--platform"))
            return false;
    }
    return true;
#else
    Q_UNUSED(argc)
    Q_UNUSED(argv)
    return false;
#endif
}

int CommandLine::reportNoDisplay()
{
    QTextStream err(stderr);
    err << QCoreApplication::translate(
               "CommandLine",
               "The updater's window needs a display, and there is none (DISPLAY and "
               "WAYLAND_DISPLAY are not set). Without one, use a command: see "
               "vantor-updater --help.")
        << '\n';
    return kNoDisplay;
}

CommandLine::CommandLine(const Config &config, PackageSource packages)
    : m_config(config), m_packages(std::move(packages))
{
}

int CommandLine::run(const QStringList &arguments) const
{
#ifndef Q_OS_WIN
    // A reader that went away (`| head`) makes a write fail instead of ending the program: output
    // is never worth cutting a transfer short.
    std::signal(SIGPIPE, SIG_IGN);
#endif
    QTextStream out(stdout);
    QTextStream err(stderr);
    QtCompat::writeUtf8(out);
    QtCompat::writeUtf8(err);
    int code = dispatch(arguments, out, err);
    out.flush();
    if (out.status() != QTextStream::Ok) {
        err << QCoreApplication::translate("CommandLine",
                                           "The output could not be written (standard output "
                                           "is closed, full or gone); it is lost.")
            << '\n';
        // A failed update keeps its own code: that is what a script must see first.
        if (code == ExitCode::kOk)
            code = kOutputLost;
    }
    err.flush();
    return code;
}

int CommandLine::dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err) const
{
    // The command is the first command word; options before it apply to it.
    int at = 1;
    while (at < arguments.size() && !isCommandWord(arguments.at(at)))
        ++at;
    const QStringList before = arguments.mid(1, at - 1);

    if (at >= arguments.size()) {
        for (const QString &word : before) {
            if (isHelp(word) || isHelpAll(word)) {
                out << programHelp();
                return ExitCode::kOk;
            }
            if (isVersion(word)) {
                out << "vantor-updater " << QCoreApplication::applicationVersion() << '\n';
                return ExitCode::kOk;
            }
        }
        QString problem;
        for (const QString &word : before) {
            if (!word.startsWith(QLatin1Char('-'))) {
                problem =
                    QCoreApplication::translate("CommandLine", "Unknown command \"%1\".").arg(word);
                break;
            }
            if (problem.isEmpty())
                problem = isCommonOption(word)
                              ? QCoreApplication::translate("CommandLine",
                                                            "The option \"%1\" needs a command.")
                                    .arg(word)
                              : QCoreApplication::translate("CommandLine", "Unknown option \"%1\".")
                                    .arg(word);
        }
        if (problem.isEmpty())
            problem = QCoreApplication::translate("CommandLine", "No command given.");
        err << problem << '\n' << programHelp();
        return ExitCode::kUsage;
    }

    const QString word = arguments.at(at);
    QStringList options = before + arguments.mid(at + 1);
    if (word == QLatin1String("help")) {
        // `help update` is `update --help`; `help` alone is the program's help.
        QStringList rest = options;
        const auto named = std::find_if(rest.begin(), rest.end(), [](const QString &each) {
            return !each.startsWith(QLatin1Char('-'));
        });
        if (named == rest.end()) {
            out << programHelp();
            return ExitCode::kOk;
        }
        const QString topic = *named;
        if (!isCommandWord(topic) || topic == QLatin1String("help")) {
            err << QCoreApplication::translate("CommandLine", "Unknown command \"%1\".").arg(topic)
                << '\n'
                << programHelp();
            return ExitCode::kUsage;
        }
        return runCommand(topic, {QStringLiteral("--help")}, out, err);
    }
    return runCommand(word, options, out, err);
}

int CommandLine::runCommand(const QString &word, const QStringList &options, QTextStream &out,
                            QTextStream &err) const
{
    // Each command parses its own options; it sees "vantor-updater <command>" as its name.
    const QStringList rest = QStringList(QStringLiteral("vantor-updater ") + word) + options;
    if (word == QLatin1String("list"))
        return ListCommand::run(rest, m_config, out, err);
    if (word == QLatin1String("info"))
        return InfoCommand::run(rest, m_config, m_packages, out, err);
    if (word == QLatin1String("update"))
        return UpdateCommand::run(rest, m_config, m_packages, out, err);
    return HistoryCommand::run(rest, out, err);
}
