/*
 * Runs firmware updates against a simulated monitor and compares the SQLite history they leave
 * with what the monitor was made to do. In an update test, init() supplies a fresh folder and an
 * attached monitor, runUpdate() builds a rig and a session around a history, and the rows come
 * back through UpdateHistory or, column by column, through RawFile. The migration and storage
 * tests skip the session and save rows directly into files they prepared first. The session and
 * its rig are members, so they outlive the test function and cleanup() takes them down in a fixed
 * order. main() also serves as a lock holder or a row writer, which gives the tests a second
 * process competing for the same file.
 */
#include "cli/historycommand.h"
#include "config/config.h"
#include "device/monitorlock.h"
#include "device/protocol.h"
#include "history/historycolumns.h"
#include "history/historyrecorder.h"
#include "history/historyschema.h"
#include "history/historywriter.h"
#include "history/updatehistory.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "ui/mainwindow.h"
#include "update/packageset.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include "fixtures.h"
#include "hidshim.h"
#include "samplerow.h"
#include "testpolicy.h"
#include "updaterig.h"
#include "virtualmonitor.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMessageBox>
#include <QPushButton>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <QtTest>

#include <algorithm>
#include <iostream>
#include <memory>
#include <string>
#include <thread>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// Lets an outcome travel inside a QVariant, which addColumn<HistoryEntry::Outcome>() and QFETCH
// need in interruptedRows. The other data tables carry enum values as int and cast them back.
Q_DECLARE_METATYPE(HistoryEntry::Outcome)

namespace {

// The test program doubles as a second process that holds the history locked or writes rows.
constexpr const char *kHoldLockArgument = "--hold-lock";
// Both helper arguments are matched in main() before Qt Test sees the command line, and only with
// an exact argument count: a path after the lock argument, a path and a row count after this one.
constexpr const char *kWriteRowsArgument = "--write-rows";
// Set in a copy of this program that runs a row as an unprivileged user (nobody).
constexpr const char *kUnprivilegedRunVariable = "TST_UPDATEHISTORY_UNPRIVILEGED";
// Passed to setpriv as the user id and the group id alike.
constexpr int kUnprivilegedId = 65534;
// Bounds the waits on child processes and on the history's pending writes, and the total time
// saveAsTheWriterDoes() keeps trying one row.
constexpr int kHelperTimeoutMs = 30000;
// Upper limit for the polling waits on an update. They return as soon as their condition holds, so
// a generous value costs time only when a test fails.
constexpr int kUpdateTimeoutMs = 20000;
// The frame numbers expected below count the start frame as 1. Three data frames therefore end at
// frame 4, and the language package's two end at frame 3; the end request is not counted.
constexpr int kAppPayload = 3000;  // three data frames: 1136, 1136, 728
constexpr int kLangPayload = 1500; // two: 1136, 364
// Every line ends in CRLF, so a test can append another one, such as hwlimit=2. A monitor of model
// 0x12 passes against this hwtype and one of model 0x13 is refused. The version is one step above
// the V2.3.5 that init() gives the monitor.
constexpr const char *kBaseConfig =
    "hwtype=0x1200\r\nversion=V2.3.6\r\nlanguage=JP\r\nupdateapp=true\r\nupdatelang=true\r\n";

// Raw access for what the classes under test do not show: NULL columns, another program's file.
class RawFile
{
public:
    // Opening creates a missing file but not a missing folder, so tests that start with a RawFile
    // make the folder first. A failed open shows at the first exec() or value(), which then give
    // false or a null QVariant.
    explicit RawFile(const QString &path)
    {
        // Qt keeps connections in a registry by name, and adding a name again replaces the
        // connection that had it. Numbering them lets several RawFile objects be open side by
        // side. The counter is a plain int, so these objects are to be made on the main thread.
        static int counter = 0;
        m_name = QStringLiteral("raw-%1").arg(++counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_name);
        db.setDatabaseName(path);
        db.open();
    }
    ~RawFile()
    {
        // The handle returned by database() is a temporary that dies with this statement, so
        // removeDatabase() does not find it still in use. A handle or query taken through db()
        // must be gone before this runs; declaring the query after the RawFile ensures that, since
        // locals are destroyed in reverse order.
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    // The false argument keeps database() from opening a closed connection again behind the
    // caller's back.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }
    // Binds the values in order to the question marks and runs one statement, which is why the
    // schema steps are looped over by their callers. A failure is logged and returned as false;
    // migratesVersionOne relies on that to show that a CHECK refuses a row.
    bool exec(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        if (!query.exec()) {
            qWarning() << sql << query.lastError().text();
            return false;
        }
        return true;
    }
    // Gives the first column of the first row. A failed query, a result without rows and a stored
    // NULL all come back as a null QVariant, so toInt() turns each of them into 0 and toString()
    // into an empty text.
    QVariant value(const QString &sql, const QVariantList &values = {})
    {
        QSqlQuery query(QSqlDatabase::database(m_name, false));
        query.prepare(sql);
        for (const QVariant &value : values)
            query.addBindValue(value);
        return query.exec() && query.next() ? query.value(0) : QVariant();
    }

private:
    QString m_name;
};

// A file that cannot be opened reads the same as an empty one. unusableHistory relies on this:
// where no file can exist at the path, the bytes before and after the update are both empty and
// compare equal.
QByteArray readAll(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Helper mode: holds an exclusive lock on the file until its standard input closes.
int holdLock(const char *path)
{
    // The lock may be wanted before the history has made its file, so the holder sets the journal
    // mode itself. It does so before BEGIN because SQLite does not switch to WAL inside a
    // transaction. In WAL mode the exclusive transaction keeps other writers out while readers go
    // on.
    RawFile file(QString::fromLocal8Bit(path));
    if (!file.exec(QStringLiteral("PRAGMA journal_mode = WAL")) ||
        !file.exec(QStringLiteral("BEGIN EXCLUSIVE")))
        return 1;
    // std::endl flushes as well as ending the line. The parent waits for this text as its sign
    // that the lock is held; left in the buffer of a piped stdout, it would not arrive and the
    // parent would time out.
    std::cout << "locked" << std::endl;
    std::string line;
    // Blocks until end of input, which comes when the parent closes its end of the pipe. It also
    // comes when the parent dies, so the lock does not outlive the test.
    while (std::getline(std::cin, line)) {
    }
    // Nothing was written in the transaction, so this just gives the lock back.
    file.exec(QStringLiteral("ROLLBACK"));
    return 0;
}

// Builds a row that started the given number of minutes ago, which is how tests fix the order of a
// newest-first listing. Every outcome other than Ok and Running gets the device-refused code and
// its text, including Stopped and Current, so tests using those compare the outcome and not the
// code.
HistoryEntry sampleEntry(const QString &serial, int minutesAgo, HistoryEntry::Outcome outcome)
{
    HistoryEntry entry =
        sampleRow(serial, QDateTime::currentDateTimeUtc().addSecs(-60 * minutesAgo), outcome);
    // A running row has no result yet: its code, message and byte count stay as sampleRow() gave
    // them.
    if (outcome != HistoryEntry::Outcome::Running) {
        entry.code = outcome == HistoryEntry::Outcome::Ok ? ResultOk : ResultDeviceRefused;
        entry.message = updateResultText(entry.code);
        if (outcome == HistoryEntry::Outcome::Failed) {
            // Package 1 is the language package, so commandOutput expects this row to be listed as
            // "language package, frame 2".
            entry.failedPackage = 1;
            entry.failedFrame = 2;
            entry.reason = QStringLiteral("refused with status 0x01");
        }
        entry.bytesSent[0] = kAppPayload;
    }
    return entry;
}

// Helper mode: writes `count` rows, one save() each, as fast as it can.
// Saves as the history's writer does: a file another writer holds locked past the busy time-out
// is tried again, any other failure is one. False with *error on a failure.
bool saveAsTheWriterDoes(UpdateHistory &history, const HistoryEntry &entry, QString *error)
{
    // One deadline covers all attempts at this row. It is looked at only after a failed save, so
    // at least one attempt is made.
    const QDeadlineTimer deadline(kHelperTimeoutMs);
    UpdateHistory::WriteResult result;
    // save() returns the row's id, or 0 when nothing was stored. The result then tells a locked
    // file, which is worth another attempt, from a failure that would only repeat.
    while (history.save(entry, &result) == 0) {
        if (!result.busy || deadline.hasExpired()) {
            *error = result.error;
            return false;
        }
        QThread::msleep(HistoryWriter::kFirstRetryMs);
    }
    return true;
}

int writeRows(const char *path, int count)
{
    // Each helper process has its own UpdateHistory and so competes with the others through the
    // file alone. The first row that cannot be saved ends the run with exit code 1, which the
    // parent checks, and the reason goes to standard error.
    UpdateHistory history(QString::fromLocal8Bit(path));
    for (int i = 0; i < count; ++i) {
        QString error;
        if (!saveAsTheWriterDoes(
                history, sampleEntry(QStringLiteral("P%1").arg(i), 0, HistoryEntry::Outcome::Ok),
                &error)) {
            std::cerr << qPrintable(error) << std::endl;
            return 1;
        }
    }
    return 0;
}

// Whose process a `running` row names in interruptedRows.
enum class Owner { ThisProcess, Reaped, Unreaped };

// A child that has exited but is not reaped until this object goes: its /proc entry stays, in
// state Z, with the pid and start time it had while it ran.
class Zombie
{
public:
    Zombie() = default;
    // Two copies would both wait for the same pid, and the second wait could meet a process that
    // is no longer this child.
    Zombie(const Zombie &) = delete;
    Zombie &operator=(const Zombie &) = delete;
    ~Zombie()
    {
        // The check matters because waitpid() with -1 waits for any child, and would take the exit
        // status of a process that a QProcess is still looking after.
        if (m_pid > 0)
            ::waitpid(m_pid, nullptr, 0);
    }
    // Returns true only once the child has ended, so a caller can rely on finding it in state Z
    // straight away.
    bool start()
    {
        // The child leaves through _exit(), not exit(): it shares copies of the parent's stdio
        // buffers and exit handlers, and running those would print output twice or tear down Qt
        // state in the wrong process.
        m_pid = ::fork();
        if (m_pid == 0)
            ::_exit(0);
        if (m_pid < 0)
            return false;
        // Waits for the exit, leaving the child unreaped.
        siginfo_t info{};
        // WEXITED blocks until the child has ended, and WNOWAIT leaves it waitable. Without
        // WNOWAIT this call would reap it and its /proc entry would vanish.
        return ::waitid(P_PID, id_t(m_pid), &info, WEXITED | WNOWAIT) == 0;
    }
    pid_t pid() const { return m_pid; }
    // Field 22 of /proc/<pid>/stat, counted after the command name's closing parenthesis.
    QString startTime() const
    {
        QFile file(QStringLiteral("/proc/%1/stat").arg(m_pid));
        if (!file.open(QIODevice::ReadOnly))
            return QString();
        // The command name stands in parentheses and may itself hold spaces or parentheses, so the
        // fields are split only after the last closing one.
        const QByteArray stat = file.readAll();
        const QList<QByteArray> fields =
            stat.mid(stat.lastIndexOf(')') + 1).simplified().split(' ');
        // The first field after the name is field 3, the state, at index 0; field 22 is therefore
        // at index 19 and the list needs at least 20 entries. Any state but Z gives an empty text,
        // which interruptedRows treats as a failure.
        return fields.size() > 19 && fields.at(0) == "Z" ? QString::fromLatin1(fields.at(19))
                                                         : QString();
    }

private:
    // Stays -1 until start() and after a failed fork, so the destructor then waits for nothing.
    pid_t m_pid = -1;
};

// Splits one CSV record into cells with their quoting undone. For example "'=1+2,""x""" becomes
// '=1+2,"x": the comma falls inside quotes and each doubled quote yields one. The input must be a
// single record, since line breaks are not handled here. The last cell is added after the loop
// even when it is empty, so an empty line gives one empty cell.
QStringList parseCsvLine(const QString &line)
{
    QStringList cells;
    QString cell;
    bool quoted = false;
    for (int i = 0; i < line.size(); ++i) {
        const QChar c = line.at(i);
        // This test has to come before the plain quote below. Taken as two separate quotes, the
        // pair would switch quoting off and on again and the quote itself would be lost.
        if (quoted && c == QLatin1Char('"') && i + 1 < line.size() &&
            line.at(i + 1) == QLatin1Char('"')) {
            cell += c;
            // Steps over the second quote of the pair; the loop then moves on to the character
            // after it.
            ++i;
        } else if (c == QLatin1Char('"')) {
            quoted = !quoted;
        } else if (c == QLatin1Char(',') && !quoted) {
            cells << cell;
            cell.clear();
        } else {
            cell += c;
        }
    }
    return cells << cell;
}

} // namespace

namespace {
// Filled by the message handler for as long as the program runs, so a test that looks at the lines
// clears the list first.
QStringList g_vantorLines;
// The handler Qt Test had installed, kept so that the remaining messages still reach its output.
// It is null until initTestCase() swaps the handlers.
QtMessageHandler g_testHandler = nullptr;
void captureVantorLines(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    // Compares the seven characters of the prefix with its dot, so a category that merely starts
    // with the same letters does not match. Matching lines are stored as the category, a space and
    // the text, and are not handed on, so they do not appear in the test output.
    if (context.category && qstrncmp(context.category, "vantor.", 7) == 0)
        g_vantorLines << QString::fromLatin1(context.category) + QLatin1Char(' ') + text;
    else if (g_testHandler)
        g_testHandler(type, context, text);
}
} // namespace

// Qt Test calls the private slots as tests. One with a _data twin runs once for each row of that
// table, and init() and cleanup() surround every such run, so each row starts with an empty folder
// and a reset monitor.
class TestUpdateHistory : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void recordsEachOutcome_data();
    void recordsEachOutcome();
    void runningRowComesFirst();
    void finalStateAndSealGoTogether();
    void interruptedRows_data();
    void interruptedRows();
    void unusableHistory_data();
    void unusableHistory();
    void lockedHistory_data();
    void lockedHistory();
    void concurrentWritersLoseNothing();
    void writerDestroyedWithRowsPending_data();
    void writerDestroyedWithRowsPending();
    void windowRecordsItsUpdates();
    void windowNoticeDoesNotBlock();
    void commandOutput();
    void commandUsage_data();
    void commandUsage();
    void commandOnUnreadableFile();
    void stoppedReadsAsStopped();
    void listedSerial_data();
    void listedSerial();
    void refusedAttemptsGetARow_data();
    void refusedAttemptsGetARow();
    void privateFiles_data();
    void privateFiles();
    void migratesVersionOne();
    void migratesVersionThree();
    void frozenStepsMakeTodaysTable();
    void frozenStepsAdmitEveryState_data();
    void earlierFileKeepsEveryRow_data();
    void earlierFileKeepsEveryRow();
    void frozenStepsAdmitEveryState();
    void migratesAnEarlierFile();
    void keepsTheReadAfterTheRestart_data();
    void keepsTheReadAfterTheRestart();
    void readingWritesNothing_data();
    void readingWritesNothing();
    void logLinesNameTheMonitor();

private:
    // Collects what the session and its keeper signal during one update. The slots hold a
    // reference to it, so it must stay alive until the signals a test waits for have come.
    struct Run
    {
        // -1 means recorded() has not come yet, 0 that it came without a row, and a positive value
        // is the row's id.
        qint64 rowId = -1;
        // A list and not a single code, so that a second finished() for the same update would show
        // in the comparison.
        QList<int> ends;
        // Counts the not-recorded notices, because the tests require that the user is told exactly
        // once.
        int notRecorded = 0;
        // The details of the history-moved-aside notices: the paths under which an unusable file
        // was kept.
        QStringList movedAside;
    };
    // One update through the real worker and a recorder, from begin() to the recorder's
    // completed(); `beforeStart` runs between begin() and the start of the update, `whileRunning`
    // right after the start.
    void runUpdate(Run *run, UpdateHistory &history, const QByteArray &configLines,
                   const std::function<void()> &beforeStart = {},
                   const std::function<void()> &whileRunning = {}, bool waitForRecord = true,
                   const QString &listedSerial = QString(), const QByteArray &path = QByteArray());
    // read() lists the newest row first. With no rows value(0) gives a default entry instead of
    // failing, so callers can poll this before the first row has been written.
    HistoryEntry newest(const UpdateHistory &history) const
    {
        QList<HistoryEntry> entries;
        history.read(&entries);
        return entries.value(0);
    }
    // The data folder does not exist after init(). The history creates it on its first write,
    // which privateFiles checks; tests that put a file there beforehand create the folder
    // themselves.
    QString historyPath() const { return m_dir->filePath(QStringLiteral("data/history.sqlite")); }
    // Runs one row of this program (function:tag) as an unprivileged user, and passes when it
    // passed there.
    void runAsUnprivilegedUser(const QString &row);

