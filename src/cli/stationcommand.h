#pragma once

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;

// `vantor-updater history station add | list | retire`: the stations the owner registers on the
// history server, through the keeper.
class StationCommand
{
    Q_DECLARE_TR_FUNCTIONS(StationCommand)

public:
    // arguments[0] is the command's name, the rest its words and options. Exit codes: those of its
    // row in CommandTable.
    static int run(const QStringList &arguments, const Config &config, QTextStream &out,
                   QTextStream &err);
};
