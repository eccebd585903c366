#include "commandoptions.h"

#include "update/exitcode.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QTextStream>

CommandOptions::CommandOptions(const QString &description)
    : m_help({QStringLiteral("h"), QStringLiteral("help")},
             QCoreApplication::translate("CommandOptions", "Show this help.")),
      m_verbose(QStringLiteral("verbose"),
                QCoreApplication::translate("CommandOptions",
                                            "Log the reason behind every failure on stderr.")),
      m_json(QStringLiteral("json"),
             QCoreApplication::translate("CommandOptions", "Print JSON instead of text."))
{
    m_parser.setApplicationDescription(description);
    m_parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    m_parser.addOption(m_help);
    m_parser.addOption(m_verbose);
    m_parser.addOption(m_json);
}

QString CommandOptions::usageLine() const
{
    return QCoreApplication::translate("CommandOptions", "Usage: %1 [options]").arg(m_name);
}

QString CommandOptions::helpText() const
{
    // Qt names the executable's path in the first line; the command is what the reader typed.
    const QString qtText = m_parser.helpText();
    const int firstLineEnd = qtText.indexOf(QLatin1Char('\n'));
    return usageLine() + (firstLineEnd < 0 ? QStringLiteral("\n") : qtText.mid(firstLineEnd));
}

int CommandOptions::parse(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    m_name = arguments.value(0);
    const auto usageError = [this, &err](const QString &text) {
        err << text << '\n'
            << usageLine() << '\n'
            << QCoreApplication::translate("CommandOptions", "See: %1 --help").arg(m_name) << '\n';
        return ExitCode::kUsage;
    };
    if (!m_parser.parse(arguments))
        return usageError(m_parser.errorText());
    if (m_parser.isSet(m_help)) {
        out << helpText();
        return ExitCode::kOk;
    }
    if (!m_parser.positionalArguments().isEmpty())
        return usageError(
            QCoreApplication::translate("CommandOptions", "Unexpected argument \"%1\".")
                .arg(m_parser.positionalArguments().first()));
    if (m_parser.isSet(m_verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
    return kContinue;
}