    VirtualMonitor m_monitor;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<UpdateRig> m_rig;
    // Declared after the rig it is made from, so it is destroyed before it even without cleanup().
    std::unique_ptr<UpdateSession> m_session;
};

void TestUpdateHistory::initTestCase()
{
    // After Qt Test's own and before any line names its monitor, so that the naming hands its
    // lines on to this one.
    g_testHandler = qInstallMessageHandler(captureVantorLines);
    // Set before a session runs, since recordsEachOutcome expects this very text in the row's
    // updater version.
    QCoreApplication::setApplicationVersion(QStringLiteral("1.2.3-test"));
}

void TestUpdateHistory::init()
{
    // Replacing the pointer deletes the previous row's folder, after its cleanup() has restored
    // the permissions needed for that.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // Nothing here may reach the real data folder, not even through the default path.
    qputenv("XDG_DATA_HOME", m_dir->filePath(QStringLiteral("xdg")).toLocal8Bit());
    m_monitor.reset();
    VirtualMonitor::Identity identity;
    identity.serial = "SN0000000042";
    // The bytes 02, 03 and 05 come back as V2.3.5 in the firmware_before column.
    identity.fwVersion = 0x00020305;
    m_monitor.setIdentity(identity);
    // Attached last, when the monitor is already reset and has its identity, so nothing can open
    // it with the previous test's state.
    vmshim::attach(&m_monitor);
}

void TestUpdateHistory::cleanup()
{
    // The monitor goes first, then the session, and the rig last, because the session was built
    // from the rig's packages and configuration.
    vmshim::attach(nullptr);
    m_session.reset();
    m_rig.reset();
    // The read-only row of unusableHistory takes the write permission away, and with it
    // QTemporaryDir could not delete what lies in the folder. In tests that never made the folder
    // the call fails without effect.
    QFile::setPermissions(m_dir->filePath(QStringLiteral("data")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void TestUpdateHistory::runUpdate(Run *out, UpdateHistory &history, const QByteArray &configLines,
                                  const std::function<void()> &beforeStart,
                                  const std::function<void()> &whileRunning, bool waitForRecord,
                                  const QString &listedSerial, const QByteArray &path)
{
    Run &run = *out;
    // Replaces the rig of an earlier call. The test's history is passed by address into the
    // session made from it, so it has to stay alive while the update runs.
    m_rig = UpdateRig::fromContent(configLines,
                                   fixtures::package(kAppPayload, 57, fixtures::kAppMarker),
                                   fixtures::package(kLangPayload, 7, fixtures::kLangMarker));
    QVERIFY2(m_rig->isValid(), qPrintable(m_rig->problem()));
    m_session = m_rig->makeSession(&history);
    UpdateSession *session = m_session.get();
    // The connections can only be made now, since makeSession() creates the session and the
    // keeper, and they must be in place before open(), which can already cause a row or a notice.
    connect(session, &UpdateSession::finished, this,
            [&run](const UpdateReport &report) { run.ends << report.code; });
    connect(m_rig->lastKeeper(), &RecordKeeper::notice, this,
            [&run](const QString &kind, const QString &detail) {
                if (kind == QLatin1String("not-recorded"))
                    ++run.notRecorded;
                else if (kind == QLatin1String("history-moved-aside"))
                    run.movedAside << detail;
            });
    // QVERIFY2 in this slot returns from the slot alone. It marks the test as failed, which is why
    // callers ask currentTestFailed() once runUpdate() is back.
    connect(session, &UpdateSession::recorded, this, [&run](qint64 rowId) {
        QVERIFY2(!run.ends.isEmpty(), "recorded() came before finished()");
        run.rowId = rowId;
    });

    // The session and its worker exist at this point but nothing has been opened, so a hook here
    // can connect to the worker or lock the file before the first write.
    if (beforeStart)
        beforeStart();
    // With an empty path the session picks the monitor itself; with the one attached monitor, that
    // is vmon:1. An attempt that open() refuses fails the test here, and refusedAttemptsGetARow
    // covers that case separately.
    QCOMPARE(int(session->open(path, listedSerial)), int(ResultOk));
    session->start();
    if (whileRunning)
        whileRunning();
    // The polling macro runs the event loop between checks, and the queued signals from the
    // worker's thread are delivered there.
    QTRY_VERIFY_WITH_TIMEOUT(!run.ends.isEmpty(), kUpdateTimeoutMs);
    // A row id of 0 ends this wait as well, so an update that could not be recorded returns here
    // too. Tests that hold the file locked pass false and wait for recorded() themselves.
    if (waitForRecord)
        QTRY_VERIFY_WITH_TIMEOUT(run.rowId >= 0, kUpdateTimeoutMs);
}

void TestUpdateHistory::runAsUnprivilegedUser(const QString &row)
{
    // The variable is set only in the copy started below. If that copy can still write into a
    // read-only folder, the row fails here and does not start yet another copy.
    if (qEnvironmentVariableIsSet(kUnprivilegedRunVariable))
        QFAIL("this user writes into read-only folders although it is not root");
    // Changing the user needs both root and the setpriv program. Without either the row cannot be
    // shown to work, and is skipped unless skipping is ruled out.
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    if (::geteuid() != 0 || setpriv.isEmpty())
        UPDATER_SKIP_UNLESS_REQUIRED(
            "this user writes into read-only folders and cannot run the row as another user");

    // A copy the other user can reach: the build folder may lie under a private home.
    QTemporaryDir place;
    QVERIFY(place.isValid());
    const QString program = place.filePath(QStringLiteral("tst_updatehistory"));
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), program));
    // QTemporaryDir makes its folder for the owner alone, so it is opened to the other user for
    // reading and entering. The owner keeps the write permission on the folder, which the removal
    // at the end needs.
    const auto readAndRun = QFile::ReadOwner | QFile::ExeOwner | QFile::ReadGroup |
                            QFile::ExeGroup | QFile::ReadOther | QFile::ExeOther;
    QVERIFY(QFile::setPermissions(place.path(), readAndRun | QFile::WriteOwner));
    QVERIFY(QFile::setPermissions(program, readAndRun));

    QProcess child;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Tells the copy that it is the unprivileged run.
    env.insert(QLatin1String(kUnprivilegedRunVariable), QStringLiteral("1"));
    env.insert(QStringLiteral("HOME"), QDir::tempPath()); // root's home is closed to it
    env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
    child.setProcessEnvironment(env);
    // Both channels go into one text, so a failure below prints everything the copy said.
    child.setProcessChannelMode(QProcess::MergedChannels);
    // Clearing the supplementary groups matters as much as changing the ids: a group kept from
    // root could still give access to files the row expects to be closed. The row is passed as
    // function:tag, the form in which Qt Test selects a single data row.
    child.start(setpriv, {QStringLiteral("--reuid=%1").arg(kUnprivilegedId),
                          QStringLiteral("--regid=%1").arg(kUnprivilegedId),
                          QStringLiteral("--clear-groups"), program, row});
    QVERIFY(child.waitForFinished(kHelperTimeoutMs));
    const QByteArray out = child.readAll();
    QVERIFY2(child.exitStatus() == QProcess::NormalExit && child.exitCode() == 0, out.constData());
    // Turns "unusableHistory:read-only folder" into "PASS   :
    // TestUpdateHistory::unusableHistory(read-only folder)". Every colon is replaced, so the row's
    // name may hold just the one between function and tag.
    const QByteArray passed = "PASS   : TestUpdateHistory::" + row.toUtf8().replace(':', '(') + ')';
    // Exit code 0 is not enough, because a skipped row exits with 0 as well. The PASS line has to
    // be there and no SKIP.
    QVERIFY2(out.contains(passed) && !out.contains("SKIP"), out.constData());
}

void TestUpdateHistory::recordsEachOutcome_data()
{
    QTest::addColumn<QByteArray>("config");
    QTest::addColumn<int>("model");
    QTest::addColumn<int>("revision");
    QTest::addColumn<int>("faultAt"); // request number, 0 for none
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("identity");
    QTest::addColumn<int>("failedPackage");
    QTest::addColumn<int>("failedFrame");
    QTest::addColumn<qint64>("appBytes");
    QTest::addColumn<qint64>("langBytes");
    QTest::addColumn<QString>("reason"); // a part of it
    QTest::addColumn<int>("lastApp");    // the last frame acknowledged
    QTest::addColumn<int>("lastLang");

    // As a failed package or frame it means that nothing failed, and as a last frame that no frame
    // of that package was acknowledged.
    const int none = HistoryEntry::kNone;
    const int refuse = int(VirtualMonitor::Fault::Refuse);
    // Requests: 1 identity, 2 start, 3-5 data, 6 end (application); 7 identity, 8 start, 9-10
    // data, 11 end (language).
    QTest::newRow("success") << QByteArray(kBaseConfig) << 0x12 << 0x41 << 0 << 0 << int(ResultOk)
                             << true << none << none << qint64(kAppPayload) << qint64(kLangPayload)
                             << QString() << 4 << 3;
    // The gates act on the identity and before the start frame, so the identity is recorded while
    // the failed frame is 0 and both byte counts stay 0.
    QTest::newRow("model gate") << QByteArray(kBaseConfig) << 0x13 << 0x41 << 0 << 0
                                << int(ResultModelMismatch) << true << 0 << 0 << qint64(0)
                                << qint64(0) << "model gate" << none << none;
    QTest::newRow("revision gate")
        << QByteArray(kBaseConfig) + "hwlimit=2\r\n"
        << 0x12 << 0x41 << 0 << 0 << int(ResultHardwareRefused) << true << 0 << 0 << qint64(0)
        << qint64(0) << "revision gate" << none << none;
    // Request 2 is frame 1, the start, so request 4 is frame 3. It gets no reply: frame 2 is the
    // last one acknowledged, and just its 1136 bytes count as sent.
    QTest::newRow("no reply to an application frame")
        << QByteArray(kBaseConfig) << 0x12 << 0x41 << 4 << int(VirtualMonitor::Fault::NoReply)
        << int(ResultLinkFailure) << true << 0 << 3 << qint64(1136) << qint64(0) << "reply" << 2
        << none;
    // Request 9 is the language package's first data frame, which is its frame 2. The application
    // package is complete by then with 3000 bytes and frame 4, and of the language package only
    // the start frame was acknowledged.
    QTest::newRow("language frame refused")
        << QByteArray(kBaseConfig) << 0x12 << 0x41 << 9 << refuse << int(ResultDeviceRefused)
        << true << 1 << 2 << qint64(kAppPayload) << qint64(0) << "refused with status 0x01" << 4
        << 1;
    // The first request fails, so nothing is known from the monitor itself; this is the one row
    // that takes the NULL branch of the test.
    QTest::newRow("identity refused")
        << QByteArray(kBaseConfig) << 0x12 << 0x41 << 1 << refuse << int(ResultNoDevice) << false
        << 0 << 0 << qint64(0) << qint64(0) << "identity query failed" << none << none;
    // Request 7 is the identity query before the language package. The first query was answered,
    // so the identity counts as read, and the failure belongs to package 1 before its first frame.
    QTest::newRow("unplugged at the second identity query")
        << QByteArray(kBaseConfig) << 0x12 << 0x41 << 7 << int(VirtualMonitor::Fault::WriteFailure)
        << int(ResultNoDevice) << true << 1 << 0 << qint64(kAppPayload) << qint64(0)
        << "identity query failed" << 4 << none;
}

void TestUpdateHistory::recordsEachOutcome()
{
    QFETCH(QByteArray, config);
    QFETCH(int, model);
    QFETCH(int, revision);
    QFETCH(int, faultAt);
    QFETCH(int, fault);
    QFETCH(int, code);
    QFETCH(bool, identity);
    QFETCH(int, failedPackage);
    QFETCH(int, failedFrame);
    QFETCH(qint64, appBytes);
    QFETCH(qint64, langBytes);
    QFETCH(QString, reason);
    QFETCH(int, lastApp);
    QFETCH(int, lastLang);

    // Starts from the identity init() set and changes two fields, so the serial and the firmware
    // version expected below stay valid.
    VirtualMonitor::Identity id = m_monitor.identity();
    id.model = uint8_t(model);
    id.hwRevision = int8_t(revision);
    m_monitor.setIdentity(id);
    // Requests are numbered from 1, which leaves 0 free to mean no fault.
    if (faultAt > 0)
        m_monitor.setFault(faultAt, VirtualMonitor::Fault(fault));

    UpdateHistory history(historyPath());
    // Taken before the update, as after is taken once it is recorded; the row's two times have to
    // fall between them, with a millisecond of slack at either end.
    const QDateTime before = QDateTime::currentDateTimeUtc();
    Run run;
    runUpdate(&run, history, config);
    if (QTest::currentTestFailed())
        return;
    const QDateTime after = QDateTime::currentDateTimeUtc();
    // Comparing the whole list also shows that finished() came exactly once.
    QCOMPARE(run.ends, QList<int>({code}));
    QCOMPARE(run.notRecorded, 0);
    QVERIFY(run.rowId > 0);

    QList<HistoryEntry> entries;
    QString error;
    QVERIFY2(history.read(&entries, QString(), 0, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    const HistoryEntry &e = entries.first();
    QCOMPARE(e.id, run.rowId);
    QVERIFY(e.started >= before.addMSecs(-1) && e.started <= e.finished);
    QVERIFY(e.finished <= after.addMSecs(1));
    QCOMPARE(e.started.timeSpec(), Qt::UTC);
    // The duration must agree with the two stored times to the millisecond, so it cannot come from
    // a separate clock reading.
    QCOMPARE(e.durationMs, e.started.msecsTo(e.finished));
    QCOMPARE(e.source, QStringLiteral("command line"));
    QCOMPARE(e.updaterVersion, QStringLiteral("1.2.3-test"));
    QCOMPARE(e.buildTitle, QStringLiteral("Vantor Updater"));
    QCOMPARE(e.buildHwType, 0x1200);
    QCOMPARE(e.buildHwLimit, config.contains("hwlimit=2") ? 2 : 0);
    QCOMPARE(e.buildVersion, QStringLiteral("V2.3.6"));
    QCOMPARE(e.buildLanguage, QStringLiteral("JP"));
    QCOMPARE(e.path, QStringLiteral("vmon:1"));
    QCOMPARE(e.identityRead, identity);
    // In a HistoryEntry a column that was never filled cannot be told from a default value, so the
    // branch without an identity asks the database for NULL directly.
    if (identity) {
        QCOMPARE(e.serial, QStringLiteral("SN0000000042"));
        QCOMPARE(e.model, model);
        QCOMPARE(e.hwRevision, revision);
        QCOMPARE(e.firmwareBefore, QStringLiteral("V2.3.5"));
    } else {
        // The serial is the one the listing gave for the monitor that was opened; what only the
        // identity says stays null.
        RawFile raw(historyPath());
        QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM updates WHERE "
                                          "serial = 'SN0000000042' AND "
                                          "model IS NULL AND hw_revision IS NULL AND "
                                          "firmware_before IS NULL"))
                     .toInt(),
                 1);
    }
    QCOMPARE(e.outcome,
             code == ResultOk ? HistoryEntry::Outcome::Ok : HistoryEntry::Outcome::Failed);
    QCOMPARE(e.code, code);
    // A successful row has no message at all, and the following check makes sure that every
    // failure code has a text.
    QCOMPARE(e.message, code == ResultOk ? QString() : updateResultText(code));
    QVERIFY(code == ResultOk || !e.message.isEmpty());
    QCOMPARE(e.failedPackage, failedPackage);
    QCOMPARE(e.failedFrame, failedFrame);
    QCOMPARE(e.bytesSent[0], appBytes);
    QCOMPARE(e.bytesSent[1], langBytes);
    QCOMPARE(e.lastFrame[0], lastApp);
    QCOMPARE(e.lastFrame[1], lastLang);
    QVERIFY2(reason.isEmpty() ? e.reason.isEmpty() : e.reason.contains(reason),
             qPrintable(e.reason));
}

