#pragma once

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;

// `vantor-updater history`: the recorded updates, newest first, as columns, JSON or CSV; and the
// record's commands `history push`, `init-server`, `check-server`, `verify` and `receipt`
// (CommandTable's rows name each of them).
class HistoryCommand
{
    Q_DECLARE_TR_FUNCTIONS(HistoryCommand)

public:
    // arguments[0] is the program's name, the rest are the options after the word `history`.
    // Exit codes: those of its rows in CommandTable.
    static int run(const QStringList &arguments, const Config &config, QTextStream &out,
                   QTextStream &err);
    // The same on the given history file; tests read their own files through it.
    static int run(const QStringList &arguments, const QString &historyFile, QTextStream &out,
                   QTextStream &err);

    // `history push`: kOk when none is left pending, else the server's failure's code.
    static int push(const QStringList &arguments, const Config &config, QTextStream &out,
                    QTextStream &err);
    // `history init-server`.
    static int initServer(const QStringList &arguments, const Config &config, QTextStream &out,
                          QTextStream &err);
    // `history verify [--server]`: kOk when every chain is whole, kBrokenChain when not.
    static int verify(const QStringList &arguments, const Config &config, QTextStream &out,
                      QTextStream &err);
    // `history receipt UID --pdf FILE [--server]`: the row's service record.
    static int receipt(const QStringList &arguments, const Config &config, QTextStream &out,
                       QTextStream &err);
    // `history check-server`: kOk only when the station's set-up holds.
    static int checkServer(const QStringList &arguments, const Config &config, QTextStream &out,
                           QTextStream &err);

private:
    // The listing, local or (--server) the organisation's; it never writes to either.
    static int list(const QStringList &arguments, const Config &config, const QString &historyFile,
                    QTextStream &out, QTextStream &err);
};
