#include "commandline.h"

#include "cli/historycommand.h"
#include "cli/infocommand.h"
#include "cli/listcommand.h"
#include "cli/updatecommand.h"
#include "update/exitcode.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

namespace {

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
        "  vantor-updater history [--serial SERIAL] [--limit N] [--json] [--csv]\n"
        "  vantor-updater --help | --version\n"
        "\n"
        "Each command takes --help for its options and --verbose to log the reason behind a "
        "failure.\n"
        "\n"
        "Exit codes:\n"
        "  0        every chosen monitor was updated (or the command worked)\n"
        "  1 2 5 6 7  the update result of the monitor that failed (with --all: of the first "
        "failing monitor in list order)\n"
        "  64       usage error, including several monitors attached and none chosen\n"
        "  65       this build's packages are invalid\n"
        "  69       no (matching) monitor found, after --wait if given\n"
        "  74       the update history cannot be read\n"
        "  75       the monitor is being updated by another updater process\n"
        "  77       a monitor was found but cannot be opened (permissions)\n"
        "  130      stopped by a second Ctrl+C\n");
}

} // namespace

bool CommandLine::isCommand(int argc, char **argv)
{
    if (argc < 2)
        return false;
    const QString word = QString::fromLocal8Bit(argv[1]);
    if (word == QLatin1String("bench")) // a window of its own
        return false;
    // Anything that is not an option is meant as a command, so a typo is reported, not ignored.
    return !word.startsWith(QLatin1Char('-')) || isHelp(word) || isVersion(word);
}

CommandLine::CommandLine(const Config &config, PackageSource packages)
    : m_config(config), m_packages(std::move(packages))
{
}

int CommandLine::run(const QStringList &arguments) const
{
    QTextStream out(stdout);
    QTextStream err(stderr);
    out.setCodec("UTF-8");
    err.setCodec("UTF-8");
    const int code = dispatch(arguments, out, err);
    out.flush();
    err.flush();
    return code;
}

int CommandLine::dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err) const
{
    const QString word = arguments.value(1);
    if (isHelp(word) || isVersion(word)) {
        QCommandLineParser parser;
        parser.setApplicationDescription(usage());
        parser.addHelpOption();
        const QCommandLineOption version = parser.addVersionOption();
        parser.parse({arguments.value(0), isVersion(word) ? word : QStringLiteral("--help")});
        if (parser.isSet(version))
            out << "vantor-updater " << QCoreApplication::applicationVersion() << '\n';
        else
            out << parser.helpText();
        return ExitCode::kOk;
    }

    // Each command parses its own options; it sees "vantor-updater <command>" as its name.
    QStringList rest = arguments.mid(2);
    rest.prepend(QStringLiteral("vantor-updater ") + word);
    if (word == QLatin1String("list"))
        return ListCommand::run(rest, m_config, out, err);
    if (word == QLatin1String("info"))
        return InfoCommand::run(rest, m_config, m_packages, out, err);
    if (word == QLatin1String("update"))
        return UpdateCommand::run(rest, m_config, m_packages, out, err);
    if (word == QLatin1String("history"))
        return HistoryCommand::run(rest, out, err);

    err << QCoreApplication::translate("CommandLine", "Unknown command \"%1\".").arg(word) << '\n'
        << usage();
    return ExitCode::kUsage;
}