// A row's final state and its seal are one transaction: a seal that fails leaves the row as it was
// (running, for the next run to find), never a finished row without its place in the chain.
void TestUpdateHistory::finalStateAndSealGoTogether()
{
    UpdateHistory history(historyPath());
    // Starts as an update does, with a running row, so that the final save has a state to change.
    HistoryEntry entry = sampleEntry(QStringLiteral("SN-SEAL"), 1, HistoryEntry::Outcome::Running);
    entry.id = history.save(entry);
    QVERIFY(entry.id > 0);
    {
        RawFile raw(historyPath());
        // The trigger aborts just the update of row_hash. The state change alone would pass, so if
        // the two were separate transactions the row would be left as finished without a seal.
        QVERIFY(raw.exec(QStringLiteral("CREATE TRIGGER no_seal BEFORE UPDATE OF row_hash ON "
                                        "updates BEGIN SELECT RAISE(ABORT, 'no seal'); END")));
    }
    HistoryEntry finished = sampleEntry(QStringLiteral("SN-SEAL"), 1, HistoryEntry::Outcome::Ok);
    // The id and the uid make the next save complete the existing row instead of adding another.
    finished.id = entry.id;
    finished.uid = entry.uid;
    UpdateHistory::WriteResult result;
    QCOMPARE(history.save(finished, &result), qint64(0));
    QVERIFY2(result.error.contains(QLatin1String("no seal")), qPrintable(result.error));
    RawFile raw(historyPath());
    QCOMPARE(
        raw.value(QStringLiteral("SELECT state FROM updates WHERE id = ?"), {entry.id}).toString(),
        QStringLiteral("running"));
    QVERIFY(raw.exec(QStringLiteral("DROP TRIGGER no_seal")));
    // The failed attempt must leave nothing behind: the same call succeeds once the trigger is
    // gone and returns the same id.
    QCOMPARE(history.save(finished), entry.id);
    // Reads the state and the length of the seal as one text, so "ok 64" confirms both in a single
    // query.
    QCOMPARE(raw.value(QStringLiteral("SELECT state || ' ' || length(row_hash) FROM updates WHERE "
                                      "id = ?"),
                       {entry.id})
                 .toString(),
             QStringLiteral("ok 64"));
}

