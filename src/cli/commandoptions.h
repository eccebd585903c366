#pragma once

#include "cli/commandtable.h"

#include <QCommandLineParser>

class QTextStream;

// A command's options as the command table declares them, around a parser of its own; the
// options every command shares (--help, --verbose, --json) are handled here.
class CommandOptions
{
public:
    static constexpr int kContinue = -1;

    explicit CommandOptions(CommandTable::Id command);

    const QCommandLineParser &parser() const { return m_parser; }
    bool isSet(CommandTable::Option option) const;
    QString value(CommandTable::Option option) const;
    // kContinue when the command should run; otherwise the exit code (help shown, or a usage
    // error reported on `err`). Positional arguments are refused, but for the one a command
    // takes (CommandTable::Command::argument), which must then be given.
    int parse(const QStringList &arguments, QTextStream &out, QTextStream &err);
    bool json() const { return isSet(CommandTable::Option::Json); }
    // The command's positional argument, after parse().
    QString argument() const { return m_parser.positionalArguments().value(0); }
    // "Usage: vantor-updater update [options]": the command's own name, not the executable's path.
    QString usageLine() const;
    QString helpText() const;

private:
    CommandTable::Id m_command;
    QCommandLineParser m_parser;
    QString m_name; // "vantor-updater <command>", arguments[0] of parse()
};
