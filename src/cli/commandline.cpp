#include "commandline.h"

#include "base/qtcompat.h"
#include "cli/commandtable.h"
#include "cli/releaseprinter.h"
#include "config/config.h"
#include "release/release.h"
#include "release/releasetrust.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QCoreApplication>
#include <QStringList>
#include <QTextStream>

#include <algorithm>
#include <csignal>

namespace {

bool isHelp(const QString &word)
{
    return word == QLatin1String("--help") || word == QLatin1String("-h") ||
           word == QLatin1String(CommandTable::command(CommandTable::Id::Help).name) ||
           word == QLatin1String("-?");
}

bool isVersion(const QString &word)
{
    return word == QLatin1String("--version") || word == QLatin1String("-v");
}

// Where the summaries of the "Commands:" lines begin.
constexpr int kSummaryColumn = 38;
// Shorter names are padded to this width so that their synopses line up. A longer one, such as
// "history push", is not cut: its synopsis just starts further right.
constexpr int kNameWidth = 7; // "history"

// One command's lines in the program's help: its synopsis, a long one over several lines, then
// its summary.
QString commandLines(const QString &name, const QString &synopsis, const QString &summary)
{
    const QString lead =
        QStringLiteral("  ") + QLatin1String(CommandTable::kProgram) + QLatin1Char(' ') +
        (name.isEmpty() ? QString() : name.leftJustified(kNameWidth) + QLatin1Char(' '));
    QString text = lead + synopsis;
    // Each further line of the synopsis is indented by the width of the lead, so it starts right
    // below the first one.
    text.replace(QLatin1Char('\n'), QLatin1Char('\n') + QString(lead.size(), QLatin1Char(' ')));
    if (!summary.isEmpty()) {
        // Only the last line decides where the summary goes. Without a line break lastIndexOf()
        // gives -1, so lastLine becomes 0 and the whole text is measured.
        const int lastLine = text.lastIndexOf(QLatin1Char('\n')) + 1;
        // The summary starts at the common column, or three blanks after a synopsis that reaches
        // too far. For `list` the line is 33 characters long, 33 + 3 is below 38, so the summary
        // starts at 38; for `bench` it is 66 long, so the summary starts at 69.
        const int width = std::max(kSummaryColumn, int(text.size()) - lastLine + 3);
        text = text.leftJustified(lastLine + width) + summary;
    }
    return text + QLatin1Char('\n');
}

QString commandsList()
{
    QString text =
        QCoreApplication::translate("CommandLine", "Commands:") + QLatin1Char('\n') +
        commandLines(QString(), QString(),
                     QCoreApplication::translate("CommandLine", "open the updater's window"));
    const auto &commands = CommandTable::commands();
    for (int i = 0; i < commands.size(); ++i) {
        const CommandTable::Command &command = commands.at(i);
        // Its line differs from the others and is added after the loop, together with --help and
        // --version.
        if (command.id == CommandTable::Id::Help)
            continue;
        // Only neighbours in the table can be joined, so the order of its rows matters. `history
        // push`, `history init-server` and `history check-server` become "history push |
        // init-server | check-server". `list` and `info` also have equal synopses but stay apart,
        // because "list" does not start with "info ".
        QString name = QLatin1String(command.name);
        // Words of one command with the same options share a line: "history push | init-server".
        while (i + 1 < commands.size() &&
               QLatin1String(commands.at(i + 1).synopsis) == QLatin1String(command.synopsis) &&
               name.startsWith(QString::fromLatin1(commands.at(i + 1).name).section(' ', 0, 0) +
                               QLatin1Char(' '))) {
            // Moving the outer index on marks the joined row as printed; otherwise the loop would
            // list it a second time.
            ++i;
            name +=
                QStringLiteral(" | ") + QString::fromLatin1(commands.at(i).name).section(' ', 1);
        }
        text += commandLines(name, QLatin1String(command.synopsis),
                             command.summary
                                 ? QCoreApplication::translate("CommandLine", command.summary)
                                 : QString());
    }
    // Gives "--help | --version | help COMMAND", with the last two words taken from the table.
    const CommandTable::Command &help = CommandTable::command(CommandTable::Id::Help);
    return text + commandLines(QString(),
                               QStringLiteral("--help | --version | %1 %2")
                                   .arg(QLatin1String(help.name), QLatin1String(help.synopsis)),
                               QString());
}

// "  0        every chosen...": the codes in a column as wide as the common ones.
QString exitCodesList()
{
    constexpr int kCodeWidth = 9;
    QString text = QCoreApplication::translate("CommandLine", "Exit codes:") + QLatin1Char('\n');
    for (const ExitCode::Meaning &meaning : ExitCode::meanings()) {
        const QString codes = ExitCode::codeList(meaning.codes);
        // A list of up to seven characters is padded to nine; a longer one gets two blanks after
        // it, so the codes never run into their meaning.
        text += QStringLiteral("  ") +
                codes.leftJustified(std::max(kCodeWidth, int(codes.size()) + 2)) + meaning.text +
                QLatin1Char('\n');
    }
    return text;
}

QString usage()
{
    // Each arg() fills the lowest placeholder left, wherever it occurs, so both %1 become
    // kInterrupted. The order of the three calls must match the order in which the text names the
    // signals.
    return commandsList() + QLatin1Char('\n') +
           QCoreApplication::translate(
               "CommandLine",
               "Each command takes --help for its options and --verbose to log the reason behind "
               "a failure; an option may also come before the command.\n"
               "\n"
               "Signals during an update:\n"
               "  SIGINT (Ctrl+C)  the first: start no other monitor and end once the running "
               "updates are finished; the second: stop them after the current frame (exit code "
               "%1)\n"
               "  SIGTERM, SIGHUP  start no other monitor and end once the running updates are "
               "finished, with their exit code; a closed terminal never stops a transfer\n"
               "  With no update running, each ends the program at once: %1, %2, %3.\n")
               .arg(ExitCode::kInterrupted)
               .arg(ExitCode::kTerminated)
               .arg(ExitCode::kHangUp) +
           QLatin1Char('\n') + exitCodesList();
}

bool isHelpAll(const QString &word)
{
    return word == QLatin1String("--help-all");
}

// A word that names a command of the command line: not a subcommand's word, not the bench.
const CommandTable::Command *commandFor(const QString &word)
{
    // find() compares whole names, so a single quoted argument "history push" would match that
    // row; the test for a blank refuses it. `bench` is refused by its face, while `help` counts as
    // a command word.
    const CommandTable::Command *command = CommandTable::find(word);
    return command && !word.contains(QLatin1Char(' ')) &&
                   command->face == CommandTable::Face::Headless
               ? command
               : nullptr;
}

// The first word after the command that is no option or option value: `push` in
// `history --json push`; empty for none.
QString subcommandWord(CommandTable::Id command, const QStringList &options)
{
    for (int i = 0; i < options.size(); ++i) {
        const QString &word = options.at(i);
        if (CommandTable::takesValue(command, word)) {
            ++i;
            continue;
        }
        if (!word.startsWith(QLatin1Char('-')))
            return word;
    }
    return QString();
}

// Whether the command has words of its own: "history push" for `history`.
bool hasWords(const CommandTable::Command &command)
{
    const QString prefix = QLatin1String(command.name) + QLatin1Char(' ');
    const auto &all = CommandTable::commands();
    return std::any_of(all.begin(), all.end(), [&prefix](const CommandTable::Command &each) {
        return QLatin1String(each.name).startsWith(prefix);
    });
}

bool isCommandWord(const QString &word)
{
    return commandFor(word) != nullptr;
}

// Options every command takes, so that one alone before no command is a missing command.
bool isCommonOption(const QString &word)
{
    return word == QLatin1String("--verbose") || word == QLatin1String("--json");
}

// Qt's own options for the window; those marked take the next argument as their value.
bool isWindowOption(QString word, bool *takesValue)
{
    // The word is a copy of the caller's, so it can be cut down to one dash, the form both lists
    // below use.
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
    // Here the value is joined to the option by "=", so the next argument is not part of it and
    // *takesValue stays false.
    return word.startsWith(QLatin1String("-qmljsdebugger=")) ||
           word.startsWith(QLatin1String("-style=")) ||
           word.startsWith(QLatin1String("-stylesheet="));
}

// The release the organisation approves for this station, as `update --release-from-server`
// names the server and the station; kOk with the file, or the refusal's exit code.
int fetchOrganisationRelease(const Config &config, const QStringList &options, QByteArray *file,
                             QString *sha256, QTextStream &err)
{
    RecordKeeper::Options record;
    record.server = CommandTable::valueOf(options, CommandTable::Option::HistoryServer);
    record.station = CommandTable::valueOf(options, CommandTable::Option::ThisStation);
    record.allowInsecure = options.contains(QStringLiteral("--allow-insecure-server"));
    record.push = false;
    RecordKeeper keeper(config, QLatin1String(RecordKeeper::kSourceCommandLine), record);
    QObject::connect(
        &keeper, &RecordKeeper::notice,
        [&err](const QString &, const QString &, const QString &text) { err << text << '\n'; });
    const RecordKeeper::Failure failure = keeper.releaseFromServer(config.hwType(), file, sha256);
    if (!failure.failed())
        return ExitCode::kOk;
    err << QCoreApplication::translate("CommandLine",
                                       "No release from the organisation can be installed: %1")
               .arg(failure.why)
        << '\n';
    return failure.exitCode;
}

QString programHelp()
{
    return QCoreApplication::translate("CommandLine", "Usage: vantor-updater [COMMAND [options]]") +
           QStringLiteral("\n\n") + usage();
}

} // namespace

