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

int CommandOptions::parse(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    if (!m_parser.parse(arguments)) {
        err << m_parser.errorText() << '\n';
        return ExitCode::kUsage;
    }
    if (m_parser.isSet(m_help)) {
        out << m_parser.helpText();
        return ExitCode::kOk;
    }
    if (!m_parser.positionalArguments().isEmpty()) {
        err << QCoreApplication::translate("CommandOptions", "Unexpected argument \"%1\".")
                   .arg(m_parser.positionalArguments().first())
            << '\n';
        return ExitCode::kUsage;
    }
    if (m_parser.isSet(m_verbose))
        QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
    return kContinue;
}
