#pragma once

#include <QCommandLineParser>

class QTextStream;

// The options every command shares (--help, --verbose, --json) around a parser of its own.
class CommandOptions
{
public:
    static constexpr int kContinue = -1;

    explicit CommandOptions(const QString &description);

    QCommandLineParser &parser() { return m_parser; }
    const QCommandLineParser &parserConst() const { return m_parser; }
    // kContinue when the command should run; otherwise the exit code (help shown, or a usage
    // error reported on `err`). Positional arguments are refused: no command takes any.
    int parse(const QStringList &arguments, QTextStream &out, QTextStream &err);
    bool json() const { return m_parser.isSet(m_json); }
    // "Usage: vantor-updater update [options]": the command's own name, not the executable's path.
    QString usageLine() const;
    QString helpText() const;

private:
    QCommandLineParser m_parser;
    QCommandLineOption m_help;
    QCommandLineOption m_verbose;
    QCommandLineOption m_json;
    QString m_name; // "vantor-updater <command>", arguments[0] of parse()
};