// The first word that is not a window option, or a window option's value, settles the answer.
// `-style fusion` alone leads to the window, `-style fusion list` to the command line, and so does
// a mistyped `lst`. No arguments at all mean the window.
bool CommandLine::isCommand(int argc, char **argv)
{
    // Anything but Qt's window options is meant for the command line, so that a typo is
    // reported instead of opening the window.
    for (int i = 1; i < argc; ++i) {
        bool takesValue = false;
        const QString word = QString::fromLocal8Bit(argv[i]);
        const CommandTable::Command *named = CommandTable::find(word);
        if (named && named->face == CommandTable::Face::Window) // a window of its own
            return false;
        if (!isWindowOption(word, &takesValue))
            return true;
        // Skips the option's value. Without this, the "fusion" of `-style fusion` would be taken
        // for a word meant for the command line.
        if (takesValue)
            ++i;
    }
    return false;
}

bool CommandLine::paints(int argc, char **argv)
{
    QStringList words;
    for (int i = 1; i < argc; ++i)
        words << QString::fromLocal8Bit(argv[i]);
    const auto at = std::find_if(words.begin(), words.end(), isCommandWord);
    if (at == words.end())
        return false;
    const CommandTable::Command *command = commandFor(*at);
    if (hasWords(*command)) {
        const QStringList options = words.mid(int(at - words.begin()) + 1);
        const QString sub = subcommandWord(command->id, options);
        if (!sub.isEmpty())
            command = CommandTable::find(QLatin1String(command->name) + QLatin1Char(' ') + sub);
    }
    return command && command->paints;
}

