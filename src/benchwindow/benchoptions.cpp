/*
 * Recognises the bench command and turns its arguments into the fields of BenchOptions. The
 * command table supplies the name, the options and the help, so both functions follow it without
 * spelling any of them here. parse() fills the fields only when it returns kContinue; with an exit
 * code they keep their earlier values and *message holds the text to show.
 */
#include "benchoptions.h"

#include "cli/commandtable.h"
#include "update/exitcode.h"

#include <QCommandLineParser>

bool BenchOptions::isBench(const QStringList &arguments)
{
    // Element 0 is the program, so the command must come directly after it; an option placed
    // before it makes this false.
    return arguments.size() >= 2 &&
           arguments.at(1) == QLatin1String(CommandTable::command(CommandTable::Id::Bench).name);
}

int BenchOptions::parse(const QStringList &arguments, QString *message)
{
    using Option = CommandTable::Option;
    const CommandTable::Id bench = CommandTable::Id::Bench;
    QCommandLineParser parser;
    CommandTable::setUp(bench, &parser);
    const QString help = CommandTable::helpText(bench);
    const QString name = QLatin1String(CommandTable::command(bench).name);
    // One name is enough to ask with: the parser treats all names of an option as the same option.
    const auto isSet = [&parser](Option option) {
        return parser.isSet(CommandTable::entry(option).names.last());
    };
    const auto value = [&parser](Option option) {
        return parser.value(CommandTable::entry(option).names.last());
    };

    if (!parser.parse(arguments)) {
        *message = parser.errorText() + QLatin1Char('\n') + help;
        return ExitCode::kUsage;
    }
    // The command word is itself positional, so exactly that one is expected. "bench a b" reports
    // "a b". This precedes the help check, so stray words are a usage error even with the help
    // option.
    if (parser.positionalArguments() != QStringList{name}) {
        *message = tr("Unexpected arguments: %1")
                       .arg(parser.positionalArguments().mid(1).join(QLatin1Char(' '))) +
                   QLatin1Char('\n') + help;
        return ExitCode::kUsage;
    }
    if (isSet(Option::Help)) {
        *message = help;
        return ExitCode::kOk;
    }
    autoUpdate = isSet(Option::Auto);
    // Kept apart from the value, so that an operator given as empty differs from none given.
    hasOperator = isSet(Option::OperatorId);
    operatorId = value(Option::OperatorId);
    station = value(Option::ThisStation);
    recordsFolder = value(Option::RecordsFolder);
    workOrder = value(Option::WorkOrder);
    scanRequired = isSet(Option::ScanRequired);
    return kContinue;
}
