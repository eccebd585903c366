#pragma once

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// `vantor-updater bench`, its options as the command table declares them.
class BenchOptions
{
    Q_DECLARE_TR_FUNCTIONS(BenchOptions)

public:
    static constexpr int kContinue = -1;
    static constexpr int kDefaultPollIntervalMs = 1000;

    // Whether these arguments ask for the bench window.
    static bool isBench(const QStringList &arguments);

    // kContinue, or the exit code after the help or a usage error was written to *message.
    int parse(const QStringList &arguments, QString *message);

    bool autoUpdate = false;
    bool hasOperator = false; // --operator was given (it wins over the saved one)
    QString operatorId;
    QString station;
    QString recordsFolder; // --records: a service record of each finished unit goes there
    QString workOrder;
    bool scanRequired = false; // --scan-required
    int pollIntervalMs = kDefaultPollIntervalMs;
};