void CommandLine::preparePainting()
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // A page needs fonts, not a display: a terminal without one works as well.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
#endif
}

bool CommandLine::windowLacksDisplay(int argc, char **argv)
{
#if defined(Q_OS_UNIX) && !defined(Q_OS_DARWIN) && !defined(Q_OS_ANDROID)
    // A variable that is set but empty counts as not set. QT_QPA_PLATFORM is enough by itself,
    // because it may choose a platform that needs no display.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        if (!qEnvironmentVariableIsEmpty(name))
            return false;
    for (int i = 1; i < argc; ++i) {
        const QString word = QString::fromLocal8Bit(argv[i]);
        // Only the presence of the option counts here; whether the platform it names can start is
        // left to Qt.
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
    return ExitCode::kNoDisplay;
}

CommandLine::CommandLine(const Config &config, PackageSource packages)
    : m_config(config), m_packages(std::move(packages))
{
}

int CommandLine::run(const QStringList &arguments) const
{
#ifndef Q_OS_WIN
    // A reader that went away (`| head`) or a file size limit on a redirected output makes a
    // write fail instead of ending the program: output is never worth cutting a transfer short,
    // and the failed write is said and gets its exit code below.
    std::signal(SIGPIPE, SIG_IGN);
    std::signal(SIGXFSZ, SIG_IGN);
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
            code = ExitCode::kOutputLost;
    }
    err.flush();
    return code;
}

// Puts the answers the user asked for on `out` and usage errors, with the program's help, on
// `err`. It does not flush either stream at the end; run() does that for its own.
int CommandLine::dispatch(const QStringList &arguments, QTextStream &out, QTextStream &err) const
{
    // The command is the first command word; options before it apply to it.
    int at = 1;
    // Starts at 1 because the first argument is the program itself. For `--verbose update --all`
    // it stops at 2, leaving "--verbose" in `before`; without a command word it runs to the end of
    // the list.
    while (at < arguments.size() && !isCommandWord(arguments.at(at)))
        ++at;
    const QStringList before = arguments.mid(1, at - 1);

    if (at >= arguments.size()) {
        // Help and version are looked for before anything is reported as wrong, so `foo --help`
        // still prints the help and succeeds. When both are given, the first one wins.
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
        // A word without a dash is the likelier mistake, so it replaces an option noted earlier
        // and ends the search. `--json updat` reports the unknown command "updat"; with options
        // alone, the first one is reported.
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
        // Still empty only when there were no words at all.
        if (problem.isEmpty())
            problem = QCoreApplication::translate("CommandLine", "No command given.");
        err << problem << '\n' << programHelp();
        return ExitCode::kUsage;
    }

    const QString word = arguments.at(at);
    // The options from before the command come first, then those after it: `--verbose update
    // --all` passes on "--verbose", "--all".
    QStringList options = before + arguments.mid(at + 1);
    if (commandFor(word)->id == CommandTable::Id::Help) {
        // `help update` is `update --help`; `help` alone is the program's help.
        QStringList rest = options;
        // The topic is the first word without a dash; the other words are ignored. `help history
        // push` therefore shows the help of `history`.
        const auto named = std::find_if(rest.begin(), rest.end(), [](const QString &each) {
            return !each.startsWith(QLatin1Char('-'));
        });
        if (named == rest.end()) {
            out << programHelp();
            return ExitCode::kOk;
        }
        const QString topic = *named;
        const CommandTable::Command *command = CommandTable::find(topic);
        if (command && command->face == CommandTable::Face::Window) {
            // Its help needs no window.
            out << CommandTable::helpText(command->id);
            return ExitCode::kOk;
        }
        // `help help` ends here too: the help command has no options of its own to explain and no
        // case in runCommand() that would print anything.
        if (!isCommandWord(topic) || commandFor(topic)->id == CommandTable::Id::Help) {
            err << QCoreApplication::translate("CommandLine", "Unknown command \"%1\".").arg(topic)
                << '\n'
                << programHelp();
            return ExitCode::kUsage;
        }
        // Only --help is passed on, so the command prints its help and does not act on other
        // options of the line.
        return runCommand(topic, {QStringLiteral("--help")}, out, err);
    }
    return runCommand(word, options, out, err);
}