// Follows one row while its update runs: first the bare row, then the monitor's identity, then the
// progress, and at the end the final state, with the same id throughout.
void TestUpdateHistory::runningRowComesFirst()
{
    m_monitor.setReportIntervalUs(5000); // about a second for the whole update
    UpdateHistory history(historyPath());
    HistoryEntry atStart;
    HistoryEntry withIdentity;
    HistoryEntry withProgress;
    Run run;
    runUpdate(&run, history, kBaseConfig, {}, [&] {
        // Written while the update runs, and the monitor's identity filled in.
        QTRY_VERIFY_WITH_TIMEOUT((atStart = newest(history)).id > 0, kUpdateTimeoutMs);
        // The conditions assign the row they test, so each variable keeps the very snapshot that
        // satisfied its wait, however far the update has moved on since.
        QTRY_VERIFY_WITH_TIMEOUT((withIdentity = newest(history)).identityRead, kUpdateTimeoutMs);
        // How far it got, while it is still running.
        QTRY_VERIFY_WITH_TIMEOUT((withProgress = newest(history)).lastFrame[0] >= 2,
                                 kUpdateTimeoutMs);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ends, QList<int>({ResultOk}));
    QCOMPARE(atStart.outcome, HistoryEntry::Outcome::Running);
    QVERIFY(!atStart.finished.isValid());
    // Without a result the code reads as kNone. ResultOk would make a running row look like a
    // finished one.
    QCOMPARE(atStart.code, int(HistoryEntry::kNone));
    QCOMPARE(withIdentity.id, atStart.id);
    QCOMPARE(withIdentity.outcome, HistoryEntry::Outcome::Running);
    QCOMPARE(withIdentity.serial, QStringLiteral("SN0000000042"));
    // The poll may catch the row at frame 2, 3 or 4. The byte count has to match the frame each
    // time: 1136 * 1 = 1136, 1136 * 2 = 2272, and for frame 4 the smaller of 3000 and 3408.
    QCOMPARE(withProgress.outcome, HistoryEntry::Outcome::Running);
    // The start frame carries no payload; each data frame after it 1136 bytes.
    QCOMPARE(withProgress.bytesSent[0],
             qint64(qMin(kAppPayload, 1136 * (withProgress.lastFrame[0] - 1))));

    const HistoryEntry done = newest(history);
    QCOMPARE(done.id, atStart.id); // the same row, completed
    QCOMPARE(done.outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(done.lastFrame[0], 4);
    QCOMPARE(done.lastFrame[1], 3);
}

// The history decides whether a running row's program still lives from the host, boot, pid and
// start time stored with it. Each row of the table makes one of these disagree, or ends the
// process they name.
void TestUpdateHistory::interruptedRows_data()
{
    QTest::addColumn<QString>("change"); // an UPDATE of the owner columns, or empty
    QTest::addColumn<int>("owner");      // Owner: whose pid (and start time) the row carries
    QTest::addColumn<HistoryEntry::Outcome>("outcome");

    const int self = int(Owner::ThisProcess);
    const int reaped = int(Owner::Reaped);
    QTest::newRow("this process") << QString() << self << HistoryEntry::Outcome::Running;
    QTest::newRow("process gone") << QString() << reaped << HistoryEntry::Outcome::Interrupted;
    // Its pid and start time still match: only its state tells that it has ended.
    QTest::newRow("process killed, not yet reaped")
        << QString() << int(Owner::Unreaped) << HistoryEntry::Outcome::Interrupted;
    // The pid is that of this live process, and just the start time differs by an added digit, so
    // a check of the pid alone would wrongly report the row as running.
    QTest::newRow("pid reused by a later process")
        << "owner_start = owner_start || '0'" << self << HistoryEntry::Outcome::Interrupted;
    // Pids and start times are meaningful within one boot only, so a different boot settles the
    // matter even though both still match here.
    QTest::newRow("another boot") << "owner_boot = 'another-boot'" << self
                                  << HistoryEntry::Outcome::Interrupted;
    // A pid from another host says nothing about the processes here. The row stays running
    // although no process with that pid is left on this machine.
    QTest::newRow("another host (cannot be told)")
        << "owner_host = owner_host || '-other'" << reaped << HistoryEntry::Outcome::Running;
}

void TestUpdateHistory::interruptedRows()
{
    QFETCH(QString, change);
    QFETCH(int, owner);
    QFETCH(HistoryEntry::Outcome, outcome);

    UpdateHistory history(historyPath());
    const qint64 finishedId =
        history.save(sampleEntry(QStringLiteral("A"), 5, HistoryEntry::Outcome::Ok));
    // Saving a running entry stores this process as its owner, which the first row of the table
    // relies on when it changes nothing.
    const qint64 id =
        history.save(sampleEntry(QStringLiteral("B"), 1, HistoryEntry::Outcome::Running));
    QVERIFY(finishedId > 0 && id > 0);
    // Declared outside the block, so the child stays unreaped until both readings below are done.
    Zombie zombie;
    {
        RawFile raw(historyPath());
        if (owner == int(Owner::Reaped)) {
            QProcess process;
            // Any program that ends soon would do; with -functions this one lists its test
            // functions and exits.
            process.start(QCoreApplication::applicationFilePath(), {QStringLiteral("-functions")});
            QVERIFY(process.waitForStarted());
            // Asked for while the process is still held as running, since QProcess no longer
            // reports the pid once it has finished. waitForFinished() then also reaps the child,
            // so its /proc entry is gone.
            const qint64 pid = process.processId();
            QVERIFY(process.waitForFinished(kHelperTimeoutMs));
            QVERIFY(raw.exec(QStringLiteral("UPDATE updates SET owner_pid = ? WHERE id = ?"),
                             {pid, id}));
        } else if (owner == int(Owner::Unreaped)) {
            QVERIFY(zombie.start());
            QVERIFY2(!zombie.startTime().isEmpty(), "no start time in /proc/<pid>/stat");
            QVERIFY(
                raw.exec(QStringLiteral("UPDATE updates SET owner_pid = ?, owner_start = ? WHERE "
                                        "id = ?"),
                         {qint64(zombie.pid()), zombie.startTime(), id}));
        }
        // The change is built from the table's own text and not bound, because it names a column.
        // It comes last, on top of the owner set above.
        if (!change.isEmpty())
            QVERIFY(
                raw.exec(QStringLiteral("UPDATE updates SET %1 WHERE id = ?").arg(change), {id}));
    }
    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].id, id);
    // Interrupted is the reader's conclusion. The update above changed the owner columns alone,
    // and the stored state is still running.
    QCOMPARE(entries[0].outcome, outcome);
    QCOMPARE(entries[1].outcome, HistoryEntry::Outcome::Ok); // a finished row stays as it was

    // A listing reads the owner of running rows only, and must tell the same.
    UpdateHistory::Filter listing;
    // This reading takes a different path through the history, delivering rows one by one to a
    // callback whose true asks for the next, so it is compared separately.
    listing.forListing = true;
    QList<HistoryEntry> listed;
    QVERIFY(history.readEach(listing, [&listed](const HistoryEntry &entry) {
        listed << entry;
        return true;
    }));
    QCOMPARE(listed.size(), 2);
    QCOMPARE(listed[0].id, id);
    QCOMPARE(listed[0].outcome, outcome);
    QCOMPARE(listed[1].outcome, HistoryEntry::Outcome::Ok);
}

void TestUpdateHistory::unusableHistory_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<bool>("recorded"); // in a new file, after the old one was moved aside

    // The first two files are moved aside and a new history is begun. The file of a newer updater
    // is left in place unrecorded, since its rows are still good for the program that wrote them.
    QTest::newRow("damaged file") << "damaged" << true;
    QTest::newRow("another program's database") << "foreign" << true;
    QTest::newRow("file of a newer updater") << "newer" << false;
    QTest::newRow("folder cannot be created") << "blocked" << false;
    QTest::newRow("read-only folder") << "read-only" << false;
}

void TestUpdateHistory::unusableHistory()
{
    QFETCH(QString, kind);
    QFETCH(bool, recorded);

    const QString data = m_dir->filePath(QStringLiteral("data"));
    QVERIFY(QDir().mkpath(data));
    QString path = historyPath();
    if (kind == QLatin1String("damaged")) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // Starts with the text of the SQLite signature but holds no database after it, so the
        // damage shows only when the content is read.
        file.write(QByteArray(4096, 'x').prepend("SQLite format 3"));
    } else if (kind == QLatin1String("foreign")) {
        RawFile raw(path);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE contacts (name TEXT)")));
        // This row is looked for at the end in the file that was moved aside, as proof that the
        // other program's data came through.
        QVERIFY(raw.exec(QStringLiteral("INSERT INTO contacts VALUES ('Ada')")));
    } else if (kind == QLatin1String("newer")) {
        RawFile raw(path);
        QVERIFY(raw.exec(QStringLiteral("CREATE TABLE updates (id INTEGER PRIMARY KEY)")));
        // Far above the version this program knows. The updates table makes the file look like a
        // history, so the version alone has to stop the write.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 99")));
    } else if (kind == QLatin1String("blocked")) {
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        // The parent of the data folder is a regular file, so creating the folder fails, for root
        // as well.
        path = m_dir->filePath(QStringLiteral("blocker/data/history.sqlite"));
    } else if (kind == QLatin1String("read-only")) {
        QVERIFY(QFile::setPermissions(data, QFile::ReadOwner | QFile::ExeOwner));
        // Tries the folder instead of asking for the user id, so the row runs here whenever the
        // permissions really hold.
        QFile probe(QDir(data).filePath(QStringLiteral("probe")));
        if (probe.open(QIODevice::WriteOnly)) {
            // Root writes into read-only folders: the row runs again as a user who cannot.
            runAsUnprivilegedUser(QStringLiteral("unusableHistory:read-only folder"));
            return;
        }
    }
    // Empty when there is no file at the path, as with the blocked and the read-only folder.
    const QByteArray bytesBefore = readAll(path);

    UpdateHistory history(path);
    Run run;
    runUpdate(&run, history, kBaseConfig);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ends, QList<int>({ResultOk})); // the update itself is untouched
    // Package 1, the language package, is the last one sent, so its end shows that the whole
    // update went through.
    QVERIFY(m_monitor.packageClosed(1));
    if (!recorded) {
        QCOMPARE(run.notRecorded, 1);
        // recorded() still comes, with 0 in place of an id, so whoever waits for it is not left
        // hanging.
        QCOMPARE(run.rowId, 0);
        QCOMPARE(run.movedAside, QStringList());
        QCOMPARE(readAll(path), bytesBefore); // left as it was
        return;
    }
    QCOMPARE(run.notRecorded, 0);
    QVERIFY(run.rowId > 0);
    QCOMPARE(run.movedAside.size(), 1);
    const QString keptAs = run.movedAside.first();
    // The kept name holds the reason and a UTC time in seconds, next to where the history was.
    QVERIFY2(QRegularExpression(QStringLiteral("/history-%1-\\d{8}T\\d{6}Z\\.sqlite$").arg(kind))
                 .match(keptAs)
                 .hasMatch(),
             qPrintable(keptAs));
    if (kind == QLatin1String("damaged")) {
        QCOMPARE(readAll(keptAs), bytesBefore);
    } else {
        RawFile raw(keptAs);
        QCOMPARE(raw.value(QStringLiteral("SELECT name FROM contacts")).toString(),
                 QStringLiteral("Ada"));
    }
    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].id, run.rowId);
    QCOMPARE(entries[0].outcome, HistoryEntry::Outcome::Ok);
}

void TestUpdateHistory::lockedHistory_data()
{
    QTest::addColumn<bool>("fromTheStart"); // else once the running row is there
    QTest::addColumn<bool>("pastTheWait");  // the lock outlasts the wait before the end

    QTest::newRow("locked from the start, released after the end") << true << false;
    QTest::newRow("locked while the update ends, released after") << false << false;
    QTest::newRow("locked past the wait before the end") << false << true;
}

