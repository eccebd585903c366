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
    // Exit codes: 0, 64 (usage), 74 (the history cannot be read: ExitCode::kHistoryUnreadable).
    static int run(const QStringList &arguments, QTextStream &out, QTextStream &err);
    // The same on the given history; tests read their own files through it.
    static int run(const QStringList &arguments, const UpdateHistory &history, QTextStream &out,
                   QTextStream &err);
};
