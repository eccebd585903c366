// One owner per monitor between real processes: two updaters with the virtual monitors preloaded
// see the same monitor paths, so the second one must find the first one's lock.

#include "device/monitorlock.h"
#include "programenvironment.h"
#include "programrun.h"

#include <QtTest>

#include <csignal>
#include <memory>

namespace {

constexpr int kRunTimeoutMs = 60000;
// From start to the first frame, or to the first look at the monitors: the program's start-up,
// slow under a sanitizer on a busy machine.
constexpr int kStartUpMs = 30000;
// Within a wait, how often the other channel is looked at as well.
constexpr int kReadSliceMs = 1000;
// Slow enough that the first updater is still sending when the second one looks.
constexpr const char *kSlowReportUs = "300";

using Environment = QMap<QString, QString>;

int requestsIn(const QString &dumpDir)
{
    QFile file(dumpDir + QStringLiteral("/summary.txt"));
    if (!file.open(QIODevice::ReadOnly))
        return 0; // a shim that was never called writes no summary
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith("requests="))
            return line.mid(9).toInt();
    return 0;
}

// Reads the channel into *seen until it holds `wanted`, the process ends, or the deadline passes.
bool readUntil(QProcess &process, QProcess::ProcessChannel channel, const QByteArray &wanted,
               int deadlineMs, QByteArray *seen)
{
    const QDeadlineTimer deadline(deadlineMs);
    process.setReadChannel(channel);
    while (!seen->contains(wanted)) {
        if (process.state() != QProcess::Running || deadline.hasExpired()) {
            *seen += channel == QProcess::StandardOutput ? process.readAllStandardOutput()
                                                         : process.readAllStandardError();
            return seen->contains(wanted);
        }
        process.waitForReadyRead(int(qMin<qint64>(deadline.remainingTime(), kReadSliceMs)));
        *seen += channel == QProcess::StandardOutput ? process.readAllStandardOutput()
                                                     : process.readAllStandardError();
    }
    return true;
}

QByteArray missing(const QByteArray &wanted, int deadlineMs, const QByteArray &seen)
{
    return "no \"" + wanted + "\" within " + QByteArray::number(deadlineMs / 1000) +
           " s; seen: " + seen;
}

} // namespace

class TestTwoUpdaters : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void secondUpdaterLeavesTheMonitorAlone_data();
    void secondUpdaterLeavesTheMonitorAlone();
    void killedHolderLeavesNoStaleLock();
    void loopComesBackWhenTheMonitorIsFree();

private:
    // A process of the real program; `dump` is where its own virtual monitors write.
    std::unique_ptr<QProcess> start(const QStringList &arguments, const QString &dump,
                                    const Environment &extra = {}) const;
    ProgramRun finish(QProcess &process) const;
    // Starts an update that holds vmon:1 and returns once it is sending frames.
    std::unique_ptr<QProcess> holder();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestTwoUpdaters::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

std::unique_ptr<QProcess> TestTwoUpdaters::start(const QStringList &arguments, const QString &dump,
                                                 const Environment &extra) const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    env.insert(QStringLiteral("VMON_DUMP_DIR"), dump);
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    // Both processes must agree on where the locks are; ctest gives each test a folder.
    if (!env.contains(QLatin1String(MonitorLock::kDirectoryVariable)))
        env.insert(QLatin1String(MonitorLock::kDirectoryVariable),
                   m_dir->filePath(QStringLiteral("locks")));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(env);
    process->start(QStringLiteral(UPDATER_EXECUTABLE), arguments);
    return process->waitForStarted() ? std::move(process) : nullptr;
}

ProgramRun TestTwoUpdaters::finish(QProcess &process) const
{
    return ProgramRun::finish(process, kRunTimeoutMs);
}

std::unique_ptr<QProcess> TestTwoUpdaters::holder()
{
    std::unique_ptr<QProcess> first =
        start({QStringLiteral("update"), QStringLiteral("--json")},
              m_dir->filePath(QStringLiteral("first")),
              {{QStringLiteral("VMON_REPORT_INTERVAL_US"), QLatin1String(kSlowReportUs)}});
    if (!first)
        return nullptr;
    QByteArray seen;
    // The first progress event comes after the lock was taken and the identity was read.
    if (!readUntil(*first, QProcess::StandardOutput, "\"event\":\"progress\"", kStartUpMs, &seen)) {
        qWarning("%s", missing("\"event\":\"progress\"", kStartUpMs, seen).constData());
        ::kill(pid_t(first->processId()), SIGKILL);
        first->waitForFinished(kRunTimeoutMs);
        return nullptr;
    }
    return first->state() == QProcess::Running ? std::move(first) : nullptr;
}

