// 7. `vantor-updater history --json` over a large history file, beside `sqlite3 -json` reading the
// same rows in the same order: wall time and peak memory of each whole process, and the updater's
// peak again on a tenth of the rows, to show that it streams.

#include "benchmarks.h"
#include "benchtable.h"

#include "history/historycolumns.h"
#include "history/historyconnection.h"
#include "history/historyentry.h"
#include "history/historyfilehealth.h"
#include "history/historyschema.h"
#include "history/updatehistory.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QUuid>

#include <cerrno>
#include <string>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr const char *kFolder = "vantor-updater"; // under XDG_DATA_HOME, as the updater looks
constexpr const char *kSqliteQuery = "SELECT * FROM updates ORDER BY started DESC, id DESC";
constexpr int kSmallerBy = 10;
constexpr int kSecondsBetweenUpdates = 37;

struct Run
{
    bool ok = false;
    double ms = 0;
    long peakKiB = 0;
    long long outputBytes = 0;
    std::string problem;
};

long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

// Rows like those a station writes: finished updates, most of them ok, of a few monitors.
HistoryEntry entry(int i, const QDateTime &first)
{
    HistoryEntry e;
    e.started = first.addSecs(qint64(i) * kSecondsBetweenUpdates);
    e.finished = e.started.addMSecs(23000 + i % 997);
    e.durationMs = 23000 + i % 997;
    e.source = i % 3 ? QStringLiteral("command line") : QStringLiteral("window");
    e.updaterVersion = QStringLiteral(UPDATER_VERSION);
    e.buildTitle = QStringLiteral("Vantor V24 production");
    e.buildHwType = 24;
    e.buildHwLimit = 3;
    e.buildVersion = QStringLiteral("V2.4.1");
    e.buildLanguage = QStringLiteral("en");
    e.path = QStringLiteral("/dev/hidraw%1").arg(i % 8);
    e.identityRead = true;
    e.serial = QStringLiteral("VT24-%1").arg(100000 + i % 5000);
    e.model = 24;
    e.hwRevision = 2;
    e.firmwareBefore = QStringLiteral("V2.3.5");
    const bool failed = i % 20 == 0;
    e.outcome = failed ? HistoryEntry::Outcome::Failed : HistoryEntry::Outcome::Ok;
    e.code = failed ? 3 : 0;
    if (failed) {
        e.message = QStringLiteral("The monitor stopped answering.");
        e.failedPackage = 0;
        e.failedFrame = i % 1193;
        e.reason = QStringLiteral("no reply to frame %1 within 2000 ms").arg(e.failedFrame);
    }
    e.bytesSent[0] = failed ? qint64(e.failedFrame) * 1136 : 1290000;
    e.bytesSent[1] = failed ? 0 : 64000;
    e.lastFrame[0] = failed ? e.failedFrame - 1 : 1135;
    e.lastFrame[1] = failed ? HistoryEntry::kNone : 57;
    e.uid = QUuid::createUuid().toString(QUuid::WithoutBraces);
    e.appSha256 =
        QStringLiteral("3f5c0e7a9b41d2c86e0f17a4b95d3c28e6a1f0b7c4d29e85a3b6f1c0d7e2a94b");
    e.langSha256 =
        QStringLiteral("a81d4e6f2c9b03758e1a6d4c2f9b0e7a5d3c8b1f6e2a0d9c4b7e3f1a8d5c2b60");
    e.osUser = QStringLiteral("operator%1").arg(i % 4);
    e.operatorId = QStringLiteral("OP-%1").arg(i % 12);
    e.station = QStringLiteral("line-2-station-%1").arg(i % 3);
    return e;
}

// A version-3 history of `rows` rows, made by the updater's own schema steps and insert statement
// inside one transaction.
bool writeHistory(const QString &path, int rows, std::string &problem)
{
    QString error;
    if (!HistoryFileHealth::makePrivate(path, &error)) {
        problem = error.toStdString();
        return false;
    }
    HistoryConnection connection(path, HistoryConnection::Mode::ReadWrite);
    HistoryConnection::Failure failure;
    int version = 0;
    bool ok = connection.isOpen() &&
              HistoryFileHealth::prepare(connection, false, &version, &failure) &&
              HistorySchema::migrate(connection, version, &failure) &&
              connection.exec(QStringLiteral("BEGIN"), &failure);
    QSqlQuery insert(connection.db());
    ok = ok && insert.prepare(HistoryColumns::insertStatement());
    const QDateTime first =
        QDateTime::currentDateTimeUtc().addSecs(-qint64(rows) * kSecondsBetweenUpdates);
    for (int i = 0; ok && i < rows; ++i) {
        HistoryColumns::bind(&insert, entry(i, first));
        ok = insert.exec();
    }
    insert.finish();
    ok = ok && connection.exec(QStringLiteral("COMMIT"), &failure);
    if (!ok)
        problem = "history file not written: " + failure.text.toStdString();
    return ok;
}

