// 8. `vantor-updater history report --json` over a large history file, beside the sqlite3 shell
// running the best query written by hand for the same figures (fleetreport.sql, beside this file)
// on the same file: wall time (the median of a few runs, taken in turn) and peak memory of each
// whole process. The shell running the report's own statements is shown too.

#include "benchhistory.h"
#include "benchmarks.h"
#include "benchtable.h"

#include "history/historycolumns.h"
#include "history/historyschema.h"
#include "history/report/reportstatements.h"

#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 3;

// Every statement the report runs, for the whole history, as one script for the shell.
std::string statements()
{
    const QStringList columns = QStringList(QLatin1String(HistoryColumns::kKey)) +
                                HistoryColumns::namesUpTo(HistorySchema::kVersion);
    ReportStatements made(ReportStatements::Dialect::Sqlite, {}, columns);
    QStringList script;
    for (const ReportStatements::Statement &statement : made.materialized() + made.all())
        script << statement.sql;
    return (script.join(QStringLiteral(";\n")) + QLatin1Char(';')).toStdString();
}

// The query written by hand; empty when it cannot be read.
std::string handWritten()
{
    QFile file(QStringLiteral(FLEET_REPORT_SQL));
    // Led by a newline: the shell takes an argument that begins with "-" (the file's first
    // comment) for an option.
    return file.open(QIODevice::ReadOnly) ? "\n" + file.readAll().toStdString() : std::string();
}

} // namespace

void benchFleetReport(BenchTable &table, const BenchOptions &options)
{
    const BenchHistory history(options.reportRows);
    if (!history.problem().empty()) {
        table.fail("fleet report: " + history.problem());
        return;
    }
    const std::string sql = statements();
    const std::string best = handWritten();
    if (best.empty()) {
        table.fail("fleet report: " FLEET_REPORT_SQL " cannot be read");
        return;
    }
    std::vector<double> updaterMs;
    std::vector<double> sqliteMs;
    std::vector<double> bestMs;
    long updaterPeak = 0;
    long sqlitePeak = 0;
    for (int run = 0; run < kRuns; ++run) {
        const ChildRun shell = history.sqlite({}, best);
        const ChildRun sqlite = history.sqlite({}, sql);
        const ChildRun updater = history.updater({"history", "report", "--json"});
        for (const ChildRun *each : {&shell, &sqlite, &updater}) {
            if (!each->ok) {
                table.fail("fleet report: " + each->problem);
                return;
            }
        }
        bestMs.push_back(shell.ms);
        sqliteMs.push_back(sqlite.ms);
        updaterMs.push_back(updater.ms);
        sqlitePeak = std::max(sqlitePeak, shell.peakKiB);
        updaterPeak = std::max(updaterPeak, updater.peakKiB);
    }
    const double updater = BenchTable::median(updaterMs);
    const double sqlite = BenchTable::median(sqliteMs);
    const double shell = BenchTable::median(bestMs);
    table.note("8 history file", BenchTable::fixed(QFileInfo(history.file()).size() / 1e6, "MB"),
               std::to_string(options.reportRows) + " rows, written in " +
                   BenchTable::fixed(history.writeMs(), "ms", 0));
    table.row("8 history report, wall time", BenchTable::fixed(updater, "ms", 0),
              BenchTable::fixed(shell, "ms", 0), updater / shell, BenchTargets::kFleetReport);
    table.note("  sqlite3, the report's own statements", BenchTable::fixed(sqlite, "ms", 0));
    table.peakRow("8 history report, peak RSS", updaterPeak, BenchTargets::kHistoryPeakMiB);
    table.note("  sqlite3, the query by hand, peak RSS", BenchTable::kib(sqlitePeak));
}
