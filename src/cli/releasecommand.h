#pragma once

#include <QCoreApplication>
#include <QStringList>

class Config;
class QTextStream;

// `vantor-updater history release …`: the organisation's release policy on its history server.
// The owner publishes signed release files and decides which group of stations installs which
// (approve, withdraw, a halt rule, resume); anyone with a login reads it (list). The server's
// grants keep the decisions the owner's.
class ReleaseCommand
{
    Q_DECLARE_TR_FUNCTIONS(ReleaseCommand)

public:
    // `history release` alone: which words it takes.
    static int words(const QStringList &arguments, const Config &config, QTextStream &out,
                     QTextStream &err);
    static int publish(const QStringList &arguments, const Config &config, QTextStream &out,
                       QTextStream &err);
    static int approve(const QStringList &arguments, const Config &config, QTextStream &out,
                       QTextStream &err);
    static int withdraw(const QStringList &arguments, const Config &config, QTextStream &out,
                        QTextStream &err);
    static int haltRule(const QStringList &arguments, const Config &config, QTextStream &out,
                        QTextStream &err);
    static int resume(const QStringList &arguments, const Config &config, QTextStream &out,
                      QTextStream &err);
    static int list(const QStringList &arguments, const Config &config, QTextStream &out,
                    QTextStream &err);
};