// Runs the program with stdout into a pipe that this process drains and counts: the count proves
// there was output, and draining costs both programs alike. Peak memory is the child's own
// ru_maxrss from wait4.
Run spawn(const std::vector<std::string> &argv, const std::vector<std::string> &extraEnv)
{
    Run run;
    std::vector<std::string> env(extraEnv);
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        for (const std::string &extra : extraEnv)
            replaced = replaced ||
                       text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(text);
    }
    std::vector<char *> args, envp;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    int out[2];
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.problem = "no pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        run.problem = argv[0] + " could not be started";
        return run;
    }
    std::vector<char> buffer(1 << 16);
    for (ssize_t got; (got = read(out[0], buffer.data(), buffer.size())) != 0;)
        if (got > 0)
            run.outputBytes += got;
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = double(monotonicNs() - start) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.outputBytes > 0;
    if (!run.ok)
        run.problem = argv[0] + " ended with status " + std::to_string(status) + " after " +
                      std::to_string(run.outputBytes) + " bytes of output";
    return run;
}

// One folder per size: the updater finds the file as $XDG_DATA_HOME/vantor-updater/history.sqlite.
struct History
{
    QTemporaryDir data;
    QString file;
    std::string problem;

    explicit History(int rows)
        : file(QDir(data.path())
                   .filePath(QLatin1String(kFolder) + QLatin1Char('/') +
                             QLatin1String(UpdateHistory::kFileName)))
    {
        if (!data.isValid())
            problem = "no temporary directory";
        else
            writeHistory(file, rows, problem);
    }

    Run updater() const
    {
        const QString config = QDir(data.path()).filePath(QStringLiteral("config"));
        return spawn({UPDATER_EXECUTABLE, "history", "--json"},
                     {"XDG_DATA_HOME=" + data.path().toStdString(),
                      "XDG_CONFIG_HOME=" + config.toStdString(), "QT_QPA_PLATFORM=offscreen"});
    }

    Run sqlite() const { return spawn({"sqlite3", "-json", file.toStdString(), kSqliteQuery}, {}); }
};

std::string kib(long value)
{
    return BenchTable::fixed(double(value), "KiB", 0);
}

} // namespace

void benchHistoryExport(BenchTable &table, const BenchOptions &options)
{
    const int rows = options.historyRows;
    const int fewer = rows / kSmallerBy;
    const long long writeStart = monotonicNs();
    const History large(rows);
    const double writeMs = double(monotonicNs() - writeStart) / 1e6;
    const History small(fewer);
    for (const History *history : {&large, &small}) {
        if (!history->problem.empty()) {
            table.fail("history export: " + history->problem);
            return;
        }
    }
    const Run sqlite = large.sqlite();
    const Run updater = large.updater();
    const Run updaterSmall = small.updater();
    for (const Run *run : {&sqlite, &updater, &updaterSmall}) {
        if (!run->ok) {
            table.fail("history export: " + run->problem);
            return;
        }
    }

    const std::string rowsText = std::to_string(rows) + " rows";
    table.note("7 history file", BenchTable::fixed(QFileInfo(large.file).size() / 1e6, "MB"),
               rowsText + ", written in " + BenchTable::fixed(writeMs, "ms", 0));
    table.row("7 history --json, wall time", BenchTable::fixed(updater.ms, "ms", 0),
              BenchTable::fixed(sqlite.ms, "ms", 0), updater.ms / sqlite.ms,
              BenchTargets::kHistoryExport);
    table.note("  output, updater / sqlite3",
               BenchTable::fixed(updater.outputBytes / 1e6, "MB") + " / " +
                   BenchTable::fixed(sqlite.outputBytes / 1e6, "MB"));
    const long limit = BenchTargets::kHistoryPeakMiB * 1024L;
    const std::string limitText = "<= " + std::to_string(BenchTargets::kHistoryPeakMiB) + " MiB";
    table.row("7 history --json, peak RSS", kib(updater.peakKiB), kib(limit),
              double(updater.peakKiB) / limit, limitText,
              BenchTable::verdict(updater.peakKiB <= limit));
    table.note("  sqlite3 -json, peak RSS", kib(sqlite.peakKiB));
    const std::string fewerText = "  history --json peak, " + std::to_string(fewer) + " rows";
    table.row(fewerText.c_str(), kib(updater.peakKiB), kib(updaterSmall.peakKiB),
              double(updater.peakKiB) / updaterSmall.peakKiB, BenchTargets::kHistoryPeakFlat.text(),
              BenchTable::verdict(double(updater.peakKiB) / updaterSmall.peakKiB <=
                                  BenchTargets::kHistoryPeakFlat.maxRatio));
    table.note("  history --json, wall time, fewer rows",
               BenchTable::fixed(updaterSmall.ms, "ms", 0));
}
