// The update history through the real executable: a history locked by another program, and a
// history read by a user who may not write it.
#include "programenvironment.h"
#include "programrun.h"
#include "testpolicy.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Bounds each wait on a program. It has to exceed the 30 seconds the updater waits for a locked
// history, or lockedHistory would give up first.
constexpr int kRunTimeoutMs = 60000;
// The serials expected when VMON_COUNT is 4; the first is also the one a plain update is expected
// to record.
constexpr const char *kSerials[] = {"VM2612160001", "VM2612160002", "VM2612160003", "VM2612160004"};

QString lockWait()
{
    return QStringLiteral("waiting up to 30 seconds");
}

} // namespace

// Each test runs the updater as a separate process and judges it by its output and by what a later
// history run prints. environment() and historyPath() must agree on where the file is: the program
// finds it through XDG_DATA_HOME, the tests lock it or change its modes through the path.
class TestHistoryProgram : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void lockedHistory_data();
    void lockedHistory();
    void anotherUserReads_data();
    void anotherUserReads();
    void resultEventIsTheRow_data();
    void resultEventIsTheRow();

private:
    QProcessEnvironment environment() const;
    QString historyPath() const
    {
        return m_dir->filePath(QStringLiteral("data/vantor-updater/history.sqlite"));
    }
    // `history --csv` as this user: the rows without the header.
    QStringList rows();

    std::unique_ptr<QTemporaryDir> m_dir;
};

void TestHistoryProgram::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

// Points the program's data folder into the temporary folder, which keeps the user's own history
// out of the test. The fixed locale keeps system messages untranslated, as anotherUserReads looks
// for Permission denied.
QProcessEnvironment TestHistoryProgram::environment() const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    env.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dir->filePath(QStringLiteral("data")));
    return env;
}

// Returns an empty list for a history that prints only the header. A failed run comes back as one
// entry with the reason, so a comparison with an empty list fails and shows it.
QStringList TestHistoryProgram::rows()
{
    const ProgramRun history = ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE),
                                              {QStringLiteral("history"), QStringLiteral("--csv")},
                                              environment(), kRunTimeoutMs);
    if (history.code != 0)
        return {QStringLiteral("history failed: ") + history.why()};
    // With a line break after the last row, splitting leaves an empty piece at the end: header,
    // row, empty. Dropping the empties and then the first line leaves the row.
    QStringList lines = history.out.split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    return lines.mid(1);
}

void TestHistoryProgram::lockedHistory_data()
{
    QTest::addColumn<bool>("pastTheWait"); // the lock outlasts the program's wait

    QTest::newRow("released while the program waits") << false;
    QTest::newRow("held past the wait") << true;
}

void TestHistoryProgram::lockedHistory()
{
    QFETCH(bool, pastTheWait);
    const QString sqlite = QStandardPaths::findExecutable(QStringLiteral("sqlite3"));
    const QString stdbuf = QStandardPaths::findExecutable(QStringLiteral("stdbuf"));
    if (sqlite.isEmpty() || stdbuf.isEmpty())
        UPDATER_SKIP_UNLESS_REQUIRED(
            "sqlite3 (or stdbuf, to hear it at once) is not installed: nothing to hold the "
            "history locked");
    // The updater has not run yet in this folder, and SQLite creates a missing file but no missing
    // folders.
    QVERIFY(QDir().mkpath(QFileInfo(historyPath()).absolutePath()));

    // Another program holds the whole file until its input closes.
    QProcess holder;
    // With -o0 the shell's output is unbuffered; into a pipe it could otherwise be held back for
    // as long as the shell runs.
    holder.start(stdbuf, {QStringLiteral("-o0"), sqlite, historyPath()});
    QVERIFY(holder.waitForStarted());
    // The statements run in order, so the marker comes back after the lock has been asked for and
    // taken. The transaction is left open on purpose; it lasts as long as the shell.
    holder.write("BEGIN EXCLUSIVE;\nSELECT 'locked';\n");
    QByteArray heard;
    QTRY_VERIFY2_WITH_TIMEOUT((heard += holder.readAll()).contains("locked"),
                              heard + holder.readAllStandardError(), kRunTimeoutMs);

    QProcessEnvironment env = environment();
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("4"));
    QProcess updater;
    updater.setProcessEnvironment(env);
    updater.start(QStringLiteral(UPDATER_EXECUTABLE),
                  {QStringLiteral("update"), QStringLiteral("--all")});
    QVERIFY(updater.waitForStarted());
    // Keeps all of stderr read so far. Both waits search the whole text, so the second still
    // succeeds if its message came in the same read as the first.
    QByteArray errors;
    // Every monitor is updated with the file locked; then the program says why it waits.
    QTRY_VERIFY_WITH_TIMEOUT((errors += updater.readAllStandardError()).contains("Updated: 4"),
                             kRunTimeoutMs);
    QTRY_VERIFY_WITH_TIMEOUT(
        (errors += updater.readAllStandardError()).contains(lockWait().toUtf8()), kRunTimeoutMs);
    QCOMPARE(updater.state(), QProcess::Running);
    // Closing its input ends the shell, which drops the open transaction and frees the lock while
    // the updater still waits.
    if (!pastTheWait)
        holder.closeWriteChannel();
    QVERIFY(updater.waitForFinished(kRunTimeoutMs));
    errors += updater.readAllStandardError();
    if (pastTheWait)
        holder.closeWriteChannel();
    // In both cases the holder must be gone before rows() below, whose history run would otherwise
    // meet the lock.
    QVERIFY(holder.waitForFinished(kRunTimeoutMs));

    QCOMPARE(updater.exitStatus(), QProcess::NormalExit);
    QCOMPARE(updater.exitCode(), 0); // the updates themselves succeeded either way
    QCOMPARE(errors.contains("not being recorded"), pastTheWait);
    const QStringList recorded = rows();
    if (pastTheWait) {
        QCOMPARE(recorded, QStringList()); // nothing got in, and nothing reads as a lie
        return;
    }
    QCOMPARE(recorded.size(), 4);
    for (const char *serial : kSerials) {
        // Exactly one row for each serial: saving after the wait must not record an update twice.
        const QStringList mine = recorded.filter(QLatin1String(serial));
        QCOMPARE(mine.size(), 1);
        QVERIFY2(mine.first().endsWith(QStringLiteral(",ok")), qPrintable(mine.first()));
    }
}