void TestUpdateHistory::lockedHistory()
{
    QFETCH(bool, fromTheStart);
    QFETCH(bool, pastTheWait);
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    UpdateHistory history(historyPath());
    QProcess holder;
    // Returns once the helper has reported the lock, so the code after it runs against a file that
    // is already held. A failed check inside leaves just this lambda, and the caller finds it
    // through currentTestFailed().
    auto lock = [&] {
        holder.start(QCoreApplication::applicationFilePath(),
                     {QLatin1String(kHoldLockArgument), historyPath()});
        QVERIFY(holder.waitForReadyRead(kHelperTimeoutMs));
        QCOMPARE(holder.readLine().trimmed(), QByteArray("locked"));
    };
    Run run;
    if (fromTheStart) {
        // The lock comes before open(), so not even the running row can be written. Waiting for
        // the record inside runUpdate() would time out, hence the false.
        runUpdate(&run, history, kBaseConfig, lock, {}, false);
    } else {
        // Slows the reports down, which leaves time to see the running row before the update is
        // over.
        m_monitor.setReportIntervalUs(2000);
        runUpdate(
            &run, history, kBaseConfig, {},
            [&] {
                // The bus holds the update where it is until the other program says it holds
                // the lock: a busy machine could otherwise end the update before that.
                m_monitor.setBusPaused(true);
                // Polled with the bus paused: the running row is written on another thread and
                // must be in the file before the lock shuts it out.
                QTRY_VERIFY_WITH_TIMEOUT(newest(history).id > 0, kUpdateTimeoutMs);
                lock();
                m_monitor.setBusPaused(false);
            },
            false);
    }
    if (QTest::currentTestFailed())
        return;
    // The update ran to its end with the file locked, and its row waits: settle() returns once
    // a write has met the lock.
    QCOMPARE(run.ends, QList<int>({ResultOk}));
    QVERIFY(m_monitor.packageClosed(1));
    QVERIFY(!history.settle(kHelperTimeoutMs));
    QVERIFY(history.hasPendingWrites());
    // The row is neither stored nor given up, so recorded() has not come and the user has been
    // told nothing.
    QCOMPARE(run.rowId, qint64(-1));
    QCOMPARE(run.notRecorded, 0);

    QString reason;
    if (pastTheWait) {
        QVERIFY(!history.settle(kHelperTimeoutMs)); // returns once a write has met the lock
        // A wait of 0 gives the pending rows up at once, with the lock as the reason.
        QVERIFY(!history.flush(0, &reason));
        QVERIFY2(reason.contains(QStringLiteral("locked")), qPrintable(reason));
    }
    // Closing its input ends the helper's read loop, so it rolls back and exits. Waiting for the
    // exit ensures that the lock is gone before the flush and the reading below.
    holder.closeWriteChannel();
    QVERIFY(holder.waitForFinished(kHelperTimeoutMs));
    // With the lock released the waiting row is written, and flush() returns true once nothing is
    // pending.
    if (!pastTheWait)
        QVERIFY(history.flush(kHelperTimeoutMs, &reason));
    // The signal is delivered through the event loop, so the row id may arrive a little after the
    // write itself.
    QTRY_VERIFY_WITH_TIMEOUT(run.rowId >= 0, kUpdateTimeoutMs);
    QCOMPARE(run.notRecorded, pastTheWait ? 1 : 0); // said once, and only when given up

    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    if (pastTheWait && fromTheStart) {
        QCOMPARE(entries.size(), 0);
        return;
    }
    QCOMPARE(entries.size(), 1);
    if (pastTheWait) {
        // Given up counts as an answer: recorded() came, without a row.
        QCOMPARE(run.rowId, 0);
        // Given up: the row stays as the last write left it, running while this process lives.
        QCOMPARE(entries[0].outcome, HistoryEntry::Outcome::Running);
        return;
    }
    QCOMPARE(entries[0].id, run.rowId);
    QCOMPARE(entries[0].outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(entries[0].serial, QStringLiteral("SN0000000042"));
    QCOMPARE(entries[0].bytesSent[1], qint64(kLangPayload));
}

void TestUpdateHistory::writerDestroyedWithRowsPending_data()
{
    QTest::addColumn<bool>("withTheHistory"); // else the writer alone goes

    QTest::newRow("the writer goes") << false;
    QTest::newRow("the history goes with its writer") << true;
}

void TestUpdateHistory::writerDestroyedWithRowsPending()
{
    QFETCH(bool, withTheHistory);
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    const HistoryEntry entry = sampleEntry(QStringLiteral("VM-LAST"), 0, HistoryEntry::Outcome::Ok);
    auto history = std::make_unique<UpdateHistory>(historyPath());
    if (withTheHistory) {
        // This writer belongs to the history, so resetting the history destroys it with the row
        // still queued.
        HistoryWriter *writer = history->writer();
        writer->submit(writer->newRow(), entry, true);
        history.reset();
        // A new object on the same path reads what reached the file, not anything the old one held
        // in memory.
        history = std::make_unique<UpdateHistory>(historyPath());
    } else {
        // A second writer on the same history, destroyed at the end of this block right after the
        // submit.
        HistoryWriter writer(history.get());
        writer.submit(writer.newRow(), entry, true);
    }
    // Written before the writer went, not dropped.
    QList<HistoryEntry> entries;
    QVERIFY(history->read(&entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries.first().serial, QStringLiteral("VM-LAST"));
}

// Three processes and three threads write 15 rows each at the same time, on top of one row saved
// first. No row may be lost to a lock.
void TestUpdateHistory::concurrentWritersLoseNothing()
{
    constexpr int kProcesses = 3;
    constexpr int kThreads = 3;
    constexpr int kRowsEach = 15;
    UpdateHistory history(historyPath());
    // Creates the file and its tables before the race, so that the writers compete over rows and
    // not over the layout.
    QVERIFY(history.save(sampleEntry(QStringLiteral("first"), 0, HistoryEntry::Outcome::Ok)) > 0);

    std::vector<std::unique_ptr<QProcess>> processes;
    for (int i = 0; i < kProcesses; ++i) {
        processes.push_back(std::make_unique<QProcess>());
        processes.back()->start(
            QCoreApplication::applicationFilePath(),
            {QLatin1String(kWriteRowsArgument), historyPath(), QString::number(kRowsEach)});
    }
    // Qt Test's macros are not made for use in these threads, so failures are counted and checked
    // on the main thread after the join.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    // The threads share one UpdateHistory while each process has its own, so both kinds of
    // competition happen in one run.
    for (int i = 0; i < kThreads; ++i)
        threads.emplace_back([&] {
            for (int row = 0; row < kRowsEach; ++row) {
                QString error;
                if (!saveAsTheWriterDoes(
                        history, sampleEntry(QStringLiteral("T"), 0, HistoryEntry::Outcome::Ok),
                        &error))
                    ++failures;
            }
        });
    for (std::thread &thread : threads)
        thread.join();
    for (auto &process : processes) {
        // The exit code carries the helper's verdict, and a row it could not save has given 1.
        QVERIFY(process->waitForFinished(kHelperTimeoutMs));
        QCOMPARE(process->exitCode(), 0);
    }
    QCOMPARE(failures.load(), 0);
    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    // 1 + (3 + 3) * 15 = 91 rows.
    QCOMPARE(entries.size(), 1 + (kProcesses + kThreads) * kRowsEach);
    RawFile raw(historyPath());
    // The WAL mode is stored in the file, so a fresh connection sees what the history chose.
    QCOMPARE(raw.value(QStringLiteral("PRAGMA journal_mode")).toString(), QStringLiteral("wal"));
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(),
             UpdateHistory::kSchemaVersion);
}

void TestUpdateHistory::windowRecordsItsUpdates()
{
    // Builds the rig here and not through runUpdate(), because the window makes its own session.
    m_rig = UpdateRig::fromContent(kBaseConfig + QByteArray("guideimage=banner-1.png\r\n"),
                                   fixtures::package(kAppPayload, 57, fixtures::kAppMarker),
                                   fixtures::package(kLangPayload, 7, fixtures::kLangMarker));
    QVERIFY(m_rig->isValid());
    const PackageSet *packages = &m_rig->packages();
    UpdateHistory history(historyPath());
    RecordKeeper keeper(m_rig->config(), QLatin1String(RecordKeeper::kSourceWindow), &history);
    // The window gets the packages through a callable, and here that hands out the rig's set,
    // which stays alive in the member.
    MainWindow window(
        m_rig->config(), [packages] { return packages; }, &keeper);
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.packageClosed(1), kUpdateTimeoutMs);

    QList<HistoryEntry> entries;
    // The monitor closes the package before the row's final state is written, so the row is polled
    // for.
    QTRY_VERIFY_WITH_TIMEOUT(history.read(&entries) && !entries.isEmpty() &&
                                 entries.first().outcome == HistoryEntry::Outcome::Ok,
                             kUpdateTimeoutMs);
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].source, QStringLiteral("window"));
    QCOMPARE(entries[0].serial, QStringLiteral("SN0000000042"));
    QCOMPARE(entries[0].bytesSent[1], qint64(kLangPayload));
    // The notice is for updates that are not recorded, so none may appear here.
    QVERIFY(!window.findChild<QMessageBox *>(QStringLiteral("historyNotice")));
}

void TestUpdateHistory::windowNoticeDoesNotBlock()
{
    m_monitor.setReportIntervalUs(2000); // long enough to see the notice while the update runs
    m_rig = UpdateRig::fromContent(kBaseConfig + QByteArray("guideimage=banner-1.png\r\n"),
                                   fixtures::package(kAppPayload, 57, fixtures::kAppMarker),
                                   fixtures::package(kLangPayload, 7, fixtures::kLangMarker));
    QVERIFY(m_rig->isValid());
    QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
    QVERIFY(blocker.open(QIODevice::WriteOnly));
    // Lies below a regular file, so the history can neither create nor open it and the keeper has
    // to report it.
    UpdateHistory history(m_dir->filePath(QStringLiteral("blocker/history.sqlite")));
    const PackageSet *packages = &m_rig->packages();
    RecordKeeper keeper(m_rig->config(), QLatin1String(RecordKeeper::kSourceWindow), &history);
    MainWindow window(
        m_rig->config(), [packages] { return packages; }, &keeper);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));

    // The session is a child of the window, so it is there before the click and can be spied on
    // from its first signal.
    auto *session = window.findChild<UpdateSession *>();
    QVERIFY(session);
    QSignalSpy ended(session, &UpdateSession::finished);
    window.findChild<QPushButton *>(QStringLiteral("pushButton"))->click();
    // The row is written off the window's thread: the notice follows the start.
    QMessageBox *notice = nullptr;
    // The assignment inside the condition keeps the pointer once the box exists.
    QTRY_VERIFY_WITH_TIMEOUT(
        (notice = window.findChild<QMessageBox *>(QStringLiteral("historyNotice"))),
        kUpdateTimeoutMs);
    QVERIFY(notice->isVisible());
    QCOMPARE(notice->windowModality(), Qt::NonModal);
    // A modal box would stop the user from reaching the window while the update runs, so none may
    // be active.
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(notice->text().startsWith(QStringLiteral("This update is not being recorded")),
             qPrintable(notice->text()));
    QVERIFY(m_monitor.closeCount() == 0); // the update runs behind the notice

    // The close count going from 0 to 1 shows that the update ran on to its end with the notice
    // left unanswered.
    QTRY_VERIFY_WITH_TIMEOUT(m_monitor.closeCount() == 1, kUpdateTimeoutMs);
    // The end of the update reaches the window after the monitor is closed.
    QVERIFY(!ended.isEmpty() || ended.wait(kUpdateTimeoutMs));
    QCOMPARE(window.findChildren<QMessageBox *>().size(), 1); // one notice, no error box
    QVERIFY(window.close());                                  // idle again: the update ended
    QVERIFY(!QFileInfo::exists(history.filePath()));
}

