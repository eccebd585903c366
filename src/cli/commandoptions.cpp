/*
 * Wraps a QCommandLineParser for one subcommand, with the options, help text and argument rules
 * read from CommandTable. The constructor declares the options; parse() then reads the arguments
 * and settles help, usage errors and logging. The getters and recordKeeper() answer from what
 * parse() has read, so they come after it. usageLine() depends on it too, for the command's name.
 */
#include "commandoptions.h"

#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

CommandOptions::CommandOptions(CommandTable::Id command, int positional)
    : m_command(command), m_positional(positional)
{
    CommandTable::setUp(command, &m_parser);
}

bool CommandOptions::isSet(CommandTable::Option option) const
{
    // The parser knows words, not Option values: SelectSerial and FilterSerial both ask for
    // "serial", so ask for the one in the command's own row.
    return m_parser.isSet(CommandTable::entry(option).names.last());
}

QString CommandOptions::value(CommandTable::Option option) const
{
    return m_parser.value(CommandTable::entry(option).names.last());
}

QString CommandOptions::usageLine() const
{
    const char *argument = CommandTable::command(m_command).argument;
    if (argument)
        return QCoreApplication::translate("CommandOptions", "Usage: %1 [options] %2")
            .arg(m_name, QLatin1String(argument));
    return QCoreApplication::translate("CommandOptions", "Usage: %1 [options]").arg(m_name);
}

QString CommandOptions::helpText() const
{
    return CommandTable::helpText(m_command);
}

int CommandOptions::parse(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    // Stored first, because usageError below prints it; an empty list gives an empty name.
    m_name = arguments.value(0);
    const auto usageError = [this, &err](const QString &text) {
        err << text << '\n'
            << usageLine() << '\n'
            << QCoreApplication::translate("CommandOptions", "See: %1 --help").arg(m_name) << '\n';
        return ExitCode::kUsage;
    };
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    // Help comes before the argument checks, so `history receipt --help` works without a UID.
    if (isSet(CommandTable::Option::Help)) {
        out << helpText();
        return ExitCode::kOk;
    }
    const CommandTable::Command &command = CommandTable::command(m_command);
    const char *wanted = command.argument;
    // For history receipt with the words a and b, taken is 1 and the refused word is value(1), b.
    const int taken = wanted ? 1 : m_positional;
    const QStringList positional = m_parser.positionalArguments();
    if (!command.takesWords && positional.size() > taken)
        return usageError(
            QCoreApplication::translate("CommandOptions", "Unexpected argument \"%1\".")
                .arg(positional.value(taken)));
    if (wanted && positional.isEmpty())
        return usageError(QCoreApplication::translate("CommandOptions", "%1 is missing.")
                              .arg(QLatin1String(wanted)));
    // For a count given to the constructor: with 2 wanted and 1 given, the row's synopsis is
    // printed.
    if (positional.size() < m_positional)
        return usageError(
            QCoreApplication::translate("CommandOptions", "An argument is missing: %1")
                .arg(QLatin1String(command.synopsis)));
    // The rule holds for the whole process, so it is set only once the arguments are accepted.
    if (isSet(CommandTable::Option::Verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
    return kContinue;
}

std::unique_ptr<RecordKeeper> CommandOptions::recordKeeper(const Config &config, QTextStream &err,
                                                           bool push,
                                                           const QString &historyFile) const
{
    RecordKeeper::Options record;
    // As given: the keeper finds the rest itself, and knows where it came from.
    record.server = value(CommandTable::Option::HistoryServer);
    record.allowInsecure = isSet(CommandTable::Option::AllowInsecureServer);
    record.push = push;
    record.historyPath = historyFile;
    auto keeper = std::make_unique<RecordKeeper>(
        config, QLatin1String(RecordKeeper::kSourceCommandLine), record);
    // The lambda holds `err` by reference, so the stream must outlive the keeper's last notice.
    QObject::connect(keeper.get(), &RecordKeeper::notice,
                     [&err](const QString &kind, const QString &, const QString &text) {
                         // A push that fails says so itself, with its exit code.
                         if (kind != QLatin1String("history-kept"))
                             err << text << '\n';
                     });
    return keeper;
}
