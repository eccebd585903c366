#pragma once

#include <QCoreApplication>
#include <QStringList>

class Config;
class HistoryReport;
class QTextStream;

// `vantor-updater history report`: the fleet report of a period, from this station's history or
// the organisation's server, as text, JSON, the per-station table as CSV, or an HTML page.
class ReportCommand
{
    Q_DECLARE_TR_FUNCTIONS(ReportCommand)

public:
    // arguments[0] is the command's name, the rest its options. Exit codes: its row in
    // CommandTable.
    static int run(const QStringList &arguments, const Config &config, QTextStream &out,
                   QTextStream &err);
    // The same on the given history file; tests read their own files through it.
    static int run(const QStringList &arguments, const QString &historyFile, QTextStream &out,
                   QTextStream &err);

private:
    static int run(const QStringList &arguments, const Config &config, const QString &historyFile,
                   QTextStream &out, QTextStream &err);
    static void printText(const HistoryReport &report, QTextStream &out);
    static void printCsv(const HistoryReport &report, QTextStream &out);
};