int CommandLine::runCommand(const QString &word, const QStringList &options, QTextStream &out,
                            QTextStream &err) const
{
    const CommandTable::Command *command = commandFor(word);
    QStringList rest = options;
    // A command's own words ("history push") are rows of their own; a word that names none is
    // a mistake, never a command.
    // "history release publish": each word names a row whose own words may follow.
    for (QString sub = hasWords(*command) ? subcommandWord(command->id, rest) : QString();
         !sub.isEmpty(); sub = hasWords(*command) ? subcommandWord(command->id, rest) : QString()) {
        const CommandTable::Command *named =
            CommandTable::find(QLatin1String(command->name) + QLatin1Char(' ') + sub);
        if (!named) {
            err << QCoreApplication::translate("CommandLine", "Unknown command \"%1 %2\".")
                       .arg(QLatin1String(command->name), sub)
                << '\n'
                << CommandTable::usageLine(command->id) << '\n'
                << QCoreApplication::translate("CommandOptions", "See: %1 --help")
                       .arg(CommandTable::qualifiedName(command->id))
                << '\n';
            return ExitCode::kUsage;
        }
        rest.removeAt(rest.indexOf(sub));
        command = named;
    }
    if (!command->handler)
        return ExitCode::kSoftware;
    // Each command parses its own options; it sees "vantor-updater <command>" as its name.
    rest.prepend(CommandTable::qualifiedName(command->id));
    const QString releasePath = CommandTable::valueOf(options, CommandTable::Option::ReleaseFile);
    const bool takesRelease = command->options.contains(CommandTable::Option::ReleaseFile) &&
                              command->face == CommandTable::Face::Headless;
    const bool helpAsked =
        options.contains(QStringLiteral("--help")) || options.contains(QStringLiteral("-h"));
    const bool fromServer = command->options.contains(CommandTable::Option::ReleaseFromServer) &&
                            command->face == CommandTable::Face::Headless &&
                            (options.contains(QStringLiteral("--release-from-server")) ||
                             options.contains(QStringLiteral("-release-from-server")));
    if (fromServer && !releasePath.isEmpty() && !helpAsked) {
        err << QCoreApplication::translate("CommandLine",
                                           "--release and --release-from-server cannot be "
                                           "combined.")
            << '\n';
        return ExitCode::kUsage;
    }
    if ((fromServer || (takesRelease && !releasePath.isEmpty())) && !helpAsked) {
        // Everything the command does is then about the release: its configuration and
        // packages stand in for the build's. A refused release still reaches `update`'s
        // session, which records the attempt on the monitor without opening it.
        const ReleaseTrust trust = ReleaseTrust::load();
        Release release;
        if (fromServer) {
            // The server names the release; only this station's own keys let it in.
            QByteArray file;
            QString sha256;
            const int code = fetchOrganisationRelease(m_config, options, &file, &sha256, err);
            if (code != ExitCode::kOk)
                return code;
            release = Release::fromBytes(file, trust);
        } else {
            release = Release::read(releasePath, trust);
        }
        if (!release.isValid()) {
            err << ReleasePrinter::refusal(release) << '\n';
            for (const QString &problem : trust.problems())
                err << problem << '\n';
            if (command->id == CommandTable::Id::List)
                return ReleasePrinter::exitCode(release);
        }
        const PackageSource packages = release.packages();
        const CommandTable::Context context{release.config(), packages, &release};
        return command->handler(rest, context, out, err);
    }
    const CommandTable::Context context{m_config, m_packages};
    return command->handler(rest, context, out, err);
}
