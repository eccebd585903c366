// 6. `vantor-updater update --all` for 1, 2, 4 and 8 virtual monitors: the real program, one worker
// thread per monitor. N monitors should take about the time of one; the one-monitor run is measured
// in the same run as the others, so the machine's state is shared.

#include "benchmarks.h"
#include "benchtable.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

#include <string>

namespace {

constexpr int kMonitorCounts[] = {1, 2, 4, 8};
constexpr int kRunTimeoutMs = 10 * 60 * 1000;

} // namespace

double timedUpdaterRun(const QStringList &arguments, int monitors, const BenchOptions &options,
                       const QMap<QString, QString> &extraEnv, std::string &problem)
{
    QTemporaryDir data;
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(VMON_PRELOAD_LIBRARY));
    env.insert(QStringLiteral("VMON_COUNT"), QString::number(monitors));
    env.insert(QStringLiteral("VMON_REPORT_INTERVAL_US"), QString::number(options.intervalUs));
    env.insert(QStringLiteral("XDG_DATA_HOME"), data.path()); // keep the bench out of the history
    // Locks of its own: another updater on the machine may hold the same virtual paths.
    env.insert(QStringLiteral("VANTOR_LOCK_DIR"), data.path());
    env.remove(QStringLiteral("DISPLAY"));
    for (auto it = extraEnv.begin(); it != extraEnv.end(); ++it)
        env.insert(it.key(), it.value());
    process.setProcessEnvironment(env);
    process.setStandardOutputFile(QProcess::nullDevice());
    process.setStandardErrorFile(QProcess::nullDevice());

    QElapsedTimer clock;
    clock.start();
    process.start(QStringLiteral(UPDATER_EXECUTABLE), arguments);
    if (!process.waitForFinished(kRunTimeoutMs) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0) {
        problem = arguments.join(QLatin1Char(' ')).toStdString() + " with " +
                  std::to_string(monitors) + " monitors ended with " +
                  std::to_string(process.exitCode());
        return -1;
    }
    return double(clock.nsecsElapsed()) / 1e9;
}

void benchUpdateAll(BenchTable &table, const BenchOptions &options)
{
    double oneMonitor = 0;
    for (const int monitors : kMonitorCounts) {
        std::string problem;
        const double seconds = timedUpdaterRun({QStringLiteral("update"), QStringLiteral("--all")},
                                               monitors, options, {}, problem);
        if (seconds < 0) {
            table.fail(problem);
            return;
        }
        if (monitors == 1) {
            oneMonitor = seconds;
            table.note("update --all, 1 monitor", BenchTable::fixed(seconds, "s", 2));
            continue;
        }
        const std::string measure = "update --all, " + std::to_string(monitors) + " monitors";
        table.row(measure.c_str(), BenchTable::fixed(seconds, "s", 2),
                  BenchTable::fixed(oneMonitor, "s", 2), seconds / oneMonitor,
                  BenchTargets::kUpdateAll);
    }
}
