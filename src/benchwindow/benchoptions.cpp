#include "benchoptions.h"

#include "update/exitcode.h"

#include <QCommandLineParser>

bool BenchOptions::isBench(const QStringList &arguments)
{
    return arguments.size() >= 2 && arguments.at(1) == QLatin1String("bench");
}

int BenchOptions::parse(const QStringList &arguments, QString *message)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(tr("Updates many monitors at once in a window."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  tr("Shows this help."));
    const QCommandLineOption autoOption(QStringLiteral("auto"),
                                        tr("Updates each monitor when it is plugged in."));
    const QCommandLineOption operatorOption(
        QStringLiteral("operator"), tr("The operator's id, kept for the next time."), tr("ID"));
    const QCommandLineOption stationOption(QStringLiteral("station"),
                                           tr("The name of this station."), tr("NAME"));
    parser.addOptions({help, autoOption, operatorOption, stationOption});
    parser.addPositionalArgument(QStringLiteral("bench"), tr("Opens the bench window."));

    if (!parser.parse(arguments)) {
        *message = parser.errorText() + QLatin1Char('\n') + parser.helpText();
        return ExitCode::kUsage;
    }
    if (parser.positionalArguments() != QStringList{QStringLiteral("bench")}) {
        *message = tr("Unexpected arguments: %1")
                       .arg(parser.positionalArguments().mid(1).join(QLatin1Char(' '))) +
                   QLatin1Char('\n') + parser.helpText();
        return ExitCode::kUsage;
    }
    if (parser.isSet(help)) {
        *message = parser.helpText();
        return ExitCode::kOk;
    }
    autoUpdate = parser.isSet(autoOption);
    hasOperator = parser.isSet(operatorOption);
    operatorId = parser.value(operatorOption);
    station = parser.value(stationOption);
    return kContinue;
}
