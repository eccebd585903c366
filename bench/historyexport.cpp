// 7. `vantor-updater history --json` over a large history file, beside `sqlite3 -json` reading the
// same rows in the same order: wall time and peak memory of each whole process, and the updater's
// peak again on a tenth of the rows, to show that it streams. Then the same wall times on as many
// copies of one short ok row, the median of a few runs taken in turn.

#include "benchhistory.h"
#include "benchmarks.h"
#include "benchtable.h"

#include <QFileInfo>

#include <cstdio>
#include <string>
#include <vector>

namespace {

// The id settles the order of rows with the same start time; without it their order would be left
// to sqlite.
constexpr const char *kSqliteQuery = "SELECT * FROM updates ORDER BY started DESC, id DESC";
constexpr int kSmallerBy = 10;
constexpr int kShortRowRuns = 3;

std::string kib(long value)
{
    return BenchTable::fixed(double(value), "KiB", 0);
}

// Repeats the wall-time comparison on a file of equal rows. It builds its own history and, on a
// failure, reports it and returns without a row.
void shortRows(BenchTable &table, int rows)
{
    const BenchHistory history(rows, BenchHistory::Rows::Copies);
    if (!history.problem().empty()) {
        table.fail("history export, short rows: " + history.problem());
        return;
    }
    std::vector<double> updaterMs;
    std::vector<double> sqliteMs;
    // Declared outside the loop because the output sizes noted below are those of the last run;
    // times of every run go into the vectors.
    ChildRun updater;
    ChildRun sqlite;
    for (int run = 0; run < kShortRowRuns; ++run) {
        sqlite = history.sqlite({"-json"}, kSqliteQuery);
        updater = history.updater({"history", "--json"});
        for (const ChildRun *each : {&sqlite, &updater}) {
            if (!each->ok) {
                table.fail("history export, short rows: " + each->problem);
                return;
            }
        }
        sqliteMs.push_back(sqlite.ms);
        updaterMs.push_back(updater.ms);
    }
    // The row shows the ratio of the medians, which can differ from each run's own ratio. Updater
    // times of 10, 20 and 30 ms against 10, 10 and 40 ms give 20 / 10 = 2.00, while the runs alone
    // give 1.00, 2.00 and 0.75.
    const double updaterMedian = BenchTable::median(updaterMs);
    const double sqliteMedian = BenchTable::median(sqliteMs);
    table.note("7 history file, short rows",
               BenchTable::fixed(QFileInfo(history.file()).size() / 1e6, "MB"),
               std::to_string(rows) + " copies of one ok row, written in " +
                   BenchTable::fixed(history.writeMs(), "ms", 0));
    table.row("7 history --json, short rows", BenchTable::fixed(updaterMedian, "ms", 0),
              BenchTable::fixed(sqliteMedian, "ms", 0), updaterMedian / sqliteMedian,
              BenchTargets::kHistoryExportShortRows);
    table.note("  output, updater / sqlite3",
               BenchTable::fixed(updater.outputBytes / 1e6, "MB") + " / " +
                   BenchTable::fixed(sqlite.outputBytes / 1e6, "MB"));
    // Joins the ratios of the paired runs into text such as "1.00, 2.00, 0.75". Both vectors hold
    // kShortRowRuns entries here, since a failed run has already returned.
    std::string each;
    for (int run = 0; run < kShortRowRuns; ++run) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%s%.2f", run ? ", " : "",
                      updaterMs[run] / sqliteMs[run]);
        each += ratio;
    }
    table.note("  short rows, ratio of each run", "", each);
}

} // namespace

void benchHistoryExport(BenchTable &table, const BenchOptions &options)
{
    const int rows = options.historyRows;
    // Integer division: 25 rows give 2, and fewer than kSmallerBy rows give 0.
    const int fewer = rows / kSmallerBy;
    const BenchHistory large(rows);
    const BenchHistory small(fewer);
    // Both files must be good before any program starts, as the peak comparison needs the two
    // sizes.
    for (const BenchHistory *history : {&large, &small}) {
        if (!history->problem().empty()) {
            table.fail("history export: " + history->problem());
            return;
        }
    }
    // Each program runs once here; the medians are taken only for the short rows.
    const ChildRun sqlite = large.sqlite({"-json"}, kSqliteQuery);
    const ChildRun updater = large.updater({"history", "--json"});
    const ChildRun updaterSmall = small.updater({"history", "--json"});
    for (const ChildRun *run : {&sqlite, &updater, &updaterSmall}) {
        if (!run->ok) {
            table.fail("history export: " + run->problem);
            return;
        }
    }

    const std::string rowsText = std::to_string(rows) + " rows";
    table.note("7 history file", BenchTable::fixed(QFileInfo(large.file()).size() / 1e6, "MB"),
               rowsText + ", written in " + BenchTable::fixed(large.writeMs(), "ms", 0));
    table.row("7 history --json, wall time", BenchTable::fixed(updater.ms, "ms", 0),
              BenchTable::fixed(sqlite.ms, "ms", 0), updater.ms / sqlite.ms,
              BenchTargets::kHistoryExport);
    table.note("  output, updater / sqlite3",
               BenchTable::fixed(updater.outputBytes / 1e6, "MB") + " / " +
                   BenchTable::fixed(sqlite.outputBytes / 1e6, "MB"));
    const long limit = BenchTargets::kHistoryPeakMiB * 1024L;
    const std::string limitText = "<= " + std::to_string(BenchTargets::kHistoryPeakMiB) + " MiB";
    // The verdict compares the peaks in whole KiB, so a peak exactly at the limit still passes.
    table.row("7 history --json, peak RSS", kib(updater.peakKiB), kib(limit),
              double(updater.peakKiB) / limit, limitText,
              BenchTable::verdict(updater.peakKiB <= limit));
    table.note("  sqlite3 -json, peak RSS", kib(sqlite.peakKiB));
    const std::string fewerText = "  history --json peak, " + std::to_string(fewer) + " rows";
    // Compares the updater with itself on a file with a tenth of the rows. Peaks of 30000 and
    // 28000 KiB give 1.07, as expected of a program that streams; one that held all rows would
    // move towards 10 as the rows come to outweigh its fixed memory.
    table.row(fewerText.c_str(), kib(updater.peakKiB), kib(updaterSmall.peakKiB),
              double(updater.peakKiB) / updaterSmall.peakKiB, BenchTargets::kHistoryPeakFlat.text(),
              BenchTable::verdict(double(updater.peakKiB) / updaterSmall.peakKiB <=
                                  BenchTargets::kHistoryPeakFlat.maxRatio));
    table.note("  history --json, wall time, fewer rows",
               BenchTable::fixed(updaterSmall.ms, "ms", 0));
    // Comes last and is reached only when the runs above succeeded, so a failure there also leaves
    // out the short rows.
    shortRows(table, rows);
}