void TestTwoUpdaters::secondUpdaterLeavesTheMonitorAlone_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("monitors"); // attached to the second process
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::addColumn<bool>("secondUpdated"); // its vmon:2, free, got a whole update
    QTest::addColumn<bool>("firstFinishes"); // else it is killed once the second has run

    QTest::newRow("update") << QStringList{"update"} << 1 << 75 << "being updated by another"
                            << false << true;
    QTest::newRow("update --json")
        << QStringList{"update", "--json"} << 1 << 75 << "\"code\":75" << false << false;
    QTest::newRow("list") << QStringList{"list"} << 1 << 0 << "in-use" << false << true;
    QTest::newRow("list --json") << QStringList{"list", "--json"} << 1 << 0
                                 << "\"verdict\":\"in-use\"" << false << false;
    // vmon:1 is held, vmon:2 is free: skipped and updated, the first failure decides the code.
    QTest::newRow("update --all") << QStringList{"update", "--all"} << 2 << 75 << "Updated: 1"
                                  << true << false;
}

void TestTwoUpdaters::secondUpdaterLeavesTheMonitorAlone()
{
    QFETCH(QStringList, arguments);
    QFETCH(int, monitors);
    QFETCH(int, code);
    QFETCH(QString, said);
    QFETCH(bool, secondUpdated);
    QFETCH(bool, firstFinishes);

    const std::unique_ptr<QProcess> first = holder();
    QVERIFY(first);
    const QString dump = m_dir->filePath(QStringLiteral("second"));
    const std::unique_ptr<QProcess> second =
        start(arguments, dump, {{QStringLiteral("VMON_COUNT"), QString::number(monitors)}});
    QVERIFY(second);
    const ProgramRun refused = finish(*second);
    QCOMPARE(refused.code, code);
    QVERIFY2(refused.all().contains(said), qPrintable(refused.all()));
    // The monitor the first process holds heard nothing from the second.
    QCOMPARE(requestsIn(dump + QStringLiteral("/1")), 0);
    if (secondUpdated)
        QVERIFY(requestsIn(dump + QStringLiteral("/2")) > 2); // more than identity and end
    if (arguments.first() == QLatin1String("update"))
        QVERIFY2(refused.all().contains(QStringLiteral("process %1").arg(first->processId())),
                 qPrintable(refused.all()));

    if (!firstFinishes) {
        ::kill(pid_t(first->processId()), SIGKILL);
        QVERIFY(first->waitForFinished(kRunTimeoutMs));
        return;
    }
    // The first one finished its update untouched.
    const ProgramRun done = finish(*first);
    QCOMPARE(done.code, 0);
    QVERIFY2(done.out.contains(QLatin1String("\"code\":0")), qPrintable(done.all()));
}

void TestTwoUpdaters::killedHolderLeavesNoStaleLock()
{
    const std::unique_ptr<QProcess> first = holder();
    QVERIFY(first);
    ::kill(pid_t(first->processId()), SIGKILL);
    QVERIFY(first->waitForFinished(kRunTimeoutMs));

    const std::unique_ptr<QProcess> second =
        start({QStringLiteral("update")}, m_dir->filePath(QStringLiteral("second")));
    QVERIFY(second);
    const ProgramRun next = finish(*second);
    QVERIFY2(next.code == 0, qPrintable(next.all()));
}

void TestTwoUpdaters::loopComesBackWhenTheMonitorIsFree()
{
    const std::unique_ptr<QProcess> first = holder();
    QVERIFY(first);
    const QString dump = m_dir->filePath(QStringLiteral("second"));
    const std::unique_ptr<QProcess> second =
        start({QStringLiteral("update"), QStringLiteral("--loop")}, dump);
    QVERIFY(second);
    // Said at its first look at the monitors.
    const QByteArray held = "being updated by another program";
    QByteArray said;
    QVERIFY2(readUntil(*second, QProcess::StandardError, held, kStartUpMs, &said),
             missing(held, kStartUpMs, said).constData());

    QCOMPARE(finish(*first).code, 0);
    // Once the first process has let go, the loop takes the monitor and updates it whole.
    const QByteArray updated = "Update finished.";
    QByteArray out;
    QVERIFY2(readUntil(*second, QProcess::StandardOutput, updated, kRunTimeoutMs, &out),
             missing(updated, kRunTimeoutMs, out).constData());
    ::kill(pid_t(second->processId()), SIGINT);
    const ProgramRun ended = finish(*second);
    QCOMPARE(ended.code, 0);
    QVERIFY(requestsIn(dump + QStringLiteral("/1")) > 2);
    // Said once, not on every look.
    QCOMPARE((said + ended.err.toUtf8()).count("being updated by another program"), 1);
}

QTEST_GUILESS_MAIN(TestTwoUpdaters)
#include "tst_twoupdaters.moc"
