#pragma once

#include "cli/commandtable.h"

#include <QCommandLineParser>

#include <memory>

class Config;
class QTextStream;
class RecordKeeper;

// A command's options as the command table declares them, around a parser of its own; the
// options every command shares (--help, --verbose, --json) are handled here.
class CommandOptions
{
public:
    static constexpr int kContinue = -1;

    // `positional`: how many arguments the command takes besides its options (a file, a name).
    explicit CommandOptions(CommandTable::Id command, int positional = 0);

    const QCommandLineParser &parser() const { return m_parser; }
    bool isSet(CommandTable::Option option) const;
    QString value(CommandTable::Option option) const;
    // kContinue when the command should run; otherwise the exit code (help shown, or a usage
    // error reported on `err`). Positional arguments beyond the `positional` ones the command
    // takes are refused (and so are too few), unless it takes words of its own
    // (CommandTable::Command::takesWords: words() has them) or the one argument a command names
    // (CommandTable::Command::argument), which must then be given.
    int parse(const QStringList &arguments, QTextStream &out, QTextStream &err);
    bool json() const { return isSet(CommandTable::Option::Json); }
    QStringList words() const { return m_parser.positionalArguments(); }
    // The command's positional argument, after parse().
    QString argument() const { return m_parser.positionalArguments().value(0); }
    // The keeper for the command's record options (--history-server, --allow-insecure-server);
    // what it says about the record goes to `err`. `push`: it may push (and so has an outbox);
    // otherwise it only reads.
    std::unique_ptr<RecordKeeper> recordKeeper(const Config &config, QTextStream &err,
                                               bool push = false,
                                               const QString &historyFile = QString()) const;
    // "Usage: vantor-updater update [options]": the command's own name, not the executable's path.
    QString usageLine() const;
    QString helpText() const;

private:
    CommandTable::Id m_command;
    int m_positional = 0;
    QCommandLineParser m_parser;
    QString m_name; // "vantor-updater <command>", arguments[0] of parse()
};
