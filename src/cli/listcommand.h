#pragma once

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;

// `vantor-updater list`: every attached monitor, its identity and whether this build fits it.
// Each monitor gets the identity query and the end frame, nothing else.
class ListCommand
{
    Q_DECLARE_TR_FUNCTIONS(ListCommand)

public:
    static int run(const QStringList &arguments, const Config &config, QTextStream &out,
                   QTextStream &err);
};
