// 8c. `vantor-updater history report --json --server` over a history server holding a large
// history, beside psql running the best query written by hand for the same figures
// (fleetreport-server.sql, beside this file) on the same server: wall time (the median of a few
// runs, taken in turn) and peak memory of each whole process. The server is a throwaway cluster
// of its own, as the tests make it; its rows are like those of measure 8's file.

#include "benchmarks.h"
#include "benchtable.h"
#include "childrun.h"

#include "pgcluster.h"

#include <QProcess>
#include <QTemporaryDir>
#include <QTimeZone>

#include <algorithm>
#include <string>
#include <vector>

namespace {

// Being odd, this makes the median one of the measured times, not a mean of two.
constexpr int kRuns = 3;
// This step sets the span of the history: 1 000 000 rows at 37 s cover 37 000 000 s, about 428
// days from the first date in fill().
constexpr int kSecondsBetweenUpdates = 37;
// Ten minutes, and only initServer() waits by it; the measured runs are given no limit from here.
constexpr int kRunTimeoutMs = 10 * 60 * 1000;

// Rows like measure 8's: 3 stations, 12 operators, 5 000 serials, one update every 37 s, one in
// twenty failed; all of them sent by the owner.
QString fill(int rows)
{
    // Every value comes from i, so each fill gives the same rows. Row 20 starts 740 s in, lasts 23
    // 020 ms and has failed at frame 20 with 20 * 1136 = 22 720 bytes sent; row 21 is ok, and its
    // CASEs without an ELSE give NULL. The space after each SQL modulo sign matters:
    // QString::arg() takes a percent sign directly followed by a digit as a place marker. The
    // series includes its upper end, hence rows - 1.
    return QStringLiteral(
               "INSERT INTO updates (uid, started, finished, duration_ms, source, "
               "updater_version, build_title, build_hwtype, build_hwlimit, build_version, "
               "build_language, monitor_path, serial, model, hw_revision, firmware_before, state, "
               "code, message, failed_package, failed_frame, app_bytes_sent, lang_bytes_sent, "
               "reason, app_sha256, lang_sha256, os_user, operator, station, login_role) "
               "SELECT md5(i::text)::uuid, t, t + (23000 + i % 997) * interval '1 millisecond', "
               "23000 + i % 997, CASE WHEN i % 3 = 0 THEN 'window' ELSE 'command line' END, "
               "'1.0', 'Vantor V24 production', 24, 3, 'V2.4.1', 'en', '/dev/hidraw' || i % 8, "
               "'VT24-' || 100000 + i % 5000, 24, 2, 'V2.3.5', "
               "CASE WHEN i % 20 = 0 THEN 'failed' ELSE 'ok' END, "
               "CASE WHEN i % 20 = 0 THEN 3 ELSE 0 END, "
               "CASE WHEN i % 20 = 0 THEN 'The monitor stopped answering.' END, "
               "CASE WHEN i % 20 = 0 THEN 0 END, CASE WHEN i % 20 = 0 THEN i % 1193 END, "
               "CASE WHEN i % 20 = 0 THEN (i % 1193) * 1136 ELSE 1290000 END, "
               "CASE WHEN i % 20 = 0 THEN 0 ELSE 64000 END, "
               "CASE WHEN i % 20 = 0 THEN 'no reply to frame ' || i % 1193 END, "
               "repeat('3f5c', 16), repeat('a81d', 16), 'operator' || i % 4, 'OP-' || i % 12, "
               "'line-2-station-' || i % 3, '%1' "
               "FROM (SELECT i, timestamptz '2025-06-01 00:00:00+00' + i * interval '%2 seconds' "
               "AS t FROM generate_series(0, %3) AS i) AS made")
        .arg(QLatin1String(PgCluster::kOwner))
        .arg(kSecondsBetweenUpdates)
        .arg(rows - 1);
}

// Has the updater itself create the schema that fill() inserts into, so it must succeed before the
// fill. On failure, problem receives what the program wrote to stderr.
bool initServer(const QString &connection, std::string &problem)
{
    // Declared before the process, so the directory is removed only after the process object is
    // gone.
    QTemporaryDir home;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(UPDATER_EXECUTABLE),
                  {QStringLiteral("history"), QStringLiteral("init-server"),
                   QStringLiteral("--history-server"), connection});
    // The exit code means something only after a normal exit, so a crash or a time-out is ruled
    // out first.
    if (process.waitForFinished(kRunTimeoutMs) && process.exitStatus() == QProcess::NormalExit &&
        process.exitCode() == 0)
        return true;
    problem = "history init-server: " + process.readAllStandardError().toStdString();
    return false;
}

} // namespace