void TestHistoryProgram::anotherUserReads_data()
{
    // Modes are octal, as for chmod: 0700 keeps others from entering the folder at all, while 0600
    // in an open folder lets them see the file but not read it.
    QTest::addColumn<int>("folderMode");
    QTest::addColumn<int>("fileMode");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on stdout for 0, on stderr otherwise

    QTest::newRow("another user's history, readable to all") << 0755 << 0644 << 0 << kSerials[0];
    QTest::newRow("folder closed to others") << 0700 << 0600 << 74 << "Permission denied";
    QTest::newRow("file closed to others") << 0755 << 0600 << 74 << "Permission denied";
}

void TestHistoryProgram::anotherUserReads()
{
    QFETCH(int, folderMode);
    QFETCH(int, fileMode);
    QFETCH(int, code);
    QFETCH(QString, said);
    if (::geteuid() != 0)
        QSKIP("only root can run the program as another user here");
    QStringList asNobody;
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString runuser = QStandardPaths::findExecutable(QStringLiteral("runuser"));
    // --clear-groups drops the caller's extra groups, which could otherwise open the folder or the
    // file to the reader. For runuser, the closing -- keeps it from taking the updater's arguments
    // as its own options.
    if (!setpriv.isEmpty())
        asNobody = QStringList{setpriv, QStringLiteral("--reuid=nobody"),
                               QStringLiteral("--regid=nogroup"), QStringLiteral("--clear-groups")};
    else if (!runuser.isEmpty())
        asNobody = QStringList{runuser, QStringLiteral("-u"), QStringLiteral("nobody"),
                               QStringLiteral("--")};
    else
        UPDATER_SKIP_UNLESS_REQUIRED(
            "neither setpriv nor runuser is there to run the program as another user");

    // A history with one row, written by this user.
    const ProgramRun update =
        ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), {QStringLiteral("update")},
                       environment(), kRunTimeoutMs);
    QVERIFY2(update.code == 0, qPrintable(update.why()));
    QCOMPARE(rows().size(), 1);

    const QString folder = QFileInfo(historyPath()).absolutePath();
    // QTemporaryDir creates its folder for the owner alone, so the folders above the history are
    // opened first; after that the two modes under test decide.
    for (const QString &open : {m_dir->path(), m_dir->filePath(QStringLiteral("data"))})
        QVERIFY(::chmod(QFile::encodeName(open).constData(), 0755) == 0);
    QVERIFY(::chmod(QFile::encodeName(folder).constData(), mode_t(folderMode)) == 0);
    QVERIFY(::chmod(QFile::encodeName(historyPath()).constData(), mode_t(fileMode)) == 0);
    // Taken before the reader runs, so that a journal or other side file it created would show as
    // a difference.
    const QStringList before = QDir(folder).entryList(QDir::Files);

    const ProgramRun reader =
        ProgramRun::of(asNobody.first(),
                       asNobody.mid(1) + QStringList{QStringLiteral(UPDATER_EXECUTABLE),
                                                     QStringLiteral("history")},
                       environment(), kRunTimeoutMs);
    const QString &out = reader.out;
    const QString &err = reader.err;
    QVERIFY2(reader.code == code, qPrintable(reader.why()));
    QVERIFY2((code == 0 ? out : err).contains(said), qPrintable(out + err));
    // A history that cannot be read must not pass for an empty one.
    QVERIFY2(!out.contains(QStringLiteral("No updates recorded")), qPrintable(out));
    QCOMPARE(QDir(folder).entryList(QDir::Files), before); // the reader left nothing behind
}