void TestUpdateHistory::commandOutput()
{
    UpdateHistory history(historyPath());
    // One value that tests three things: a leading equals sign that a spreadsheet would compute, a
    // comma that would split a CSV cell, and quotes that have to be doubled.
    const QString tricky = QStringLiteral("=1+2,\"x\"");
    // Saved 30, 20 and 10 minutes old, so a listing with the newest first reads in the opposite
    // order: interrupted, failed, ok.
    QVERIFY(history.save(sampleEntry(QStringLiteral("SN-OLD"), 30, HistoryEntry::Outcome::Ok)) > 0);
    QVERIFY(history.save(sampleEntry(tricky, 20, HistoryEntry::Outcome::Failed)) > 0);
    HistoryEntry gone = sampleEntry(QStringLiteral("SN-OLD"), 10, HistoryEntry::Outcome::Running);
    const qint64 goneId = history.save(gone);
    {
        RawFile raw(historyPath());
        // A different boot makes the running row read as interrupted, without the need for a
        // process that really died.
        QVERIFY(raw.exec(QStringLiteral("UPDATE updates SET owner_boot = 'earlier' WHERE id = ?"),
                         {goneId}));
        // A text stored without the identity that gives it meaning is shown as it is stored.
        QVERIFY(raw.exec(QStringLiteral("UPDATE updates SET model = NULL, firmware_before = "
                                        "'-2+3' WHERE serial = ?"),
                         {tricky}));
    }
    // Runs the command in this process, with strings in place of the two output streams. The
    // program's own name comes first in the list, as on a real command line.
    auto command = [&history](const QStringList &options, QString *output) {
        QString errors;
        QTextStream out(output);
        QTextStream err(&errors);
        const int code =
            HistoryCommand::run(QStringList(QStringLiteral("vantor-updater history")) + options,
                                history.filePath(), out, err);
        // QTextStream buffers, so the strings are complete only after the flush.
        out.flush();
        err.flush();
        if (!errors.isEmpty())
            qWarning().noquote() << errors;
        return code;
    };

    QString json;
    QCOMPARE(command({QStringLiteral("--json")}, &json), 0);
    QJsonParseError parseError;
    const QJsonArray rows = QJsonDocument::fromJson(json.toUtf8(), &parseError).array();
    QCOMPARE(parseError.error, QJsonParseError::NoError);
    QCOMPARE(rows.size(), 3);
    // The key names are what scripts read from the output, so a renamed or dropped one fails here
    // by name.
    for (const char *key :
         {"started", "finished", "source", "serial", "model", "hw_revision", "firmware_before",
          "version_installed", "code", "message", "failed_package", "failed_frame", "outcome"})
        QVERIFY2(rows[0].toObject().contains(QLatin1String(key)), key);
    // Newest first.
    QCOMPARE(rows[0]["outcome"].toString(), QStringLiteral("interrupted"));
    // Values that do not exist are JSON null and not 0 or an empty text. A code of 0 would read as
    // success.
    QVERIFY(rows[0]["finished"].isNull());
    QVERIFY(rows[0]["code"].isNull());
    QCOMPARE(rows[1]["outcome"].toString(), QStringLiteral("failed"));
    QCOMPARE(rows[1]["serial"].toString(), tricky);
    QCOMPARE(rows[1]["code"].toInt(), int(ResultDeviceRefused));
    QCOMPARE(rows[1]["message"].toString(), QStringLiteral("Communication failed."));
    QCOMPARE(rows[1]["failed_package"].toString(), QStringLiteral("language"));
    QCOMPARE(rows[1]["failed_frame"].toInt(), 2);
    // A failed update installed nothing, so the version is null although the package had one.
    QVERIFY(rows[1]["version_installed"].isNull());
    QVERIFY(rows[1]["model"].isNull());
    QCOMPARE(rows[1]["firmware_before"].toString(), QStringLiteral("-2+3"));
    QCOMPARE(rows[2]["outcome"].toString(), QStringLiteral("ok"));
    QCOMPARE(rows[2]["version_installed"].toString(), QStringLiteral("V2.3.6"));
    QCOMPARE(rows[2]["firmware_before"].toString(), QStringLiteral("V2.3.5"));
    QCOMPARE(rows[2]["model"].toInt(), 0x12);
    QCOMPARE(rows[2]["hw_revision"].toInt(), 0x41);
    QVERIFY(rows[2]["failed_package"].isNull());

    QString filtered;
    // Two rows carry this serial. The limit keeps the newer one, which is the interrupted row and
    // not the ok one.
    QCOMPARE(command({QStringLiteral("--json"), QStringLiteral("--serial"),
                      QStringLiteral("SN-OLD"), QStringLiteral("--limit"), QStringLiteral("1")},
                     &filtered),
             0);
    const QJsonArray one = QJsonDocument::fromJson(filtered.toUtf8()).array();
    QCOMPARE(one.size(), 1);
    QCOMPARE(one[0]["outcome"].toString(), QStringLiteral("interrupted"));

    QString csv;
    QCOMPARE(command({QStringLiteral("--csv")}, &csv), 0);
    const QStringList lines = csv.split(QStringLiteral("\r\n"), Qt::SkipEmptyParts);
    // A header and three rows, so the failed row stands at index 2 here and in the plain listing
    // below.
    QCOMPARE(lines.size(), 4);
    const QStringList header = parseCsvLine(lines[0]);
    QCOMPARE(header.mid(0, 2), QStringList({"started", "finished"}));
    QVERIFY(header.contains(QStringLiteral("outcome")));
    const QStringList failed = parseCsvLine(lines[2]);
    // A comma inside the serial that had escaped its quotes would make this row longer than the
    // header.
    QCOMPARE(failed.size(), header.size());
    // Quoted so that the comma and the quotes survive; led by an apostrophe so that a
    // spreadsheet shows the serial instead of computing it.
    QCOMPARE(failed[header.indexOf(QStringLiteral("serial"))], QLatin1Char('\'') + tricky);
    QCOMPARE(failed[header.indexOf(QStringLiteral("outcome"))], QStringLiteral("failed"));
    // A leading minus sign gets the apostrophe too, since a spreadsheet would compute that text as
    // well.
    QCOMPARE(failed[header.indexOf(QStringLiteral("firmware_before"))], QStringLiteral("'-2+3"));

    QString plain;
    QCOMPARE(command({}, &plain), 0);
    const QStringList plainLines = plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(plainLines.size(), 4);
    QVERIFY2(plainLines[0].startsWith(QStringLiteral("STARTED (UTC)")), qPrintable(plain));
    QVERIFY2(plainLines[1].contains(QStringLiteral("interrupted")), qPrintable(plain));
    QVERIFY2(plainLines[2].contains(QStringLiteral("Communication failed. (language package, "
                                                   "frame 2)")),
             qPrintable(plain));
    // The apostrophe belongs to the CSV form; the plain listing shows the text just as it is
    // stored.
    QVERIFY2(plainLines[2].contains(QStringLiteral(" -2+3 ")), qPrintable(plain));
    // The columns line up: OUTCOME starts at the same place on every line.
    const int column = plainLines[0].indexOf(QStringLiteral("OUTCOME"));
    QCOMPARE(plainLines[1].indexOf(QStringLiteral("interrupted")), column);
    QCOMPARE(plainLines[3].indexOf(QStringLiteral("ok")), column);

    QString nothing;
    QCOMPARE(
        command({QStringLiteral("--json"), QStringLiteral("--serial"), QStringLiteral("nobody")},
                &nothing),
        0);
    // A serial without rows is an ordinary answer, an empty array with exit code 0.
    QCOMPARE(QJsonDocument::fromJson(nothing.toUtf8()).array().size(), 0);
}

void TestUpdateHistory::commandUsage_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    // All misuse gives the same exit code, 64. A history that does not exist yet is no error: it
    // lists as empty and exits with 0.
    QTest::newRow("limit of zero") << QStringList({"--limit", "0"}) << 64;
    QTest::newRow("limit not a number") << QStringList({"--limit", "ten"}) << 64;
    QTest::newRow("json and csv") << QStringList({"--json", "--csv"}) << 64;
    QTest::newRow("unknown option") << QStringList({"--since", "2024"}) << 64;
    QTest::newRow("positional argument") << QStringList({"everything"}) << 64;
    QTest::newRow("serial without a value") << QStringList({"--serial"}) << 64;
    QTest::newRow("help") << QStringList({"--help"}) << 0;
    QTest::newRow("no file yet") << QStringList({"--json"}) << 0;
}

void TestUpdateHistory::commandUsage()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    const UpdateHistory history(historyPath());
    QString output;
    QString errors;
    QTextStream out(&output);
    QTextStream err(&errors);
    QCOMPARE(HistoryCommand::run(QStringList(QStringLiteral("vantor-updater history")) + options,
                                 history.filePath(), out, err),
             code);
    out.flush();
    err.flush();
    // An error code comes with a text on the error stream, and success leaves that stream empty.
    QCOMPARE(errors.isEmpty(), code == 0);
    if (options == QStringList({"--json"}))
        QCOMPARE(QJsonDocument::fromJson(output.toUtf8()).array(), QJsonArray());
    QVERIFY(!QFileInfo::exists(historyPath())); // reading never creates the file
}

void TestUpdateHistory::commandOnUnreadableFile()
{
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    QFile file(historyPath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    // These bytes are no database. A writer would move such a file aside, as unusableHistory
    // shows, but the command has to report it and leave it where it is.
    file.write(QByteArray(4096, 'x'));
    file.close();
    const UpdateHistory history(historyPath());
    QString output;
    QString errors;
    QTextStream out(&output);
    QTextStream err(&errors);
    QCOMPARE(HistoryCommand::run({QStringLiteral("vantor-updater history")}, history.filePath(),
                                 out, err),
             74);
    err.flush();
    // The message has to name the file, so that the user knows which one cannot be read.
    QVERIFY2(errors.contains(historyPath()), qPrintable(errors));
    QCOMPARE(readAll(historyPath()), QByteArray(4096, 'x')); // the reader moves nothing aside
}

void TestUpdateHistory::stoppedReadsAsStopped()
{
    m_monitor.setReportIntervalUs(2000);
    UpdateHistory history(historyPath());
    Run run;
    // Asked on the worker's own thread as the second data frame is announced, so the update stops
    // right after that frame's reply, mid-package, however loaded the machine is.
    runUpdate(&run, history, kBaseConfig, [&] {
        // Runs from beforeStart, when runUpdate() has already set m_session and its worker exists
        // but the update has not begun.
        VantorDevice *worker = m_session->worker();
        UpdateSession *session = m_session.get();
        // The direct connection runs the lambda inside the emitting call. Queued, it would come
        // some time later, and the update could have sent more frames or finished.
        connect(
            worker, &VantorDevice::updateProgress, worker,
            [session](int, int state, int bytes, int) {
                // Holds once the content of two data frames has been announced, and again for
                // later reports, so requestStop() may be called more than once.
                if (state == ProgressWriting && bytes >= 2 * protocol::kFrameContentSize)
                    session->requestStop();
            },
            Qt::DirectConnection);
    });
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ends, QList<int>({ResultStopped}));
    const HistoryEntry e = newest(history);
    QCOMPARE(e.id, run.rowId);
    QCOMPARE(e.outcome, HistoryEntry::Outcome::Stopped);
    QCOMPARE(e.code, 130);
    QCOMPARE(e.message, updateResultText(ResultStopped));
    QVERIFY2(e.reason.contains(QStringLiteral("stopped")), qPrintable(e.reason));
    // A stopped update records where it was interrupted, just as a failed one does.
    QVERIFY(e.failedPackage != HistoryEntry::kNone);
    // At least the start frame and the first data frame were acknowledged before the stop.
    QVERIFY(e.lastFrame[0] >= 2);

    QString plain;
    QString errors;
    QTextStream out(&plain);
    QTextStream err(&errors);
    QCOMPARE(HistoryCommand::run({QStringLiteral("vantor-updater history")}, history.filePath(),
                                 out, err),
             0);
    out.flush();
    const QStringList lines = plain.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 2);
    QVERIFY2(lines[1].contains(QStringLiteral("stopped  ") + updateResultText(ResultStopped)),
             qPrintable(plain));
}

void TestUpdateHistory::listedSerial_data()
{
    // The serial from the listing is known before the monitor answers. It stands in the row until
    // the identity is read, and the monitor's own serial then replaces it.
    QTest::addColumn<bool>("identityFails");
    QTest::addColumn<QString>("serial");
    QTest::addColumn<bool>("identityRead");

    QTest::newRow("identity query refused: the listed serial") << true << "SN-LISTED" << false;
    QTest::newRow("identity read: the monitor's own serial") << false << "SN0000000042" << true;
}

void TestUpdateHistory::listedSerial()
{
    QFETCH(bool, identityFails);
    QFETCH(QString, serial);
    QFETCH(bool, identityRead);
    // Request 1 is the identity query, so the refusal leaves the listed serial as the only one
    // known.
    if (identityFails)
        m_monitor.setFault(1, VirtualMonitor::Fault::Refuse);
    UpdateHistory history(historyPath());
    Run run;
    runUpdate(&run, history, kBaseConfig, {}, {}, true, QStringLiteral("SN-LISTED"));
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ends, QList<int>({identityFails ? ResultNoDevice : ResultOk}));
    const HistoryEntry e = newest(history);
    QCOMPARE(e.serial, serial);
    QCOMPARE(e.identityRead, identityRead);
    RawFile raw(historyPath());
    // The model column tells whether an identity was read. The table holds one row, so the query
    // needs no condition.
    QCOMPARE(raw.value(QStringLiteral("SELECT model IS NULL FROM updates")).toBool(),
             !identityRead);
}

void TestUpdateHistory::refusedAttemptsGetARow_data()
{
    // Here the outcome is the result open() returns, not a HistoryEntry outcome. The code is the
    // value the row stores, written as a number so that the table holds it fixed.
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("code");

    QTest::newRow("no permission") << int(ResultPermissionDenied) << 77;
    QTest::newRow("held by another updater") << int(ResultInUse) << 75;
}

void TestUpdateHistory::refusedAttemptsGetARow()
{
    QFETCH(int, outcome);
    QFETCH(int, code);
    m_rig = UpdateRig::fromContent(kBaseConfig,
                                   fixtures::package(kAppPayload, 57, fixtures::kAppMarker),
                                   fixtures::package(kLangPayload, 7, fixtures::kLangMarker));
    QVERIFY(m_rig->isValid());
    UpdateHistory history(historyPath());
    // Through the session, as a face meets it.
    MonitorLock otherUpdater;
    // Either the system refuses to open the device, or this test takes the monitor's lock first
    // and so plays the other updater.
    if (outcome == ResultPermissionDenied)
        vmshim::setOpenErrno(&m_monitor, EACCES);
    else
        QVERIFY(otherUpdater.acquire("vmon:1"));
    m_session = m_rig->makeSession(&history);
    QCOMPARE(int(m_session->open("vmon:1", QStringLiteral("SN-LISTED"))), outcome);
    // No update starts and finished() does not come, so the test waits for the pending row
    // directly.
    QVERIFY(history.flush(kHelperTimeoutMs));
    QVERIFY(m_monitor.requests().empty()); // nothing reached the monitor

    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 1);
    const HistoryEntry &e = entries.first();
    QCOMPARE(e.outcome, HistoryEntry::Outcome::Failed);
    QCOMPARE(e.code, code);
    QCOMPARE(e.message, updateResultText(outcome));
    QVERIFY(!e.reason.isEmpty());
    QCOMPARE(e.path, QStringLiteral("vmon:1"));
    QCOMPARE(e.serial, QStringLiteral("SN-LISTED"));
    QVERIFY(!e.identityRead);
    // The attempt is over as soon as it is refused, so its row has an end and cannot be taken
    // later for an interrupted update.
    QVERIFY(e.finished.isValid());
}

void TestUpdateHistory::privateFiles_data()
{
    QTest::addColumn<bool>("planted"); // a symbolic link in the history's place

    QTest::newRow("made by the updater, whatever the umask") << false;
    QTest::newRow("a symbolic link in its place") << true;
}

