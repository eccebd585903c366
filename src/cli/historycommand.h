#pragma once

#include <QCoreApplication>
#include <QStringList>

class QTextStream;
class UpdateHistory;

// `vantor-updater history`: the recorded updates, newest first, as columns, JSON or CSV.
class HistoryCommand
{
    Q_DECLARE_TR_FUNCTIONS(HistoryCommand)

public:
    // arguments[0] is the program's name, the rest are the options after the word `history`.
    // Exit codes: 0, 64 (usage), 74 (the history cannot be read: ExitCode::kHistoryUnreadable);
    // with the server: 69 it cannot be reached, 77 it refuses the login.
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err);
    // The same on the given history; tests read their own files through it.
    static int run(const QStringList &arguments, const UpdateHistory &history, QTextStream &out,
                   QTextStream &err);

private:
    // The listing, local or (--server) the organisation's; *configured gets the history server
    // the settings name for a local listing, so that the caller can push afterwards.
    static int list(const QStringList &arguments, const UpdateHistory &history, QTextStream &out,
                    QTextStream &err, QString *configured);
    // `history push`: 0 none left pending, 69 the server cannot be reached, 77 refused.
    static int push(const QStringList &arguments, UpdateHistory &history, QTextStream &out,
                    QTextStream &err);
    // `history init-server`.
    static int initServer(const QStringList &arguments, QTextStream &out, QTextStream &err);
};