void TestHistoryProgram::resultEventIsTheRow_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<QString>("faults");
    QTest::addColumn<QString>("workOrder");
    // A comma and a quote, so that the CSV cell must be quoted to read back whole.
    QTest::newRow("ok, named operator, station and work order")
        << QStringList{QStringLiteral("--operator"), QStringLiteral("op-7"),
                       QStringLiteral("--station"), QStringLiteral("line-2")}
        << QString() << QStringLiteral("WO-4711, \"bay 3\"");
    QTest::newRow("refused frame, default station, no work order")
        << QStringList{QStringLiteral("--operator"), QStringLiteral("op-8")}
        << QStringLiteral("5:refuse") << QString();
}

// Runs one update with --json, compares its result event with the row the history prints for it,
// then looks at the same row as CSV.
void TestHistoryProgram::resultEventIsTheRow()
{
    QFETCH(QStringList, options);
    QFETCH(QString, faults);
    QFETCH(QString, workOrder);
    QProcessEnvironment env = environment();
    if (!faults.isEmpty())
        env.insert(QStringLiteral("VMON_FAULTS"), faults);
    QStringList arguments =
        QStringList{QStringLiteral("update"), QStringLiteral("--json")} + options;
    if (!workOrder.isEmpty())
        arguments << QStringLiteral("--work-order") << workOrder;
    const ProgramRun update =
        ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), arguments, env, kRunTimeoutMs);
    // The update's exit code is not checked here, because one of the cases is a refused frame; one
    // result event is required either way.
    const QList<QJsonObject> results = update.events(QStringLiteral("result"));
    QVERIFY2(results.size() == 1, qPrintable(update.why()));
    const QJsonObject result = results.first();

    const ProgramRun history = ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE),
                                              {QStringLiteral("history"), QStringLiteral("--json")},
                                              environment(), kRunTimeoutMs);
    QVERIFY2(history.code == 0, qPrintable(history.why()));
    const QJsonArray rows = QJsonDocument::fromJson(history.outBytes).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    // Checked on its own, because a uid missing from both sides would compare as equal in the loop
    // below.
    QVERIFY(!row.value(QStringLiteral("uid")).toString().isEmpty());
    for (const char *key : {"uid", "station", "operator", "work_order", "code", "serial"})
        QVERIFY2(result.value(QLatin1String(key)) == row.value(QLatin1String(key)), key);
    // Relies on the layout of options: the operator's value at index 1 and the station's, if one
    // is named, at index 3. A default station is only compared between event and row.
    QCOMPARE(result.value(QStringLiteral("operator")).toString(), options.at(1));
    if (options.size() > 2)
        QCOMPARE(result.value(QStringLiteral("station")).toString(), options.at(3));
    // No work order is null, never an empty text.
    QCOMPARE(row.value(QStringLiteral("work_order")),
             workOrder.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(workOrder));

    // The CSV has a work_order column, and the cell reads back as it was given.
    QProcess csv;
    csv.setProcessEnvironment(environment());
    csv.start(QStringLiteral(UPDATER_EXECUTABLE),
              {QStringLiteral("history"), QStringLiteral("--csv")});
    QVERIFY(csv.waitForFinished(kRunTimeoutMs));
    const QStringList lines =
        QString::fromUtf8(csv.readAllStandardOutput()).split(QStringLiteral("\r\n"));
    QVERIFY(lines.size() >= 2);
    QVERIFY2(lines.at(0).split(QLatin1Char(',')).contains(QStringLiteral("work_order")),
             qPrintable(lines.at(0)));
    if (!workOrder.isEmpty()) {
        // Inside a quoted CSV cell a quote is doubled: WO-4711, "bay 3" is written "WO-4711, ""bay
        // 3""". Without the outer quotes the comma would split the cell in two.
        QString quoted = workOrder;
        quoted.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        QVERIFY2(lines.at(1).contains(QLatin1Char('"') + quoted + QLatin1Char('"')),
                 qPrintable(lines.at(1)));
    }
}

QTEST_GUILESS_MAIN(TestHistoryProgram)
#include "tst_historyprogram.moc"