void TestUpdateHistory::privateFiles()
{
    QFETCH(bool, planted);
    const QString data = QFileInfo(historyPath()).absolutePath();
    const QString target = m_dir->filePath(QStringLiteral("elsewhere.sqlite"));
    if (planted) {
        QVERIFY(QDir().mkpath(data));
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("not yours");
        file.close();
        // The link is in place before the history is first used, and its target holds text that
        // any write through it would change.
        QVERIFY(QFile::link(target, historyPath()));
    }
    // With a mask of 0 the system takes nothing away from the permissions asked for, so private
    // files can come only from the history's own choice. The mask applies to the whole process and
    // is put back before the first check that could leave the test.
    const mode_t oldMask = ::umask(0);
    UpdateHistory history(historyPath());
    Run run;
    runUpdate(&run, history, kBaseConfig);
    ::umask(oldMask);
    if (QTest::currentTestFailed())
        return;
    QCOMPARE(run.ends, QList<int>({ResultOk}));
    if (planted) {
        QCOMPARE(run.notRecorded, 1);
        QCOMPARE(run.rowId, 0);
        QVERIFY(QFileInfo(historyPath()).isSymLink());
        QCOMPARE(readAll(target), QByteArray("not yours"));
        // Opening the target as a database in WAL mode would leave this journal next to it, even
        // if the file itself stayed the same.
        QVERIFY(!QFileInfo::exists(target + QStringLiteral("-wal")));
        return;
    }
    QVERIFY(run.rowId > 0);
    // Owner, group and others (Qt's "user" bits repeat the owner's for this user).
    QCOMPARE(QFileInfo(data).permissions() & 0x7077,
             QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The mask 0x7077 keeps the digits for owner, group and others and drops the user's. The
    // folder then has to read 0x7000 and the file 0x6000, with nothing for group or others.
    QCOMPARE(QFileInfo(historyPath()).permissions() & 0x7077, QFile::ReadOwner | QFile::WriteOwner);
}

void TestUpdateHistory::migratesVersionOne()
{
    // A file as the first release made it: no last frames, and a state CHECK without 'stopped'.
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    {
        RawFile raw(historyPath());
        for (const QString &statement : HistorySchema::step(1))
            QVERIFY(raw.exec(statement));
        // This number tells the history which steps the file has already had. Without it the
        // tables would not count as version 1.
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 1")));
        // The first layout as released: it knows no 'stopped'.
        QVERIFY(!raw.exec(
            QStringLiteral("INSERT INTO updates (started, source, updater_version, build_title, "
                           "build_hwtype, build_hwlimit, build_version, build_language, state, "
                           "owner_host, owner_pid, owner_start, owner_boot, owner_token) VALUES "
                           "('2024-01-01T10:00:00.000Z', 'window', '0.0.1', 'T', 0, 0, 'V1', "
                           "'EN', 'stopped', 'h', 1, '1', 'b', 't')")));
    }
    UpdateHistory history(historyPath());
    // The first save brings the file up to the current version before it stores the row.
    const qint64 oldId =
        history.save(sampleEntry(QStringLiteral("OLD"), 5, HistoryEntry::Outcome::Ok));
    QVERIFY(oldId > 0);
    {
        RawFile raw(historyPath());
        QVERIFY(raw.exec(QStringLiteral("UPDATE updates SET state = 'ok' WHERE id = ?"), {oldId}));
    }
    HistoryEntry stopped = sampleEntry(QStringLiteral("NEW"), 1, HistoryEntry::Outcome::Stopped);
    stopped.lastFrame[0] = 3;
    // The same state was refused by the CHECK above, so a valid id shows that the table was
    // rebuilt with the wider one.
    const qint64 newId = history.save(stopped);
    QVERIFY(newId > oldId);

    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].outcome, HistoryEntry::Outcome::Stopped);
    QCOMPARE(entries[0].lastFrame[0], 3);
    QCOMPARE(entries[1].id, oldId);
    QCOMPARE(entries[1].serial, QStringLiteral("OLD"));
    // Nothing was recorded for this field, and it has to read as kNone and not as frame 0.
    QCOMPARE(entries[1].lastFrame[0], int(HistoryEntry::kNone));
    RawFile raw(historyPath());
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::kVersion);
    // Rebuilding a table drops its indexes, so they are counted to make sure that they were
    // created again.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                      "AND tbl_name = 'updates' AND name LIKE 'updates_by_%'"))
                 .toInt(),
             2);
}

void TestUpdateHistory::readingWritesNothing_data()
{
    QTest::addColumn<bool>("writerOpen"); // a writer's connection holds rows in its journal

    QTest::newRow("the file alone, read-only") << false;
    QTest::newRow("beside a writer's journal") << true;
}

void TestUpdateHistory::readingWritesNothing()
{
    QFETCH(bool, writerOpen);
    UpdateHistory history(historyPath());
    QVERIFY(history.save(sampleEntry(QStringLiteral("A"), 5, HistoryEntry::Outcome::Ok)) > 0);
    std::unique_ptr<RawFile> writer;
    if (writerOpen) {
        writer = std::make_unique<RawFile>(historyPath());
        // Keeps the change in the journal beside the file. A reader that looks at the main file
        // alone would still see the serial A.
        QVERIFY(writer->exec(QStringLiteral("PRAGMA wal_autocheckpoint = 0")));
        QVERIFY(writer->exec(QStringLiteral("UPDATE updates SET serial = 'B'")));
    } else {
        // Without write permission on the file, the reading must work with read access alone.
        QVERIFY(QFile::setPermissions(historyPath(), QFile::ReadOwner));
    }
    const QDir folder(QFileInfo(historyPath()).absolutePath());
    // Opening a WAL database in the usual way can leave journal files in the folder, so the list
    // of names has to be the same after the reading.
    const QStringList before = folder.entryList(QDir::Files);

    QList<HistoryEntry> entries;
    QString error;
    QVERIFY2(history.read(&entries, QString(), 0, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(entries[0].serial, writerOpen ? QStringLiteral("B") : QStringLiteral("A"));
    QCOMPARE(folder.entryList(QDir::Files), before);
}

void TestUpdateHistory::logLinesNameTheMonitor()
{
    // Earlier tests may have left lines here.
    g_vantorLines.clear();
    // Request 9 is the language package's first data frame, so the log covers a complete package
    // as well as a failure.
    m_monitor.setFault(9, VirtualMonitor::Fault::Refuse); // a failure has its lines too
    QLoggingCategory::setFilterRules(QStringLiteral("vantor.*=true"));
    UpdateHistory history(historyPath());
    Run run;
    // As the command line opens each of several monitors: by its path, with no serial listed.
    runUpdate(&run, history, kBaseConfig, {}, {}, true, QString(), "vmon:1");
    // Reset before the first check, which could otherwise leave the test with the rules still in
    // force for those that follow.
    QLoggingCategory::setFilterRules(QString());
    QCOMPARE(run.ends, QList<int>({ResultDeviceRefused}));
    // A line may carry the path or the serial, because the serial is known only once the monitor
    // has answered.
    const QRegularExpression named(QStringLiteral("^vantor\\.\\w+ \\[(vmon:1|SN0000000042)\\] "));
    QVERIFY(g_vantorLines.size() >= 2);
    for (const QString &line : qAsConst(g_vantorLines))
        QVERIFY2(named.match(line).hasMatch(), qPrintable(line));
    // The pattern above would also accept a log that used the path throughout. This requires that
    // the transfer lines do change to the serial.
    QVERIFY(std::any_of(g_vantorLines.cbegin(), g_vantorLines.cend(), [](const QString &line) {
        return line.startsWith(QStringLiteral("vantor.transfer [SN0000000042] "));
    }));
}

int main(int argc, char *argv[])
{
    // The helper modes return before a QApplication is made, so they need no display. The core
    // application is still needed for Qt to load its SQLite driver.
    if (argc == 3 && qstrcmp(argv[1], kHoldLockArgument) == 0) {
        QCoreApplication app(argc, argv);
        return holdLock(argv[2]);
    }
    if (argc == 4 && qstrcmp(argv[1], kWriteRowsArgument) == 0) {
        QCoreApplication app(argc, argv);
        return writeRows(argv[2], atoi(argv[3]));
    }
    // The window tests need the full application object, not just the core one.
    QApplication app(argc, argv);
    TestUpdateHistory test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatehistory.moc"

// Builds a version 3 file from the frozen steps, puts one finished row into it by hand and lets a
// save carry it to the current version.
void TestUpdateHistory::migratesVersionThree()
{
    // A file as version 3 made it: the state CHECK knows neither 'current' nor 'older-package'.
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    {
        RawFile raw(historyPath());
        // Each step builds on the table the one before it left, so they run in ascending order.
        for (int step = 1; step <= 3; ++step)
            for (const QString &statement : HistorySchema::step(step))
                QVERIFY2(raw.exec(statement), qPrintable(statement));
        QVERIFY(raw.exec(
            QStringLiteral("INSERT INTO updates (started, source, updater_version, build_title, "
                           "build_hwtype, build_hwlimit, build_version, build_language, serial, "
                           "state, code, owner_host, owner_pid, owner_start, owner_boot, "
                           "owner_token, uid) VALUES ('2024-01-01T10:00:00.000Z', 'window', "
                           "'0.0.1', 'T', 0, 0, 'V1', 'EN', 'OLD', 'ok', 0, 'h', 1, '1', 'b', "
                           "'t', 'u-1')")));
        QVERIFY(raw.exec(QStringLiteral("PRAGMA user_version = 3")));
    }
    UpdateHistory history(historyPath());
    // The old CHECK would refuse this state, so the save succeeds only if the migration ran first.
    const qint64 newId =
        history.save(sampleEntry(QStringLiteral("NEW"), 1, HistoryEntry::Outcome::Current));
    QVERIFY(newId > 0);
    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].outcome, HistoryEntry::Outcome::Current);
    QCOMPARE(entries[1].serial, QStringLiteral("OLD"));
    // A uid that a row already has must survive the rebuild; only rows without one are to be given
    // a new one.
    QCOMPARE(entries[1].uid, QStringLiteral("u-1"));
    // Columns added after version 3 read as not verified and empty for the old row, not as a
    // failed verification.
    QCOMPARE(entries[1].verification, HistoryEntry::Verification::None);
    QVERIFY(entries[1].firmwareAfter.isEmpty());
    RawFile raw(historyPath());
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::kVersion);
    // The rebuilt table has its indexes again: by started, by serial, uid and pending; and the
    // chain's two that came after it: the rows not sealed yet, and prev_hash.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'index' "
                                      "AND tbl_name = 'updates' AND name LIKE 'updates_%'"))
                 .toInt(),
             6);
}

void TestUpdateHistory::frozenStepsMakeTodaysTable()
{
    // Every version has its frozen step, and the steps in a row make the table the column table
    // states today: a version raised without its step, or a column without one, shows here.
    QCOMPARE(HistorySchema::frozenVersions(), HistorySchema::kVersion);
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    RawFile raw(historyPath());
    for (int step = 1; step <= HistorySchema::kVersion; ++step)
        for (const QString &statement : HistorySchema::step(step))
            QVERIFY2(raw.exec(statement), qPrintable(statement));
    // Declared after raw, so it is destroyed first and the connection can close.
    QSqlQuery query(raw.db());
    QVERIFY(query.exec(QStringLiteral("PRAGMA table_info(updates)")));
    QStringList found;
    // In the answer to table_info, column 0 is the position and column 1 the name.
    while (query.next())
        found << query.value(1).toString();
    // The key is added by hand because namesUpTo() leaves it out.
    QStringList expected = QStringList(QLatin1String(HistoryColumns::kKey)) +
                           HistoryColumns::namesUpTo(HistorySchema::kVersion);
    // Sorted on both sides: the names have to agree, while the order in which the steps added them
    // does not matter.
    found.sort();
    expected.sort();
    QCOMPARE(found, expected);
}

void TestUpdateHistory::frozenStepsAdmitEveryState_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<int>("verification");
    using Verification = HistoryEntry::Verification;
    // Goes through the program's own list of outcomes, so a newly added one gets its test row
    // without a change here.
    for (const HistoryEntry::Outcome outcome : HistoryEntry::outcomes()) {
        // A reader's word alone: the file keeps such a row as running.
        if (outcome == HistoryEntry::Outcome::Interrupted)
            continue;
        const QString name = HistoryEntry::outcomeName(outcome);
        QTest::newRow(qPrintable(name)) << int(outcome) << int(Verification::None);
        // The verification results are tried together with Ok, the outcome whose firmware can be
        // read again after the restart.
        if (outcome != HistoryEntry::Outcome::Ok)
            continue;
        for (const Verification verification :
             {Verification::Verified, Verification::NotTaken, Verification::NotBack})
            QTest::newRow(
                qPrintable(name + QLatin1Char(' ') + HistoryEntry::verificationName(verification)))
                << int(outcome) << int(verification);
    }
}

