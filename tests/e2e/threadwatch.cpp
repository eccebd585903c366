// Preloaded into the real updater with the box watcher: while the application object is being
// destroyed, that is before main returns, writes to the file named by E2E_THREAD_LOG the ids of the
// threads still running under the name "QThread" (a QThread without an object name, as the
// worker's is), one per line; an empty file means none was left. Never part of the updater itself.
#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QStringList>
#include <QThread>

namespace {

// A joined thread's system thread may outlive QThread::wait() by a moment; one still running
// its event loop never goes.
constexpr int kSettleMs = 2000;
constexpr int kPollMs = 20;

QStringList plainQThreads()
{
    QStringList found;
    const QDir tasks(QStringLiteral("/proc/self/task"));
    for (const QString &tid : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile comm(tasks.filePath(tid + QLatin1String("/comm")));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().trimmed() == "QThread")
            found << tid;
    }
    return found;
}

void recordRemainingThreads()
{
    QElapsedTimer waited;
    waited.start();
    QStringList remaining = plainQThreads();
    while (!remaining.isEmpty() && waited.elapsed() < kSettleMs) {
        QThread::msleep(kPollMs);
        remaining = plainQThreads();
    }
    QFile log(QString::fromLocal8Bit(qgetenv("E2E_THREAD_LOG")));
    if (log.open(QIODevice::WriteOnly | QIODevice::Truncate))
        log.write(remaining.join(QLatin1Char('\n')).toUtf8());
}

void installThreadWatch()
{
    if (qEnvironmentVariableIsSet("E2E_THREAD_LOG"))
        qAddPostRoutine(recordRemainingThreads);
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installThreadWatch)
