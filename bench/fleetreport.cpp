// 8. `vantor-updater history report --json` over a large history file, beside the sqlite3 shell
// running the same statements on the same file: wall time (the median of a few runs, taken in
// turn) and peak memory of each whole process.

#include "benchhistory.h"
#include "benchmarks.h"
#include "benchtable.h"

#include "history/historycolumns.h"
#include "history/historyschema.h"
#include "history/report/reportstatements.h"

#include <QFileInfo>

#include <algorithm>
#include <string>
#include <vector>

namespace {

constexpr int kRuns = 3;

// Every statement the report runs, for the whole history, as one script for the shell.
std::string statements()
{
    // The key column comes first, then the columns known at the current schema version; the
    // statements are built from this list.
    const QStringList columns = QStringList(QLatin1String(HistoryColumns::kKey)) +
                                HistoryColumns::namesUpTo(HistorySchema::kVersion);
    const ReportStatements made(ReportStatements::Dialect::Sqlite, {}, columns);
    QStringList script;
    for (const ReportStatements::Statement &statement : made.all())
        script << statement.sql;
    // join() only puts separators between statements, so the last one gets its semicolon here.
    return (script.join(QStringLiteral(";\n")) + QLatin1Char(';')).toStdString();
}

std::string kib(long value)
{
    return BenchTable::fixed(double(value), "KiB", 0);
}

} // namespace

void benchFleetReport(BenchTable &table, const BenchOptions &options)
{
    // The file is written once, before the loop, and every run of both programs reads it; the time
    // it took is only noted, not compared.
    const BenchHistory history(options.reportRows);
    if (!history.problem().empty()) {
        table.fail("fleet report: " + history.problem());
        return;
    }
    const std::string sql = statements();
    std::vector<double> updaterMs;
    std::vector<double> sqliteMs;
    long updaterPeak = 0;
    long sqlitePeak = 0;
    for (int run = 0; run < kRuns; ++run) {
        // One run of each per round, so a slow drift in the machine's load reaches both programs
        // and not just one.
        const ChildRun sqlite = history.sqlite({}, sql);
        const ChildRun updater = history.updater({"history", "report", "--json"});
        // A single failed run ends the whole measure before a row is written, so the medians below
        // come from kRuns good runs of each program.
        for (const ChildRun *each : {&sqlite, &updater}) {
            if (!each->ok) {
                table.fail("fleet report: " + each->problem);
                return;
            }
        }
        sqliteMs.push_back(sqlite.ms);
        updaterMs.push_back(updater.ms);
        // Times are reduced to their median, but memory keeps the highest peak of all runs: with
        // peaks of 30000, 30400 and 31000 KiB, 31000 is held against the limit.
        sqlitePeak = std::max(sqlitePeak, sqlite.peakKiB);
        updaterPeak = std::max(updaterPeak, updater.peakKiB);
    }
    const double updater = BenchTable::median(updaterMs);
    const double sqlite = BenchTable::median(sqliteMs);
    table.note("8 history file", BenchTable::fixed(QFileInfo(history.file()).size() / 1e6, "MB"),
               std::to_string(options.reportRows) + " rows, written in " +
                   BenchTable::fixed(history.writeMs(), "ms", 0));
    // The ratio is updater over sqlite3, so a value below 1 means the updater was the faster one.
    table.row("8 history report, wall time", BenchTable::fixed(updater, "ms", 0),
              BenchTable::fixed(sqlite, "ms", 0), updater / sqlite, BenchTargets::kFleetReport);
    // Peaks are in KiB, so the limit is brought to the same unit: 64 MiB would be 65536 KiB.
    const long limit = BenchTargets::kHistoryPeakMiB * 1024L;
    const std::string limitText = "<= " + std::to_string(BenchTargets::kHistoryPeakMiB) + " MiB";
    // The limit is a fixed size and not another program's figure, so the target text and the
    // verdict are made here and passed in.
    table.row("8 history report, peak RSS", kib(updaterPeak), kib(limit),
              double(updaterPeak) / limit, limitText, BenchTable::verdict(updaterPeak <= limit));
    table.note("  sqlite3, the same statements, peak RSS", kib(sqlitePeak));
}