void TestUpdateHistory::frozenStepsAdmitEveryState()
{
    // The states are HistoryEntry's table; the CHECK that admits them is a frozen step's text. A
    // state added to the table without the step that admits it fails here, not at a station.
    QFETCH(int, outcome);
    QFETCH(int, verification);
    // A new file, so its table and the CHECK come from the full run of steps.
    UpdateHistory history(historyPath());
    HistoryEntry entry = sampleEntry(QStringLiteral("SN-STATE"), 1, HistoryEntry::Outcome(outcome));
    entry.verification = HistoryEntry::Verification(verification);
    if (entry.verification != HistoryEntry::Verification::None)
        entry.firmwareAfter = QStringLiteral("V2.3.6");
    UpdateHistory::WriteResult written;
    // A state the CHECK does not admit makes this save fail, and the database's own message is
    // shown.
    QVERIFY2(history.save(entry, &written) > 0, qPrintable(written.error));
    QList<HistoryEntry> entries;
    QString error;
    QVERIFY2(history.read(&entries, QString(), 0, &error), qPrintable(error));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(int(entries[0].outcome), outcome);
    QCOMPARE(int(entries[0].verification), verification);
}

void TestUpdateHistory::migratesAnEarlierFile()
{
    // A history of the first version with three rows: ok, failed with its frame and reason, and
    // one left running by a program long gone.
    const QString earlier = QStringLiteral(UPDATER_TEST_DATA "/history-v1.sqlite");
    QVERIFY(QFileInfo::exists(earlier));
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    // Works on a copy, because the save below rewrites the file. The copy takes over the
    // permissions of the original, which may be read-only, so the owner's are set explicitly.
    QVERIFY(QFile::copy(earlier, historyPath()));
    QVERIFY(QFile::setPermissions(historyPath(), QFile::ReadOwner | QFile::WriteOwner));

    UpdateHistory history(historyPath());
    QVERIFY(history.save(sampleEntry(QStringLiteral("NEW"), 0, HistoryEntry::Outcome::Ok)) > 0);
    QList<HistoryEntry> entries;
    QString error;
    QVERIFY2(history.read(&entries, QString(), 0, &error), qPrintable(error));
    QCOMPARE(entries.size(), 4);
    QHash<QString, HistoryEntry> bySerial;
    QSet<QString> uids;
    for (const HistoryEntry &entry : qAsConst(entries)) {
        // The serials in this file all differ, so each row can be looked up by its own, whatever
        // order they were read in.
        bySerial.insert(entry.serial, entry);
        // Each earlier row got a UUID of its own on the way.
        if (entry.serial != QLatin1String("NEW")) {
            QVERIFY(!entry.uid.isEmpty());
            uids.insert(entry.uid);
        }
    }
    // A set drops duplicates, so three entries mean that the three earlier rows got three
    // different ids.
    QCOMPARE(uids.size(), 3);

    const HistoryEntry ok = bySerial.value(QStringLiteral("SN0001"));
    QCOMPARE(ok.outcome, HistoryEntry::Outcome::Ok);
    QCOMPARE(ok.code, 0);
    QCOMPARE(ok.durationMs, qint64(70500));
    QCOMPARE(ok.source, QStringLiteral("window"));
    QCOMPARE(ok.firmwareBefore, QStringLiteral("V2.3.5"));
    QCOMPARE(ok.bytesSent[0], qint64(913920));
    QCOMPARE(ok.bytesSent[1], qint64(65536));
    // The first version had no such column, so the earlier row has no last frame to show.
    QCOMPARE(ok.lastFrame[0], int(HistoryEntry::kNone));
    QCOMPARE(ok.verification, HistoryEntry::Verification::None);

    const HistoryEntry failed = bySerial.value(QStringLiteral("SN0002"));
    QCOMPARE(failed.outcome, HistoryEntry::Outcome::Failed);
    QCOMPARE(failed.code, 6);
    QCOMPARE(failed.message, QStringLiteral("Communication failed."));
    QCOMPARE(failed.failedFrame, 4);
    QCOMPARE(failed.reason, QStringLiteral("frame 4 refused"));
    QCOMPARE(failed.source, QStringLiteral("command line"));

    // Its program is gone, but whether that can be told depends on the host and boot stored in the
    // file, so both readings are accepted.
    const HistoryEntry running = bySerial.value(QStringLiteral("SN0003"));
    QVERIFY(!running.finished.isValid());
    QCOMPARE(running.bytesSent[0], qint64(2048));
    QVERIFY(running.outcome == HistoryEntry::Outcome::Running ||
            running.outcome == HistoryEntry::Outcome::Interrupted);

    RawFile raw(historyPath());
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::kVersion);
    // The rows written before the chain are marked so; none is pushed yet.
    QCOMPARE(raw.value(QStringLiteral("SELECT count(*) FROM updates WHERE row_hash = '' AND "
                                      "pushed = 0"))
                 .toInt(),
             3);
}

void TestUpdateHistory::earlierFileKeepsEveryRow_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QStringList>("states"); // as the earlier build left them, by id
    // Written by vantor-updater built at 3779811 (the file's version 1) against the virtual
    // monitor: an update, a frame refused, a model refused, and one killed mid-update.
    QTest::newRow("written by the first version's build")
        << "history-v1-written.sqlite" << QStringList{"ok", "failed", "failed", "running"};
    QTest::newRow("version 1, rows set by hand")
        << "history-v1.sqlite" << QStringList{"ok", "failed", "running"};
}

void TestUpdateHistory::earlierFileKeepsEveryRow()
{
    // Every column an earlier file had keeps its value in every row through the migration, and
    // the rows read as the earlier build wrote them.
    QFETCH(QString, file);
    QFETCH(QStringList, states);
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));
    QVERIFY(QFile::copy(QStringLiteral(UPDATER_TEST_DATA "/") + file, historyPath()));
    QVERIFY(QFile::setPermissions(historyPath(), QFile::ReadOwner | QFile::WriteOwner));
    // Names just the columns that version 1 had, so the same query fits the file before and after
    // the migration and the results can be compared value for value.
    const QString select = QStringLiteral("SELECT id, %1 FROM updates ORDER BY id")
                               .arg(HistoryColumns::namesUpTo(1).join(QLatin1String(", ")));
    // Opens and closes its own connection on each call, so none is left on the file while the
    // history migrates it.
    const auto rowsNow = [&] {
        QList<QVariantList> rows;
        RawFile raw(historyPath());
        QSqlQuery query(raw.db());
        if (!query.exec(select))
            qWarning() << query.lastError().text();
        while (query.next()) {
            QVariantList row;
            for (int i = 0; i < query.record().count(); ++i)
                row << query.value(i);
            rows << row;
        }
        return rows;
    };
    const QList<QVariantList> before = rowsNow();
    QCOMPARE(before.size(), states.size());
    // The frozen first step is the layout the first version made, statement for statement.
    const auto layoutOf = [](const QString &path) {
        QStringList layout;
        RawFile raw(path);
        QSqlQuery query(raw.db());
        if (!query.exec(QStringLiteral("SELECT sql FROM sqlite_master WHERE name NOT LIKE "
                                       "'sqlite\\_%' ESCAPE '\\' ORDER BY name")))
            qWarning() << query.lastError().text();
        while (query.next())
            layout << query.value(0).toString();
        return layout;
    };
    // A second file beside the first, made from the frozen step alone and removed again before the
    // history is opened.
    const QString fresh = historyPath() + QStringLiteral(".step1");
    {
        RawFile raw(fresh);
        for (const QString &statement : HistorySchema::step(1))
            QVERIFY2(raw.exec(statement), qPrintable(statement));
    }
    QCOMPARE(layoutOf(historyPath()), layoutOf(fresh));
    QVERIFY(QFile::remove(fresh));
    {
        RawFile raw(historyPath());
        // Confirms that the file is still at version 1, so that the save below really has a
        // migration to do.
        QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), 1);
    }

    UpdateHistory history(historyPath());
    QVERIFY(history.save(sampleEntry(QStringLiteral("NEW"), 0, HistoryEntry::Outcome::Ok)) > 0);
    QList<QVariantList> after = rowsNow();
    QCOMPARE(after.size(), before.size() + 1);
    // The rows are ordered by id and the new one has the highest, so it is the last.
    after.removeLast();
    for (int i = 0; i < before.size(); ++i)
        QCOMPARE(after.at(i), before.at(i));

    QList<HistoryEntry> entries;
    QString error;
    QVERIFY2(history.read(&entries, QString(), 0, &error), qPrintable(error));
    QCOMPARE(entries.size(), states.size() + 1);
    QSet<QString> uids;
    for (const HistoryEntry &entry : qAsConst(entries)) {
        if (entry.serial == QLatin1String("NEW"))
            continue;
        // The ids in these files run from 1 without gaps, so id 4 of the first file finds the
        // fourth state, "running".
        const QString state = states.value(int(entry.id) - 1);
        // A running row's program is long gone; where it ran on another host nobody can tell.
        if (state == QLatin1String("running"))
            QVERIFY(entry.outcome == HistoryEntry::Outcome::Running ||
                    entry.outcome == HistoryEntry::Outcome::Interrupted);
        else
            QCOMPARE(HistoryEntry::outcomeName(entry.outcome), state);
        QVERIFY(entry.identityRead);
        QVERIFY(!entry.serial.isEmpty());
        QVERIFY(!entry.uid.isEmpty());
        uids.insert(entry.uid);
    }
    // As many different ids as earlier rows: none was left empty and none was given twice.
    QCOMPARE(uids.size(), states.size());
    RawFile raw(historyPath());
    QCOMPARE(raw.value(QStringLiteral("PRAGMA user_version")).toInt(), HistorySchema::kVersion);
}

// Covers the combinations of outcome and later reading that a row can be saved with. The test
// stores the verification as given and does not have it worked out from the version.
void TestUpdateHistory::keepsTheReadAfterTheRestart_data()
{
    QTest::addColumn<int>("outcome");
    QTest::addColumn<QString>("after"); // empty: not read again
    QTest::addColumn<int>("verification");

    // The version read afterwards is the package's V2.3.6.
    QTest::newRow("verified") << int(HistoryEntry::Outcome::Ok) << "V2.3.6"
                              << int(HistoryEntry::Verification::Verified);
    // The monitor came back with V2.3.5, the version it had before.
    QTest::newRow("not taken") << int(HistoryEntry::Outcome::Ok) << "V2.3.5"
                               << int(HistoryEntry::Verification::NotTaken);
    // An empty version has two meanings here: the monitor did not come back, or nobody waited for
    // it. Only the verification column tells them apart.
    QTest::newRow("not back") << int(HistoryEntry::Outcome::Ok) << QString()
                              << int(HistoryEntry::Verification::NotBack);
    QTest::newRow("nobody waited")
        << int(HistoryEntry::Outcome::Ok) << QString() << int(HistoryEntry::Verification::None);
    QTest::newRow("current") << int(HistoryEntry::Outcome::Current) << QString()
                             << int(HistoryEntry::Verification::None);
    QTest::newRow("older package") << int(HistoryEntry::Outcome::OlderPackage) << QString()
                                   << int(HistoryEntry::Verification::None);
}

void TestUpdateHistory::keepsTheReadAfterTheRestart()
{
    QFETCH(int, outcome);
    QFETCH(QString, after);
    QFETCH(int, verification);
    UpdateHistory history(historyPath());
    HistoryEntry entry = sampleEntry(QStringLiteral("R"), 1, HistoryEntry::Outcome(outcome));
    entry.firmwareAfter = after;
    entry.verification = HistoryEntry::Verification(verification);
    QVERIFY(history.save(entry) > 0);
    QList<HistoryEntry> entries;
    QVERIFY(history.read(&entries));
    QCOMPARE(entries.size(), 1);
    QCOMPARE(int(entries[0].outcome), outcome);
    // An empty version has to come back empty. QString compares null and empty as equal, so either
    // form of storing it passes.
    QCOMPARE(entries[0].firmwareAfter, after);
    QCOMPARE(int(entries[0].verification), verification);
}