// Runs in a fixed order: cluster, database, schema, rows, then the timed pairs. Any step that
// fails records one failure and returns, so no figures are tabled from a partial set of runs.
void benchServerReport(BenchTable &table, const BenchOptions &options)
{
    PgCluster cluster;
    if (!cluster.isRunning()) {
        table.fail("8c server report: " + cluster.skipReason().toStdString());
        return;
    }
    QString error;
    const QString database = QStringLiteral("report");
    if (!cluster.createDatabase(database, &error)) {
        table.fail("8c server report: " + error.toStdString());
        return;
    }
    const QString owner =
        cluster.connectionString(database, PgCluster::kOwner, PgCluster::kOwnerPassword);
    std::string problem;
    if (!initServer(owner, problem)) {
        table.fail("8c server report: " + problem);
        return;
    }
    // The clock covers the insert and the vacuum together, and the note reports it apart from the
    // report's own time.
    const long long fillStart = ChildRun::monotonicNs();
    // VACUUM cannot run inside a transaction block, so it stays a statement of its own. It comes
    // after the insert so that the planner has statistics on the full table before either query is
    // timed.
    if (!cluster.admin(database,
                       {fill(options.reportRows), QStringLiteral("VACUUM ANALYZE updates")},
                       &error)) {
        table.fail("8c server report: " + error.toStdString());
        return;
    }
    const double fillMs = double(ChildRun::monotonicNs() - fillStart) / 1e6;

    // Lives until the function returns, so all the updater runs share one data and one config
    // directory, separate from the user's own.
    QTemporaryDir home;
    // The report takes this station's time zone for its days; psql is given the same.
    const std::string zone = "PGTZ=" + QTimeZone::systemTimeZoneId().toStdString();
    const std::vector<std::string> homeEnv{
        "XDG_DATA_HOME=" + home.filePath(QStringLiteral("data")).toStdString(),
        "XDG_CONFIG_HOME=" + home.filePath(QStringLiteral("config")).toStdString()};
    std::vector<double> updaterMs;
    std::vector<double> psqlMs;
    long updaterPeak = 0;
    long psqlPeak = 0;
    for (int run = 0; run < kRuns; ++run) {
        // Without ON_ERROR_STOP psql carries on after an SQL error and can still exit with 0,
        // which would time a broken query. -X keeps a personal psqlrc out of the run.
        const ChildRun psql = ChildRun::spawn({"psql", "-X", "-q", "-v", "ON_ERROR_STOP=1", "-d",
                                               owner.toStdString(), "-f", FLEET_REPORT_SERVER_SQL},
                                              {zone});
        const ChildRun updater =
            ChildRun::spawn({UPDATER_EXECUTABLE, "history", "report", "--json", "--server",
                             "--history-server", owner.toStdString()},
                            homeEnv);
        // Checked before the figures are stored, so a failed run never enters a median or a peak.
        for (const ChildRun *each : {&psql, &updater}) {
            if (!each->ok) {
                table.fail("8c server report: " + each->problem);
                return;
            }
        }
        psqlMs.push_back(psql.ms);
        updaterMs.push_back(updater.ms);
        // Peaks keep the largest run, whereas times take the median.
        psqlPeak = std::max(psqlPeak, psql.peakKiB);
        updaterPeak = std::max(updaterPeak, updater.peakKiB);
    }
    const double updater = BenchTable::median(updaterMs);
    const double psql = BenchTable::median(psqlMs);
    table.note("8c history server", std::to_string(options.reportRows) + " rows",
               "filled in " + BenchTable::fixed(fillMs, "ms", 0));
    // The ratio is the updater's time over psql's: 1200 ms against 800 ms gives 1.5, and lower is
    // better.
    table.row("8c history report --server, wall time", BenchTable::fixed(updater, "ms", 0),
              BenchTable::fixed(psql, "ms", 0), updater / psql, BenchTargets::kServerReport);
    table.peakRow("8c history report --server, peak RSS", updaterPeak,
                  BenchTargets::kHistoryPeakMiB);
    // Given for comparison only; the memory target applies to the updater's row.
    table.note("  psql, the query by hand, peak RSS", BenchTable::kib(psqlPeak));
}
