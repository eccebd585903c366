// The command line as a script or a bench sees it: the real executable, no display, several
// virtual monitors preloaded, each dumping what it received.

#include "cli/commandtable.h"
#include "programenvironment.h"
#include "testpolicy.h"

#include <QtTest>

#include <csignal>

namespace {

// Upper bound for one run of the program. It has to stay above the 30000 ms the program itself
// waits for a missing reply, because the "time-out, --verbose" row sits through that whole wait
// before it gets its exit code.
constexpr int kRunTimeoutMs = 60000;
// From start to the first progress event: the program's start-up and the monitor's identity.
constexpr int kFirstProgressMs = 30000;
// Serials the tests expect from monitors 1, 2 and 3. The same number selects the dump directory in
// dumpOf() and the path, so monitor 2 is kSerial2, <dump>/2 and vmon:2.
constexpr const char *kSerial1 = "VM2612160001";
constexpr const char *kSerial2 = "VM2612160002";
constexpr const char *kSerial3 = "VM2612160003";

using Environment = QMap<QString, QString>;

// What one finished run left behind. The code stays -1 when the program did not start, ran past
// the time limit or died from a signal. No row expects a negative code, so such a run fails the
// comparison instead of passing for a real exit.
struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

// A file that cannot be opened reads as empty, the same as an empty file. Tests count on this for
// a monitor that was never addressed and so may have no dump at all.
QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// key=value lines of a monitor's summary.txt
QMap<QString, QString> summaryOf(const QString &dir)
{
    // The first value of a repeated key wins. A summary has one "request=" line per request, so
    // this map keeps only the first of them; tests that need the sequence or a later request read
    // the file's lines themselves.
    QMap<QString, QString> values;
    for (const QByteArray &line : fileBytes(dir + QStringLiteral("/summary.txt")).split('\n')) {
        // Splits at the first '=' only, so a value may contain further ones. A line without '='
        // gives -1 and one starting with '=' gives 0; both are skipped because they have no key.
        const int equals = line.indexOf('=');
        if (equals > 0 && !values.contains(QString::fromLatin1(line.left(equals))))
            values.insert(QString::fromLatin1(line.left(equals)),
                          QString::fromLatin1(line.mid(equals + 1)));
    }
    return values;
}

// All or nothing: one line that is not a JSON object discards the ones before it as well. Three
// good events and a truncated fourth give an empty list, so a caller that demands events notices
// the bad line.
QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
        // Output that ends in a newline splits into a last, empty piece, which is not a broken
        // event.
        if (line.isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument document = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !document.isObject())
            return {}; // the caller checks for a line that does not parse
        objects.append(document.object());
    }
    return objects;
}

} // namespace

// Qt Test calls init() before each test, and before each row of a test that has a _data function.
// A test then starts the program through run(), runRedirected() or start(), and compares three
// things: the exit code, the text on the two streams, and the dump that the monitors wrote below
// m_dump. Tests that must act while the program runs use start() and keep the process; the others
// only see the finished Run.
class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void exitCodes_data();
    void exitCodes();
    void verboseLogsTheReason_data();
    void verboseLogsTheReason();
    void badPackages_data();
    void badPackages();
    void languageFollowsTheLocale_data();
    void languageFollowsTheLocale();
    void listJson();
    void serialWritesToThatMonitorOnly();
    void allWithOneRefusing();
    void wait_data();
    void wait();
    void progressOnAPipeHasNoControlCharacters();
    void jsonLinesParse();
    void secondInterruptStopsAfterAFrame();
    void loopUpdatesEachMonitorOnce();
    void signalsAndClosedOutput_data();
    void signalsAndClosedOutput();
    void closedDescriptorIsNullWhileUpdating_data();
    void closedDescriptorIsNullWhileUpdating();
    void helpOfEachCommand_data();
    void helpOfEachCommand();
    void outputThatCannotBeWritten_data();
    void outputThatCannotBeWritten();
    void deviceTextIsEscaped_data();
    void deviceTextIsEscaped();
    void resultEventAndHistoryRowAgree_data();
    void resultEventAndHistoryRowAgree();
    void jsonEventsForScripts_data();
    void jsonEventsForScripts();
    void readAfterTheRestart_data();
    void readAfterTheRestart();
    void loopReadsARestartedMonitorOnce_data();
    void loopReadsARestartedMonitorOnce();
    void loopTakesTheNextUnitOnTheSamePath_data();
    void loopTakesTheNextUnitOnTheSamePath();
    void listShowsTheVersionVerdict_data();
    void listShowsTheVersionVerdict();

private:
    // Variables in extra replace the defaults of the same name.
    QProcessEnvironment environment(const Environment &extra) const;
    // Returns a pointer that m_process owns, or null when the program could not be started. The
    // next start() or run() in the same test destroys that process, so the pointer must not be
    // used afterwards.
    QProcess *start(const QStringList &arguments, const Environment &extra,
                    const QString &program = QStringLiteral(UPDATER_EXECUTABLE));
    // Waits for the end of the program and returns copies of its output, so a Run stays valid
    // after later runs.
    Run run(const QStringList &arguments, const Environment &extra = {},
            const QString &program = QStringLiteral(UPDATER_EXECUTABLE));
    // The program started by /bin/sh with this redirection, e.g. "<&- >&-" or ">/dev/full".
    Run runRedirected(const QStringList &arguments, const QString &redirection,
                      const Environment &extra = {})
    {
        // With sh -c, the first word after the script becomes $0 and the rest "$@", so the
        // arguments reach the program unsplit and need no quoting here. The exec replaces the
        // shell with the program, which makes the shell's exit code and process id the program's
        // own.
        return run(QStringList{QStringLiteral("-c"),
                               QStringLiteral("exec \"$0\" \"$@\" ") + redirection,
                               QStringLiteral(UPDATER_EXECUTABLE)} +
                       arguments,
                   extra, QStringLiteral("/bin/sh"));
    }
    // Monitors are numbered from 1, as in the paths vmon:1, vmon:2.
    QString dumpOf(int monitor) const
    {
        return m_dump->path() + QStringLiteral("/%1").arg(monitor);
    }
    // Empty when the monitor received both packages byte for byte and closed each.
    QString receivedProblem(int monitor) const;

    // Deleted with its contents when replaced or destroyed. It is declared before m_process so
    // that destruction runs the other way round: the process goes first, and no running program
    // still writes into a directory being removed.
    std::unique_ptr<QTemporaryDir> m_dump;
    // The one process of the current test. Destroying a QProcess kills a child that is still
    // running and waits for it, which is how a program left behind by a failed check or a time-out
    // gets cleaned up.
    std::unique_ptr<QProcess> m_process;
};

void TestCommandLine::init()
{
    // A check that fails returns from the test at once and can leave the program running. It has
    // to end before its dump directory is replaced below.
    m_process.reset();
    // A new directory for each row means that no dump, history or other file of an earlier row can
    // satisfy a later check.
    m_dump = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dump->isValid());
}

QProcessEnvironment TestCommandLine::environment(const Environment &extra) const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    env.insert(QStringLiteral("VMON_DUMP_DIR"), m_dump->path());
    // Dumps per monitor, in <dump>/<k>/, also when only one is attached.
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    // The program's history lands below the test's own directory. Tests that expect exactly one
    // history row rely on starting with none, and the history of the person running the tests
    // stays untouched.
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dump->path() + QStringLiteral("/data"));
    // Comes after the defaults so that a test can override them: {"VMON_COUNT", "3"} replaces the
    // 1 above, and one row even redirects XDG_DATA_HOME to a place that cannot exist.
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

QProcess *TestCommandLine::start(const QStringList &arguments, const Environment &extra,
                                 const QString &program)
{
    // Replaces the process of an earlier run in the same test. Its unread output is lost with it,
    // so a test reads what it needs before it starts the program again.
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment(extra));
    m_process->start(program, arguments);
    return m_process->waitForStarted() ? m_process.get() : nullptr;
}

Run TestCommandLine::run(const QStringList &arguments, const Environment &extra,
                         const QString &program)
{
    Run result;
    QProcess *process = start(arguments, extra, program);
    // On a time-out the result keeps code -1 and empty streams, and the child runs on until
    // m_process is replaced or reset. While it waits, QProcess collects the child's output, so a
    // long output does not block the program on a full pipe.
    if (!process || !process->waitForFinished(kRunTimeoutMs))
        return result;
    // QProcess's exit code has no meaning after a crash, so death by a signal is mapped to -1 and
    // cannot be mistaken for a code the program chose.
    result.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

// Compares the dump of one monitor with the packages the program was built from, and returns the
// first difference as text for the failure message. A monitor that received nothing fails at the
// application payload, so "not empty" also serves as the proof that no full update happened.
QString TestCommandLine::receivedProblem(int monitor) const
{
    const QString dir = dumpOf(monitor);
    const QByteArray app = fileBytes(QStringLiteral(UPDATER_APP_PACKAGE));
    const QByteArray lang = fileBytes(QStringLiteral(UPDATER_LANG_PACKAGE));
    const auto summary = summaryOf(dir);
    // The dump holds a package without its first 128 bytes, so these are left out of the
    // comparison. payload-0 belongs to the application package and payload-1 to the language
    // package.
    if (fileBytes(dir + QStringLiteral("/payload-0.bin")) != app.mid(128))
        return QStringLiteral("monitor %1: application payload differs").arg(monitor);
    if (fileBytes(dir + QStringLiteral("/payload-1.bin")) != lang.mid(128))
        return QStringLiteral("monitor %1: language payload differs").arg(monitor);
    // A missing key reads as an empty string, which is neither "0" nor "1", so an absent or
    // cut-off summary counts as a problem. Each package must be closed exactly once; a count of 2
    // fails as well.
    if (summary.value(QStringLiteral("violations")) != QLatin1String("0") ||
        summary.value(QStringLiteral("closed-0")) != QLatin1String("1") ||
        summary.value(QStringLiteral("closed-1")) != QLatin1String("1"))
        return QStringLiteral("monitor %1: %2")
            .arg(monitor)
            .arg(QString::fromLatin1(fileBytes(dir + QStringLiteral("/summary.txt")).left(200)));
    return QString();
}

// Each row's name starts with its exit code. The text in the last column tells apart outcomes that
// share a code, since both streams are searched for it.
void TestCommandLine::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    // A part of the output, not the whole of it, so surrounding text may change without touching
    // the row.
    QTest::addColumn<QString>("said"); // on stdout or stderr

    const QStringList update{QStringLiteral("update")};
    QTest::newRow("0 updated") << update << Environment{} << 0 << "Update finished.";
    QTest::newRow("0 list") << QStringList{"list"} << Environment{} << 0 << kSerial1;
    QTest::newRow("0 info") << QStringList{"info"} << Environment{} << 0 << "valid";
    QTest::newRow("0 version") << QStringList{"--version"} << Environment{} << 0 << "0.0.2";
    QTest::newRow("0 help names the exit codes")
        << QStringList{"--help"} << Environment{} << 0 << "77       a monitor was found";
    // The monitor reports model 0x12 by default, the upper byte of the build's hardware type
    // 0x1200. With 0x13 the two disagree and the update ends with code 1.
    QTest::newRow("1 model") << update << Environment{{"VMON_MODEL", "0x13"}} << 1
                             << "Model does not match.";
    // The number before the colon counts the requests a monitor gets, from 1: identity, start,
    // then frames 2, 3, 4. So fault 5 hits frame 4 of the application package and fault 1 hits the
    // identity query, which is why "5:refuse" ends in 6 but "1:refuse" in 7.
    QTest::newRow("5 unplugged") << update << Environment{{"VMON_FAULTS", "5:unplug"}} << 5
                                 << "Communication failed.";
    // Too short to hold a status, or the identity's fields: no acknowledgement, no identity.
    QTest::newRow("5 reply without status") << update << Environment{{"VMON_FAULTS", "5:tiny"}} << 5
                                            << "reply of 1 byte(s) has no status";
    QTest::newRow("7 identity reply too short")
        << update << Environment{{"VMON_FAULTS", "1:short"}} << 7 << "Can't connect to device.";
    // The monitor answers here, but with a refusal. The message is the same as for a lost link, so
    // only the code, 6 instead of 5, lets a script tell the two apart.
    QTest::newRow("6 refused frame")
        << update << Environment{{"VMON_FAULTS", "5:refuse"}} << 6 << "Communication failed.";
    QTest::newRow("7 identity refused")
        << update << Environment{{"VMON_FAULTS", "1:refuse"}} << 7 << "Can't connect to device.";
    QTest::newRow("64 unknown command")
        << QStringList{"updat"} << Environment{} << 64 << "Unknown command";
    // No word of the history falls through to another of its commands (a server set-up).
    QTest::newRow("64 unknown history word")
        << QStringList{"history", "init-servr"} << Environment{} << 64
        << "Unknown command \"history init-servr\".";
    // The 3 belongs to --limit and must not be taken for the command word; the message therefore
    // names "history pus" and not "history 3".
    QTest::newRow("64 unknown history word after an option")
        << QStringList{"history", "--limit", "3", "pus"} << Environment{} << 64
        << "Unknown command \"history pus\".";
    QTest::newRow("64 two selectors") << QStringList{"update", "--all", "--serial", kSerial1}
                                      << Environment{} << 64 << "Choose one of";
    QTest::newRow("64 bad wait") << QStringList{"update", "--wait", "soon"} << Environment{} << 64
                                 << "--wait";
    // With two monitors and no selector the program does not pick one. The text looked for is the
    // option that would resolve it.
    QTest::newRow("64 several, none chosen")
        << update << Environment{{"VMON_COUNT", "2"}} << 64 << "--all";
    QTest::newRow("69 none attached")
        << update << Environment{{"VMON_ABSENT", "1"}} << 69 << "No monitor found.";
    // The message is expected to contain the serial that is attached, so the user sees what could
    // have been chosen instead.
    QTest::newRow("69 serial not attached")
        << QStringList{"update", "--serial", "NOSUCHSERIAL"} << Environment{} << 69 << kSerial1;
    QTest::newRow("69 path not attached")
        << QStringList{"update", "--path", "vmon:9"} << Environment{} << 69 << "matches";
    // Options before the command apply to it; nothing of the command line opens the window.
    QTest::newRow("0 --verbose before list")
        << QStringList{"--verbose", "list"} << Environment{} << 0 << "vantor.link: opened";
    QTest::newRow("0 --json before list")
        << QStringList{"--json", "list"} << Environment{} << 0 << "\"verdict\":\"ok\"";
    QTest::newRow("0 --help-all") << QStringList{"--help-all"} << Environment{} << 0
                                  << "Exit codes:";
    QTest::newRow("0 help update") << QStringList{"help", "update"} << Environment{} << 0
                                   << "Usage: vantor-updater update [options]\n";
    QTest::newRow("0 update --help") << QStringList{"update", "--help"} << Environment{} << 0
                                     << "Usage: vantor-updater update [options]\n";
    // The bench's help needs no display.
    QTest::newRow("0 help bench") << QStringList{"help", "bench"} << Environment{} << 0
                                  << "Usage: vantor-updater bench [options]\n";
    // A word after an option that takes a value is that value, not a command of the history.
    QTest::newRow("0 history --serial push")
        << QStringList{"history", "--serial", "push"} << Environment{} << 0
        << "No updates recorded for push.";
    QTest::newRow("64 history push after a value: push's own options")
        << QStringList{"history", "--limit", "3", "push"} << Environment{} << 64
        << "Unknown option 'limit'.\nUsage: vantor-updater history push [options]";
    QTest::newRow("64 history push, no server")
        << QStringList{"history", "push", "--json"} << Environment{} << 64
        << "No history server is configured";
    QTest::newRow("64 unknown option alone")
        << QStringList{"-x"} << Environment{} << 64 << "Unknown option \"-x\".\nUsage:";
    QTest::newRow("64 lone option")
        << QStringList{"--verbose"} << Environment{} << 64 << "needs a command.\nUsage:";
    QTest::newRow("64 unknown option before list") << QStringList{"-x", "list"} << Environment{}
                                                   << 64 << "Usage: vantor-updater list [options]";
    QTest::newRow("64 help for no command")
        << QStringList{"help", "updat"} << Environment{} << 64 << "Unknown command \"updat\"";
    // Common number parsers accept "nan" and "inf" as numbers, and a comparison with NaN is false
    // on either side of a range. These two rows check that both words get the same range message
    // as a number that is too large.
    QTest::newRow("64 wait nan") << QStringList{"update", "--wait", "nan"} << Environment{} << 64
                                 << "from 0 to 86400, not \"nan\"";
    QTest::newRow("64 wait inf") << QStringList{"update", "--wait", "inf"} << Environment{} << 64
                                 << "from 0 to 86400, not \"inf\"";
    // 90000 is a valid number of seconds but lies above the limit of 86400.
    QTest::newRow("64 wait too long")
        << QStringList{"update", "--wait", "90000"} << Environment{} << 64 << "from 0 to 86400";
    // An option given with an empty value is an error of its own; it does not mean "no filter".
    QTest::newRow("64 history serial empty") << QStringList{"history", "--serial", ""}
                                             << Environment{} << 64 << "--serial needs a value.";
    QTest::newRow("64 history limit range")
        << QStringList{"history", "--limit", "0"} << Environment{} << 64 << "from 1 to 2147483647";
    // Without arguments the program opens its window. Here there is no display, so it has to end
    // with a code and a message.
    QTest::newRow("69 no display for the window")
        << QStringList{} << Environment{} << 69 << "needs a display";
    // The two commands are matched together with the line break between them, so they must appear
    // on consecutive lines in this order.
    QTest::newRow("77 permission denied")
        << update << Environment{{"VMON_DENY", "1"}} << 77
        << "sudo udevadm control --reload-rules\nsudo udevadm trigger";
}

void TestCommandLine::exitCodes()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(int, code);
    QFETCH(QString, said);

    const Run result = run(arguments, env);
    // QVERIFY2 instead of QCOMPARE, so that a wrong code is reported together with what the
    // program wrote to stderr.
    QVERIFY2(result.code == code, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
    // Refused before a byte went out, when the monitors were the problem.
    if (code == 64 || code == 77)
        for (int monitor = 1; monitor <= 2; ++monitor)
            QCOMPARE(summaryOf(dumpOf(monitor)).value(QStringLiteral("requests"), "0"), "0");
}

// Each row pairs a failure with the log line that explains it. The code column repeats what the
// same fault gives without logging.
void TestCommandLine::verboseLogsTheReason_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QString>("logged"); // empty: nothing of vantor.* on stderr
    QTest::addColumn<int>("code");       // logging never changes it
    const Environment refuse{{"VMON_FAULTS", "5:refuse"}};
    // The same fault as the next row, but without the option: the exit code stays 6 and nothing of
    // the log may reach stderr.
    QTest::newRow("silent by default") << QStringList{"update"} << refuse << QString() << 6;
    QTest::newRow("refusal, --verbose")
        << QStringList{"update", "--verbose"} << refuse
        << "vantor.transfer: [VM2612160001] application package, frame 4: refused with status 0x01"
        << 6;
    // Qt's own logging variable switches the same categories on without --verbose. The expected
    // text leaves out the prefix with the serial.
    QTest::newRow("refusal, QT_LOGGING_RULES")
        << QStringList{"update"}
        << Environment{{"VMON_FAULTS", "5:refuse"}, {"QT_LOGGING_RULES", "vantor.*=true"}}
        << "frame 4: refused with status 0x01" << 6;
    // Request 3 is frame 2, after the identity and the start. The program gives up after its own
    // 30000 ms, so this row takes at least half a minute.
    QTest::newRow("time-out, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_FAULTS", "3:noreply"}}
        << "frame 2: reply read failed: no reply within 30000 ms" << 5;
    QTest::newRow("gate values, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_MODEL", "0x13"}}
        << "model byte 0x13 against hardware type 0x1200" << 1;
    // The monitor is seen but cannot be opened. The log has to carry the system's error number and
    // text as well as hidapi's message, because the exit code 77 alone does not say which call
    // failed.
    QTest::newRow("denied open, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_DENY", "1"}}
        << "errno 13 (Permission denied), hidapi: Failed to open a device with path 'vmon:1'" << 77;
}

void TestCommandLine::verboseLogsTheReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(QString, logged);
    QFETCH(int, code);
    const Run result = run(arguments, env);
    QVERIFY2(result.code == code, result.err.constData());
    const QString err = QString::fromUtf8(result.err);
    // An empty expectation means the opposite check. It needs its own branch because every string
    // contains the empty string, so the other check would pass whatever was logged.
    if (logged.isEmpty())
        QVERIFY2(!err.contains(QLatin1String("vantor.")), qPrintable(err));
    else
        QVERIFY2(err.contains(logged), qPrintable(err));
}

// The packages are part of the executable, so a malformed one needs a second build of the program.
// The rows separate commands that depend on the packages, code 65, from list, which still works
// and returns 0.
void TestCommandLine::badPackages_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said");
    QTest::newRow("update refuses before any monitor")
        << QStringList{"update", "--all"} << 65 << "File format error.";
    QTest::newRow("info names the reason")
        << QStringList{"info"} << 65
        << "Application package: invalid: does not start with the signature";
    QTest::newRow("info --json") << QStringList{"info", "--json"} << 65
                                 << "\"packages_valid\":false";
    QTest::newRow("list needs no package") << QStringList{"list"} << 0 << kSerial1;
}

void TestCommandLine::badPackages()
{
#ifndef UPDATER_BAD_PACKAGE_EXECUTABLE
    // Without the second executable these rows cannot run. The code below is then not compiled,
    // since the macro with its path does not exist.
    UPDATER_SKIP_UNLESS_REQUIRED(
        "the variant with a malformed package is built only where Xlib's headers are");
#else
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, said);
    // Same arguments and environment as for the normal program; only the executable differs.
    const Run result = run(arguments, {}, QStringLiteral(UPDATER_BAD_PACKAGE_EXECUTABLE));
    QVERIFY2(result.code == code, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
    // No monitor saw a byte (the shim, never called, may not have written a dump at all).
    if (arguments.first() == QLatin1String("update"))
        QCOMPARE(summaryOf(dumpOf(1)).value("requests", "0"), QStringLiteral("0"));
#endif
}

// Each row sets LANG and looks for a text that exists in one language only. Both ways to say "no
// particular language", C and POSIX, must give the English title.
void TestCommandLine::languageFollowsTheLocale_data()
{
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    QTest::addColumn<int>("code"); // the language never changes it
    const Environment japanese{{"LANG", "ja_JP.UTF-8"}};
    const QStringList info{"info"};
    // The line break is part of the expected text, so a title that merely starts with these words
    // does not match.
    QTest::newRow("C") << Environment{{"LANG", "C"}} << info << "Title:          Vantor Updater\n"
                       << 0;
    QTest::newRow("POSIX") << Environment{{"LANG", "POSIX"}} << info
                           << "Title:          Vantor Updater\n"
                           << 0;
    QTest::newRow("en_US") << Environment{{"LANG", "en_US.UTF-8"}} << info
                           << "Title:          Vantor Updater\n"
                           << 0;
    QTest::newRow("ja_JP: info") << japanese << info << "Vantor アップデートツール" << 0;
    // The window's own text for the result, in the window's language.
    QTest::newRow("ja_JP: a refused frame")
        << Environment{{"LANG", "ja_JP.UTF-8"}, {"VMON_FAULTS", "5:refuse"}}
        << QStringList{"update"} << "通信に失敗しました" << 6;
}

void TestCommandLine::languageFollowsTheLocale()
{
    QFETCH(Environment, env);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    QFETCH(int, code);
    const Run result = run(arguments, env);
    QVERIFY2(result.code == code, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
}

void TestCommandLine::listJson()
{
    // A number inside a variable's name limits it to that monitor: VMON_2_DENY closes only the
    // second one to the program. Together the three cover a fitting monitor, one that cannot be
    // opened and one of another model.
    const Run result = run({"list", "--json"}, {{"VMON_COUNT", "3"},
                                                {"VMON_2_DENY", "1"},
                                                {"VMON_3_MODEL", "0x13"},
                                                {"VMON_3_HWREV", "0x42"},
                                                {"VMON_3_FW", "4.5.6"}});
    // Listing succeeds although one monitor is denied and another does not fit; what is wrong with
    // a monitor is told by its verdict, not by the exit code.
    QCOMPARE(result.code, 0);
    const QJsonDocument document = QJsonDocument::fromJson(result.out);
    QVERIFY2(document.isArray(), result.out.constData());
    const QJsonArray list = document.array();
    // Checked before the entries are read, because the checks below address them by position.
    QCOMPARE(list.size(), 3);

    QCOMPARE(list[0]["serial"].toString(), QString::fromLatin1(kSerial1));
    QCOMPARE(list[0]["path"].toString(), QStringLiteral("vmon:1"));
    QCOMPARE(list[0]["model"].toInt(), 0x12);
    QCOMPARE(list[0]["hw_revision"].toInt(), 0x41);
    // The program puts a V in front of the version: 2.3.5 is shown as V2.3.5, and 4.5.6, set for
    // the third monitor above, as V4.5.6.
    QCOMPARE(list[0]["firmware"].toString(), QStringLiteral("V2.3.5"));
    QCOMPARE(list[0]["verdict"].toString(), QStringLiteral("ok"));
    // The serial is known even for a monitor that could not be opened, and the last check of this
    // test confirms that it was not sent a single request.
    QCOMPARE(list[1]["serial"].toString(), QString::fromLatin1(kSerial2));
    QCOMPARE(list[1]["verdict"].toString(), QStringLiteral("permission-denied"));
    QCOMPARE(list[2]["model"].toInt(), 0x13);
    QCOMPARE(list[2]["hw_revision"].toInt(), 0x42);
    QCOMPARE(list[2]["firmware"].toString(), QStringLiteral("V4.5.6"));
    QCOMPARE(list[2]["verdict"].toString(), QStringLiteral("model-mismatch"));

    // The identity query and the end frame; nothing else.
    for (int monitor : {1, 3}) {
        // Read as raw text because summaryOf() keeps just the first "request" line, which would
        // hide the end frame.
        const QString summary = QString::fromLatin1(fileBytes(dumpOf(monitor) + "/summary.txt"));
        QCOMPARE(summaryOf(dumpOf(monitor)).value("requests"), QStringLiteral("2"));
        QVERIFY2(summary.contains("request=identity") && summary.contains("request=end"),
                 qPrintable(summary));
    }
    QCOMPARE(summaryOf(dumpOf(2)).value("requests", "0"), QStringLiteral("0"));
}

// The neighbours must see no traffic at all, not even an identity query: choosing by serial has to
// work without writing to the monitors that were not chosen.
void TestCommandLine::serialWritesToThatMonitorOnly()
{
    const Run result = run({"update", "--serial", kSerial2}, {{"VMON_COUNT", "3"}});
    QVERIFY2(result.code == 0, result.err.constData());
    QVERIFY2(receivedProblem(2).isEmpty(), qPrintable(receivedProblem(2)));
    for (int other : {1, 3})
        QCOMPARE(summaryOf(dumpOf(other)).value("requests", "0"), QStringLiteral("0"));
}

void TestCommandLine::allWithOneRefusing()
{
    // A bus clock keeps the three transfers truly side by side.
    const Run result = run(
        {"update", "--all", "--json"},
        {{"VMON_COUNT", "3"}, {"VMON_REPORT_INTERVAL_US", "20"}, {"VMON_2_FAULTS", "5:refuse"}});
    // One refusal decides the exit code of the whole run, although the other two monitors were
    // updated completely.
    QVERIFY2(result.code == 6, result.err.constData());
    QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
    QVERIFY2(receivedProblem(3).isEmpty(), qPrintable(receivedProblem(3)));

    const QList<QJsonObject> events = jsonLines(result.out);
    QVERIFY(!events.isEmpty());
    // Keyed by serial because the transfers run at the same time and their results can come in any
    // order.
    QMap<QString, QJsonObject> results;
    for (const QJsonObject &event : events)
        if (event["event"] == "result")
            results.insert(event["serial"].toString(), event);
    // Three different serials, so the refusal on one monitor did not swallow the result of
    // another.
    QCOMPARE(results.size(), 3);
    QCOMPARE(results[kSerial1]["code"].toInt(), 0);
    QCOMPARE(results[kSerial2]["code"].toInt(), 6);
    QCOMPARE(results[kSerial2]["message"].toString(), QStringLiteral("Communication failed."));
    QCOMPARE(results[kSerial2]["failed_package"].toString(), QStringLiteral("application"));
    QCOMPARE(results[kSerial2]["failed_frame"].toInt(), 4); // request 5: identity, start, 2, 3, 4
    QCOMPARE(results[kSerial3]["code"].toInt(), 0);
    // The refused package was still closed with its end frame.
    QVERIFY(fileBytes(dumpOf(2) + "/summary.txt").contains("request=end"));
}

void TestCommandLine::wait_data()
{
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QString>("waitSeconds");
    QTest::addColumn<int>("code");
    // The monitor shows up after 1.2 s, well within the 20 s the program is told to wait, so the
    // update runs as usual.
    QTest::newRow("appears late") << Environment{{"VMON_APPEAR_MS", "1200"}} << "20" << 0;
    QTest::newRow("never appears") << Environment{{"VMON_ABSENT", "1"}} << "1" << 69;
    // The monitor would appear only after 20 s. A wait of 0 has to give up long before that, with
    // the same code as for no monitor at all.
    QTest::newRow("no wait, not there yet")
        << Environment{{"VMON_APPEAR_MS", "20000"}} << "0" << 69;
}

void TestCommandLine::wait()
{
    QFETCH(Environment, env);
    QFETCH(QString, waitSeconds);
    QFETCH(int, code);
    const Run result = run({"update", "--wait", waitSeconds}, env);
    QVERIFY2(result.code == code, result.err.constData());
    if (code == 0)
        QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
}

// Output that is not a terminal must be plain lines, fit for a log file. A carriage return that
// redraws a progress line would be caught here too.
void TestCommandLine::progressOnAPipeHasNoControlCharacters()
{
    const Run result = run({"update"});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.contains("application package: 50%"));
    // The cast matters for text outside ASCII: where char is signed, a UTF-8 byte such as 0xE3 is
    // -29 and would wrongly count as a control character.
    for (const char c : result.out + result.err)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20,
                 qPrintable(QStringLiteral("control character 0x%1").arg(int(c), 2, 16)));
}

// Checks the event stream of one successful update: which kinds of event occur, how often, and
// that the result comes last.
void TestCommandLine::jsonLinesParse()
{
    const Run result = run({"update", "--json"});
    QCOMPARE(result.code, 0);
    const QList<QJsonObject> events = jsonLines(result.out);
    QVERIFY2(!events.isEmpty(), result.out.constData());
    int identities = 0;
    int progress = 0;
    for (const QJsonObject &event : events) {
        QCOMPARE(event["serial"].toString(), QString::fromLatin1(kSerial1));
        const QString kind = event["event"].toString();
        QVERIFY2(kind == "identity" || kind == "progress" || kind == "result", qPrintable(kind));
        // A comparison adds 1 when true and 0 when false, so this counts the events of the kind.
        identities += kind == "identity";
        progress += kind == "progress";
    }
    QCOMPARE(identities, 2); // once per package
    // Throttled: far fewer than the 1 199 frames, yet the start and end of each package.
    QVERIFY2(progress >= 4 && progress < 120, qPrintable(QString::number(progress)));
    // A script may stop reading at the result, so no other event may follow it.
    const QJsonObject last = events.last();
    QCOMPARE(last["event"].toString(), QStringLiteral("result"));
    QCOMPARE(last["code"].toInt(), 0);
    QCOMPARE(last["message"].toString(), QStringLiteral("Update finished."));
}

// The first Ctrl+C only prints a hint and the update goes on; the second one stops it early but in
// an orderly way. The test slows the link down so that both signals arrive during the application
// package.
void TestCommandLine::secondInterruptStopsAfterAFrame()
{
    // At the pace of a real link the application package takes about 16 s.
    QProcess *process = start({"update"}, {{"VMON_REPORT_INTERVAL_US", "1000"}});
    QVERIFY(process);
    QByteArray out;
    // Each read empties the process's buffer and may end in the middle of a line, so the pieces
    // are collected and the search runs over the whole text. The 10% line proves that frames are
    // being sent before the first signal goes out.
    QTRY_VERIFY_WITH_TIMEOUT((out += process->readAllStandardOutput()).contains("package: 10%"),
                             30000);
    ::kill(pid_t(process->processId()), SIGINT);
    QByteArray err;
    // Waiting for the hint makes sure the first signal was handled. Two signals sent back to back
    // could be merged into one by the system.
    QTRY_VERIFY2_WITH_TIMEOUT((err += process->readAllStandardError()).contains("Ctrl+C again"),
                              err.constData(), 10000);
    QCOMPARE(process->state(), QProcess::Running);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(30000));
    // The program must end by itself instead of being killed by the signal. Its code then follows
    // the shell's convention: 128 plus 2, the number of SIGINT, gives 130.
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 130);

    // The frame on the wire got its reply, the package its end frame, and nothing came after.
    const auto summary = summaryOf(dumpOf(1));
    QCOMPARE(summary.value("violations"), QStringLiteral("0"));
    // The order of the requests matters here, so the lines are collected one by one from the file.
    QStringList requests;
    for (const QByteArray &line : fileBytes(dumpOf(1) + "/summary.txt").split('\n'))
        if (line.startsWith("request="))
            requests << QString::fromLatin1(line);
    // Identity, start and at least one further frame came before the end frame, so the transfer
    // really was interrupted and not just refused at the start.
    QVERIFY(requests.size() > 3);
    QVERIFY2(requests.last().startsWith("request=end"), qPrintable(requests.last()));
    QVERIFY2(requests.filter(QStringLiteral("bin=1")).isEmpty(), "the language package began");
    // The payload has to be shorter than the package without its first 128 bytes; equal sizes
    // would mean that the transfer ran to its end.
    QVERIFY(fileBytes(dumpOf(1) + "/payload-0.bin").size() <
            fileBytes(QStringLiteral(UPDATER_APP_PACKAGE)).size() - 128);
}

void TestCommandLine::loopUpdatesEachMonitorOnce()
{
    // The second monitor is plugged in 1.5 s after the start, so it can be found only by the
    // loop's repeated search.
    QProcess *process =
        start({"update", "--loop", "--json"}, {{"VMON_COUNT", "2"}, {"VMON_2_APPEAR_MS", "1500"}});
    QVERIFY(process);
    QByteArray out;
    // Returns the number of results since the start, not since the last call: new output is
    // appended to out and the whole text counted again.
    const auto results = [&out, process] {
        out += process->readAllStandardOutput();
        return out.count("\"event\":\"result\"");
    };
    QTRY_VERIFY_WITH_TIMEOUT(results() == 2, 30000);
    // Both stay plugged in: polling goes on, and neither is updated again.
    QTest::qWait(1000);
    // The count has to be still 2 after a second of further polling. A loop that forgot which
    // monitors it had handled would have started a third update.
    QCOMPARE(results(), 2);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(10000));
    // An interrupt is the normal way to leave the loop, so with no failed monitor it ends with 0
    // and not with 130.
    QCOMPARE(process->exitCode(), 0);
    const QByteArray err = process->readAllStandardError();
    QVERIFY2(err.contains("Updated: 2"), err.constData());
    QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
    QVERIFY2(receivedProblem(2).isEmpty(), qPrintable(receivedProblem(2)));
}

void TestCommandLine::signalsAndClosedOutput_data()
{
    // Signals are named without SIG and separated by a space; the test sends them in this order.
    QTest::addColumn<QString>("action"); // signals to send, "close stdout" or "closed at start"
    QTest::addColumn<int>("code");
    QTest::addColumn<bool>("complete"); // the monitor received both packages
    QTest::addColumn<QString>("said");  // on stderr
    // One SIGTERM does not cut a transfer short. The program reports it, finishes both packages
    // and still returns 0.
    QTest::newRow("SIGTERM finishes the update first") << "TERM" << 0 << true << "SIGTERM received";
    QTest::newRow("SIGHUP (terminal closed), twice, finishes it")
        << "HUP HUP" << 0 << true << "SIGHUP received";
    // Unlike a second Ctrl+C, a second SIGHUP does not stop the update. A closing terminal can
    // send it without anyone having asked for a stop.
    QTest::newRow("SIGTERM then SIGINT stops after a frame")
        << "TERM INT" << 130 << false << "Stopping after the current frame";
    // Losing the reader must not leave a monitor half written. The update is completed and only
    // then does code 74 report that the output was lost.
    QTest::newRow("reader gone (SIGPIPE): the update goes on")
        << "close stdout" << 74 << true << "could not be written";
    QTest::newRow("stdin and stdout closed at start")
        << "closed at start" << 0 << true << QString();
}

void TestCommandLine::signalsAndClosedOutput()
{
    QFETCH(QString, action);
    QFETCH(int, code);
    QFETCH(bool, complete);
    QFETCH(QString, said);
    // Slow enough that the transfer is still running when the signal arrives.
    const Environment slow{{"VMON_REPORT_INTERVAL_US", "300"}};
    // Filled by whichever branch runs, then checked once for the three of them below.
    QByteArray err;
    // Both descriptors are closed by the shell before the program starts, so this case needs no
    // running process to act on.
    if (action == QLatin1String("closed at start")) {
        const Run result = runRedirected({"update"}, QStringLiteral("<&- >&-"), slow);
        QVERIFY2(result.code == code, result.err.constData());
        err = result.err;
    } else if (action == QLatin1String("close stdout")) {
        // `head` leaves after the first line, long before the transfer ends; the program's own
        // exit code comes out on descriptor 3.
        const Run result =
            run({QStringLiteral("-c"),
                 QStringLiteral("{ { \"$0\" update; echo \"exit=$?\" >&3; } | head -n 1 "
                                ">/dev/null; } 3>&1"),
                 QStringLiteral(UPDATER_EXECUTABLE)},
                slow, QStringLiteral("/bin/sh"));
        // This is the exit code of head, the last command of the pipeline, and says nothing about
        // the program. The program's own code travels as text: echo writes it to descriptor 3,
        // which was copied from the shell's stdout before the pipe replaced it, and for this row
        // it must read "exit=74".
        QCOMPARE(result.code, 0);
        QCOMPARE(result.out.trimmed(), QByteArray("exit=") + QByteArray::number(code));
        err = result.err;
    } else {
        QProcess *process = start({"update"}, slow);
        QVERIFY(process);
        QByteArray out;
        QTRY_VERIFY_WITH_TIMEOUT((out += process->readAllStandardOutput()).contains("package: 10%"),
                                 30000);
        for (const QString &name : action.split(QLatin1Char(' '))) {
            // Names other than TERM and HUP count as SIGINT, so a new signal in the rows needs its
            // own case here.
            const int number = name == "TERM" ? SIGTERM : name == "HUP" ? SIGHUP : SIGINT;
            ::kill(pid_t(process->processId()), number);
            // Each is seen before the next is sent.
            QTRY_VERIFY_WITH_TIMEOUT((err += process->readAllStandardError()).count("\n") > 0,
                                     10000);
        }
        QVERIFY(process->waitForFinished(60000));
        // Collects what was written between the last read and the end, such as a closing message.
        err += process->readAllStandardError();
        // SIGTERM and SIGHUP end a process by default. A normal exit shows that the program
        // handled them itself.
        QCOMPARE(process->exitStatus(), QProcess::NormalExit);
        QVERIFY2(process->exitCode() == code, err.constData());
    }
    // The row without an expected text passes here, since an empty string is contained in any
    // output.
    QVERIFY2(err.contains(said.toUtf8()), err.constData());
    if (complete)
        QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
    else
        QVERIFY(fileBytes(dumpOf(1) + "/payload-0.bin").size() <
                fileBytes(QStringLiteral(UPDATER_APP_PACKAGE)).size() - 128);
    // Whatever the end, the package on the wire got its end frame.
    QVERIFY(fileBytes(dumpOf(1) + "/summary.txt").contains("request=end"));
}

// The rows close stdin and stderr. Stdout stays open because the test reads the progress events
// from it to know when to look.
void TestCommandLine::closedDescriptorIsNullWhileUpdating_data()
{
    QTest::addColumn<QString>("redirection");
    QTest::addColumn<int>("descriptor");
    QTest::newRow("stdin closed") << "<&-" << 0;
    QTest::newRow("stderr closed") << "2>&-" << 2;
}

void TestCommandLine::closedDescriptorIsNullWhileUpdating()
{
#ifndef Q_OS_LINUX
    QSKIP("reads the running program's descriptors in /proc");
#else
    QFETCH(QString, redirection);
    QFETCH(int, descriptor);
    // Slow enough that the transfer is still running when its descriptors are looked at; by
    // then the history, the lock and the signal socket are open, any of which would take a
    // descriptor left closed.
    QProcess *process = start(
        {QStringLiteral("-c"), QStringLiteral("exec \"$0\" \"$@\" ") + redirection,
         QStringLiteral(UPDATER_EXECUTABLE), QStringLiteral("update"), QStringLiteral("--json")},
        {{"VMON_REPORT_INTERVAL_US", "300"}}, QStringLiteral("/bin/sh"));
    QVERIFY(process);
    QByteArray out;
    // A progress event means that the transfer has begun. Looking earlier could find the
    // descriptors before the program had opened its other files.
    QTRY_VERIFY2_WITH_TIMEOUT(
        (out += process->readAllStandardOutput()).contains("\"event\":\"progress\""),
        out.constData(), kFirstProgressMs);
    // The entry in /proc exists only while the program lives, so it must not have finished yet.
    QCOMPARE(process->state(), QProcess::Running);
    // The process id is the one of the shell that was started, and after its exec that is the
    // program itself.
    const QString link = QStringLiteral("/proc/%1/fd/%2").arg(process->processId()).arg(descriptor);
    // A closed number is handed out again by the next open, so the link would then show some other
    // file or a socket, and input or error text would go there. Pointing at /dev/null keeps the
    // number occupied.
    QCOMPARE(QFile::symLinkTarget(link), QStringLiteral("/dev/null"));

    // The transfer also has to succeed with the replaced descriptor, so the test waits for its end
    // and checks the monitor's dump.
    QVERIFY(process->waitForFinished(kRunTimeoutMs));
    out += process->readAllStandardOutput();
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QVERIFY2(process->exitCode() == 0, out.constData());
    QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
#endif
}

void TestCommandLine::helpOfEachCommand_data()
{
    // The command's id travels as an int, a type that Qt Test's columns know without registration,
    // and is turned back into the enum in the test.
    QTest::addColumn<int>("command");
    // The rows come from the program's own command table, so a command added there is tested
    // without a change here. The help command is left out.
    for (const CommandTable::Command &command : CommandTable::commands())
        if (command.id != CommandTable::Id::Help)
            QTest::newRow(command.name) << int(command.id);
}

void TestCommandLine::helpOfEachCommand()
{
    QFETCH(int, command);
    const CommandTable::Command &row = CommandTable::command(CommandTable::Id(command));
    // A name can have two words: "history push" becomes two arguments, as a shell would pass them.
    const QStringList words = QString::fromLatin1(row.name).split(QLatin1Char(' '));
    // `help WORD` and `WORD --help` say the same; a window's help needs no display.
    const Run asked =
        run(words + QStringList{QStringLiteral("--help")}, {{"QT_QPA_PLATFORM", "offscreen"}});
    QVERIFY2(asked.code == 0, asked.err.constData());
    // The form "help WORD" is compared only for commands of one word.
    if (words.size() == 1) {
        const Run named = run({QStringLiteral("help"), words.first()});
        QVERIFY2(named.code == 0, named.err.constData());
        QCOMPARE(named.out, asked.out);
    }
    const QString help = QString::fromUtf8(asked.out);
    QVERIFY2(help.startsWith(QStringLiteral("Usage: vantor-updater %1 [options]\n").arg(row.name)),
             qPrintable(help));
    // Checks the options listed in the table against the printed help, so an option that the help
    // omits is found by name.
    for (const CommandTable::Option option : row.options) {
        const CommandTable::OptionEntry &entry = CommandTable::entry(option);
        // The last of an option's names is used with two dashes. For an option that takes a value
        // its placeholder follows in angle brackets; a plain switch has no valueName and is
        // searched by name alone.
        QString shown = QStringLiteral("--") + entry.names.last();
        if (entry.valueName)
            shown += QStringLiteral(" <%1>").arg(QLatin1String(entry.valueName));
        QVERIFY2(help.contains(shown), qPrintable(shown + QStringLiteral(" in:\n") + help));
    }
    // And the program's help names each command with its synopsis.
    const QString program = QString::fromUtf8(run({QStringLiteral("--help")}).out);
    // Only the first word is looked for: for "history push" that is "vantor-updater history ".
    QVERIFY2(program.contains(QStringLiteral("vantor-updater %1 ").arg(words.first())),
             qPrintable(program));
    // The first word of the synopsis stands for the whole text, so a line break that the help puts
    // into a longer sentence does not matter.
    const QString synopsisStart = QString::fromLatin1(row.synopsis).section(QLatin1Char(' '), 0, 0);
    QVERIFY2(program.contains(synopsisStart), qPrintable(program));
}

// Code 74 means that the work was done but its output was lost. A run that failed for another
// reason keeps the code of that failure.
void TestCommandLine::outputThatCannotBeWritten_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    QTest::newRow("list") << QStringList{"list"} << Environment{} << 74;
    QTest::newRow("list --json") << QStringList{"list", "--json"} << Environment{} << 74;
    QTest::newRow("info") << QStringList{"info"} << Environment{} << 74;
    QTest::newRow("history --csv") << QStringList{"history", "--csv"} << Environment{} << 74;
    QTest::newRow("history --json") << QStringList{"history", "--json"} << Environment{} << 74;
    QTest::newRow("update --json, after the whole transfer")
        << QStringList{"update", "--json"} << Environment{} << 74;
    // Two things go wrong here: frame 4 is refused and the output cannot be written. The refusal
    // decides, with 6, because it says more about the monitor's state than 74 would.
    QTest::newRow("a failed update keeps its own code")
        << QStringList{"update", "--json"} << Environment{{"VMON_FAULTS", "5:refuse"}} << 6;
}

void TestCommandLine::outputThatCannotBeWritten()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(int, code);
    // On /dev/full each write fails as if the disk were full, while opening it succeeds. The error
    // may show up only when buffered output is flushed, so the program has to check at its end
    // too.
    const Run result = runRedirected(arguments, QStringLiteral(">/dev/full"), env);
    QVERIFY2(result.code == code, result.err.constData());
    QVERIFY2(result.err.contains("The output could not be written"), result.err.constData());
    // The lost output must not have cut the transfer short.
    if (arguments.first() == QLatin1String("update") && code == 74)
        QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
}

// A serial number comes from the device and can hold any characters. Printed raw, an escape
// sequence in it would be carried out by the terminal, so control characters must appear as
// visible text such as \x1b.
void TestCommandLine::deviceTextIsEscaped_data()
{
    QTest::addColumn<QStringList>("before"); // run first, e.g. to write a history row
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QString>("shown");
    const QString title = QStringLiteral("\x1b]2;PWNED\x07");
    // The bytes C2 9B are the UTF-8 form of U+009B, a control character that starts a sequence
    // without an escape byte. The literal is split because a hex escape takes every hex digit that
    // follows, and "\x9b2" would be read as one number.
    const QString csi = QString::fromUtf8("\xc2\x9b"
                                          "2J");
    QTest::newRow("list, OSC title") << QStringList() << QStringList{"list"}
                                     << Environment{{"VMON_SERIAL", title}} << "\\x1b]2;PWNED\\x07";
    QTest::newRow("list, C1 CSI") << QStringList() << QStringList{"list"}
                                  << Environment{{"VMON_SERIAL", csi}} << "\\x9b2J";
    QTest::newRow("update lines") << QStringList() << QStringList{"update"}
                                  << Environment{{"VMON_SERIAL", title}} << "\\x1b]2;PWNED\\x07: ";
    QTest::newRow("several monitors attached")
        << QStringList() << QStringList{"update"}
        << Environment{{"VMON_COUNT", "2"}, {"VMON_1_SERIAL", title}, {"VMON_2_SERIAL", csi}}
        << "\\x9b2J";
    // The update runs first and stores the serial in the history; the check is then on what the
    // history prints. Text from the program's own database is escaped like text straight from a
    // monitor.
    QTest::newRow("history, C1 CSI") << QStringList{"update"} << QStringList{"history"}
                                     << Environment{{"VMON_SERIAL", csi}} << "\\x9b2J";
    QTest::newRow("history --csv, OSC title")
        << QStringList{"update"} << QStringList{"history", "--csv"}
        << Environment{{"VMON_SERIAL", title}} << "\\x1b]2;PWNED\\x07";
    // Three backspaces would let a terminal overwrite VM1, so that the line showed FAKE as the
    // serial. Escaped, the whole text stays visible.
    QTest::newRow("history --csv, backspaces")
        << QStringList{"update"} << QStringList{"history", "--csv"}
        << Environment{{"VMON_SERIAL", QStringLiteral("VM1\b\b\bFAKE")}}
        << "VM1\\x08\\x08\\x08FAKE";
    // The station name comes from the command line, not from the monitor, but it reaches the
    // report through the same history and needs the same treatment.
    QTest::newRow("report --csv, station name")
        << QStringList{"update", "--station", title} << QStringList{"history", "report", "--csv"}
        << Environment{} << "\\x1b]2;PWNED\\x07";
}

void TestCommandLine::deviceTextIsEscaped()
{
    QFETCH(QStringList, before);
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(QString, shown);
    // Both runs share the environment and with it the data directory, so the second one finds the
    // row that the first one wrote.
    if (!before.isEmpty())
        QCOMPARE(run(before, env).code, 0);
    const Run result = run(arguments, env);
    // The exit code differs between rows, for example when several monitors are attached and none
    // is chosen. Here it only matters that the program came to an end.
    QVERIFY2(result.code >= 0, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(shown), qPrintable(all));
    // The text is searched by character instead of by byte, because the range from U+0080 to
    // U+009F takes two bytes in UTF-8. A carriage return is accepted only directly before a line
    // feed; 0x7F to 0x9F are refused along with everything below 0x20.
    for (int i = 0; i < all.size(); ++i) {
        const ushort code = all.at(i).unicode();
        // CSV's lines end in CR LF.
        const bool lineEnd =
            code == '\n' || (code == '\r' && i + 1 < all.size() && all.at(i + 1) == '\n');
        QVERIFY2(lineEnd || (code >= 0x20 && (code < 0x7F || code > 0x9F)),
                 qPrintable(QStringLiteral("control character U+%1").arg(code, 4, 16)));
    }
}

// Covers a success, a failure during the transfer and a failure before the monitor is known, since
// the event and the history row have to agree in each case.
void TestCommandLine::resultEventAndHistoryRowAgree_data()
{
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    // -1 stands for a monitor that did not tell its identity; model and revision are then null.
    QTest::addColumn<int>("revision");
    QTest::newRow("updated") << Environment{} << 0 << 0x41;
    QTest::newRow("refused frame") << Environment{{"VMON_FAULTS", "5:refuse"}} << 6 << 0x41;
    QTest::newRow("identity refused") << Environment{{"VMON_FAULTS", "1:refuse"}} << 7 << -1;
    // 0xC1 is 193, but -63 when the byte is read as signed. The row checks that the value stays
    // positive on its way through the event, the history and the list.
    QTest::newRow("revision byte 0xC1") << Environment{{"VMON_HWREV", "0xC1"}} << 0 << 0xC1;
}

void TestCommandLine::resultEventAndHistoryRowAgree()
{
    QFETCH(Environment, env);
    QFETCH(int, code);
    QFETCH(int, revision);
    const Run update = run({"update", "--json"}, env);
    QVERIFY2(update.code == code, update.err.constData());
    QJsonObject event;
    for (const QJsonObject &each : jsonLines(update.out))
        if (each["event"] == "result")
            event = each;
    QVERIFY2(!event.isEmpty(), update.out.constData());

    const Run history = run({"history", "--json"}, env);
    QCOMPARE(history.code, 0);
    const QJsonArray rows = QJsonDocument::fromJson(history.out).array();
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();

    // Every key of the event but its kind is a key of the row, with the same value and type.
    for (auto it = event.begin(); it != event.end(); ++it) {
        // The kind exists only in the event. The serial is compared on its own further down.
        if (it.key() == QLatin1String("event") || it.key() == QLatin1String("serial"))
            continue;
        // Checked separately so that the failure names the missing key; value() would return an
        // undefined value for it.
        QVERIFY2(row.contains(it.key()), qPrintable(it.key()));
        QVERIFY2(row.value(it.key()) == it.value(),
                 qPrintable(
                     it.key() + ": " +
                     QJsonDocument(QJsonObject{{"e", it.value()}}).toJson(QJsonDocument::Compact) +
                     " / " +
                     QJsonDocument(QJsonObject{{"r", row.value(it.key())}})
                         .toJson(QJsonDocument::Compact)));
    }
    // The loop above would also pass for an event with hardly any keys. This list fixes the names
    // that scripts can rely on, present even when their value is null.
    for (const char *key :
         {"path", "serial", "model", "hw_revision", "firmware_before", "code", "message",
          "failed_package", "failed_frame", "app_bytes_sent", "lang_bytes_sent", "app_last_frame",
          "lang_last_frame", "reason", "outcome"})
        QVERIFY2(event.contains(QLatin1String(key)), key);
    QCOMPARE(row["serial"], event["serial"]);
    QCOMPARE(event["code"].toInt(), code);
    QVERIFY(event["message"].isString());
    QCOMPARE(event["serial"].toString(), QString::fromLatin1(kSerial1));
    if (revision < 0) {
        QVERIFY(event["model"].isNull());
        QVERIFY(event["hw_revision"].isNull());
    } else {
        // toInt() returns 0 for a number sent as a string, so the type is checked first to give a
        // clearer failure.
        QVERIFY(event["model"].isDouble());
        QCOMPARE(event["model"].toInt(), 0x12);
        QCOMPARE(event["hw_revision"].toInt(), revision);
    }
    QVERIFY(row["build_hwtype"].isDouble());

    // The same numbers in `list` and `info`.
    const QJsonArray list = QJsonDocument::fromJson(run({"list", "--json"}, env).out).array();
    QCOMPARE(list.size(), 1);
    // Left out when the identity is refused: list sends its query into the same fault and has no
    // revision to show.
    if (revision >= 0)
        QCOMPARE(list[0]["hw_revision"].toInt(), revision);
    // Runs without the row's variables, because the hardware type belongs to the build and not to
    // a monitor.
    const QJsonObject info = QJsonDocument::fromJson(run({"info", "--json"}).out).object();
    QCOMPARE(info["hwtype"], QJsonValue(0x1200));
    QCOMPARE(info["hwtype"], row["build_hwtype"]);
}

// Events other than the result that a script may have to act on. The key is the field that carries
// the details, next to the message.
void TestCommandLine::jsonEventsForScripts_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("key"); // of the event, beside its message
    QTest::newRow("several monitors attached")
        << QStringList{"update", "--json"} << Environment{{"VMON_COUNT", "2"}} << 64
        << "several-monitors"
        << "monitors";
    QTest::newRow("summary of --all") << QStringList{"update", "--all", "--json"}
                                      << Environment{{"VMON_COUNT", "2"}} << 0 << "summary"
                                      << "updated";
    // /dev/null is not a directory, so the program cannot create its history below it, whatever
    // its rights. The update still returns 0; that it was not recorded is told by an event.
    QTest::newRow("not recorded") << QStringList{"update", "--json"}
                                  << Environment{{"XDG_DATA_HOME", "/dev/null/nowhere"}} << 0
                                  << "not-recorded"
                                  << "reason";
    QTest::newRow("no monitor") << QStringList{"update", "--json"}
                                << Environment{{"VMON_ABSENT", "1"}} << 69 << "no-monitor"
                                << "monitors";
}

void TestCommandLine::jsonEventsForScripts()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(int, code);
    QFETCH(QString, kind);
    QFETCH(QString, key);
    const Run result = run(arguments, env);
    QVERIFY2(result.code == code, result.err.constData());
    const QList<QJsonObject> events = jsonLines(result.out);
    QVERIFY2(!events.isEmpty(), result.out.constData());
    QJsonObject found;
    // Searches the whole stream, since other events may come before or after the one wanted.
    for (const QJsonObject &event : events)
        if (event["event"].toString() == kind)
            found = event;
    QVERIFY2(!found.isEmpty(), result.out.constData());
    QVERIFY2(found.contains(key), result.out.constData());
    // The text a person reads says the same, on stderr.
    const QString message = found["message"].toString();
    QVERIFY(!message.isEmpty());
    // The message has to be the same text word for word, so the JSON stream and the lines for a
    // person cannot drift apart.
    QVERIFY2(QString::fromUtf8(result.err).contains(message), result.err.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"

void TestCommandLine::readAfterTheRestart_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("outcome");
    QTest::addColumn<QString>("verification"); // empty: null
    QTest::addColumn<QString>("after");        // firmware_after; empty: null
    QTest::addColumn<bool>("sent");            // the monitor received the packages

    // The monitor restarts after its update, is back after 500 ms and then reports 2.3.6, the
    // version of the build.
    const Environment back{{"VMON_RESTART_MS", "500"}, {"VMON_RESTART_FIRMWARE", "2.3.6"}};
    QTest::newRow("verified") << QStringList{"--verify", "60"} << back << 0 << "ok"
                              << "verified"
                              << "V2.3.6" << true;
    // The outcome stays "ok" because the transfer itself went well. Only reading the version
    // afterwards shows that the monitor still runs 2.3.5, and that gives code 3.
    QTest::newRow("not taken: back with its old version")
        << QStringList{"--verify", "60"}
        << Environment{{"VMON_RESTART_MS", "500"}, {"VMON_RESTART_FIRMWARE", "old"}} << 3 << "ok"
        << "not-taken"
        << "V2.3.5" << true;
    // A wait of one second for a monitor that does not come back ends with code 4. Nothing is
    // known about its version, so firmware_after is null.
    QTest::newRow("not back in time")
        << QStringList{"--verify", "1"} << Environment{{"VMON_RESTART_MS", "never"}} << 4 << "ok"
        << "not-back" << QString() << true;
    // The monitor does come back with the new version, but nobody asked for it to be read: both
    // fields stay null and the code is 0.
    QTest::newRow("without --verify nothing is claimed")
        << QStringList() << back << 0 << "ok" << QString() << QString() << true;
    // The monitor already has the build's version. That counts as success with code 0, yet nothing
    // is written to it.
    QTest::newRow("current: nothing sent") << QStringList() << Environment{{"VMON_FW", "2.3.6"}}
                                           << 0 << "current" << QString() << QString() << false;
    QTest::newRow("--reinstall flashes the current version")
        << QStringList{"--reinstall"} << Environment{{"VMON_FW", "2.3.6"}} << 0 << "ok" << QString()
        << QString() << true;
    // Going from 2.4.0 back to 2.3.6 needs --allow-older. Without it the update ends with code 8
    // before a package is sent.
    QTest::newRow("newer on the monitor: refused")
        << QStringList() << Environment{{"VMON_FW", "2.4.0"}} << 8 << "older-package" << QString()
        << QString() << false;
    QTest::newRow("--allow-older flashes it")
        << QStringList{"--allow-older"} << Environment{{"VMON_FW", "2.4.0"}} << 0 << "ok"
        << QString() << QString() << true;
}

void TestCommandLine::readAfterTheRestart()
{
    QFETCH(QStringList, options);
    QFETCH(Environment, env);
    QFETCH(int, code);
    QFETCH(QString, outcome);
    QFETCH(QString, verification);
    QFETCH(QString, after);
    QFETCH(bool, sent);
    // An empty column stands for JSON null, which is not the same as an empty string in the
    // output.
    const auto text = [](const QString &value) {
        return value.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(value);
    };
    const Run update = run(QStringList{"update", "--json"} + options, env);
    QVERIFY2(update.code == code, update.err.constData());
    QJsonObject event;
    for (const QJsonObject &each : jsonLines(update.out))
        if (each["event"] == "result")
            event = each;
    QVERIFY2(!event.isEmpty(), update.out.constData());
    QCOMPARE(event["code"].toInt(), code);
    QCOMPARE(event["outcome"].toString(), outcome);
    // Has to come before the two comparisons. The object is not const, so reading a missing key
    // with [] would create it as null, and a field that was left out would pass for one that is
    // null.
    QVERIFY(event.contains("verification") && event.contains("firmware_after"));
    QCOMPARE(event["verification"], text(verification));
    QCOMPARE(event["firmware_after"], text(after));
    // receivedProblem() also reports a monitor that got nothing, so an empty answer equals "both
    // packages arrived" and can be compared directly with the column.
    QCOMPARE(receivedProblem(1).isEmpty(), sent);

    // The row says the same.
    const Run history = run({"history", "--json"}, env);
    QCOMPARE(history.code, 0);
    const QJsonArray rows = QJsonDocument::fromJson(history.out).array();
    // The later check of the version belongs to the same update and must not add a second row.
    QCOMPARE(rows.size(), 1);
    const QJsonObject row = rows.first().toObject();
    QCOMPARE(row["outcome"].toString(), outcome);
    QCOMPARE(row["code"].toInt(), code);
    QCOMPARE(row["verification"], text(verification));
    QCOMPARE(row["firmware_after"], text(after));
}

// The loop reads a monitor again after its restart without being given --verify, and reports it in
// an event of its own.
void TestCommandLine::loopReadsARestartedMonitorOnce_data()
{
    QTest::addColumn<QString>("firmware"); // what it reports once back
    QTest::addColumn<QString>("verification");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("summary");

    QTest::newRow("verified") << "2.3.6"
                              << "verified" << 0 << "Updated: 1";
    // A monitor that comes back with its old version counts as failed. It must not be flashed
    // again, or the loop would repeat the same update without end.
    QTest::newRow("not taken: failed, not flashed again") << "old"
                                                          << "not-taken" << 3 << "Failed: 1";
}

void TestCommandLine::loopReadsARestartedMonitorOnce()
{
    QFETCH(QString, firmware);
    QFETCH(QString, verification);
    QFETCH(int, code);
    QFETCH(QString, summary);
    QProcess *process = start({"update", "--loop", "--json"},
                              {{"VMON_RESTART_MS", "500"}, {"VMON_RESTART_FIRMWARE", firmware}});
    QVERIFY(process);
    QByteArray out;
    const auto read = [&out, process] {
        out += process->readAllStandardOutput();
        return out;
    };
    // Waits for the verification and not for the result, which comes first: the interrupt may be
    // sent only after the restarted monitor has been read.
    QTRY_VERIFY_WITH_TIMEOUT(read().contains("\"event\":\"verification\""), 60000);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(10000));
    // Fetches what was written after the last poll; the counts below need the complete output.
    read();
    QCOMPARE(process->exitCode(), code);
    int results = 0;
    QJsonObject event;
    for (const QJsonObject &each : jsonLines(out)) {
        results += each["event"] == "result" ? 1 : 0;
        if (each["event"] == "verification")
            event = each;
    }
    // Updated once; the restart was read, not taken for a new monitor.
    QCOMPARE(results, 1);
    QCOMPARE(event["serial"].toString(), QString::fromLatin1(kSerial1));
    QCOMPARE(event["path"].toString(), QStringLiteral("vmon:1"));
    QCOMPARE(event["verification"].toString(), verification);
    // "old" makes the monitor report the version it had before, by default 2.3.5; otherwise it is
    // the new one that was given.
    QCOMPARE(event["firmware_after"].toString(), firmware == QLatin1String("old")
                                                     ? QStringLiteral("V2.3.5")
                                                     : QStringLiteral("V2.3.6"));
    // Must be read before the next run(), which destroys this process and the output it still
    // holds.
    const QByteArray err = process->readAllStandardError();
    QVERIFY2(err.contains(summary.toUtf8()), err.constData());
    const Run history = run({"history", "--json"});
    const QJsonArray rows = QJsonDocument::fromJson(history.out).array();
    QCOMPARE(rows.size(), 1);
    // The history row was written by the update and carries the verification that came later.
    QCOMPARE(rows.first().toObject()["verification"].toString(), verification);
}

// Both rows see the same events: the first unit leaves the path and another takes its place.
// Whether its absence is a failure depends on --verify alone.
void TestCommandLine::loopTakesTheNextUnitOnTheSamePath_data()
{
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("failed");
    QTest::newRow("without --verify: taken off is not a failure")
        << QStringList() << 0 << "Failed: 0";
    // The user asked for the version to be read after the restart. A unit that was taken off
    // cannot be read, so it counts as failed and the loop ends with 4.
    QTest::newRow("with --verify: taken off is one")
        << QStringList{"--verify", "60"} << 4 << "Failed: 1"; // not back
}

void TestCommandLine::loopTakesTheNextUnitOnTheSamePath()
{
    QFETCH(QStringList, options);
    QFETCH(int, code);
    QFETCH(QString, failed);
    // Each unit is taken off after its update and the next one put on the same cable.
    QProcess *process = start(QStringList{"update", "--loop", "--json"} + options,
                              {{"VMON_RESTART_MS", "300"}, {"VMON_RESTART_NEXT", "1"}});
    QVERIFY(process);
    QByteArray out;
    const auto read = [&out, process] {
        out += process->readAllStandardOutput();
        return out;
    };
    // The first unit's wait ends when the next one is seen on its path, and that one is updated.
    QTRY_VERIFY_WITH_TIMEOUT(read().count("\"event\":\"result\"") >= 2, 60000);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(10000));
    read();
    QCOMPARE(process->exitCode(), code);
    QStringList serials;
    QJsonObject first;
    for (const QJsonObject &each : jsonLines(out)) {
        if (each["event"] == "result")
            serials << each["serial"].toString();
        // Keeps only the first verification, which must belong to the first unit; later units can
        // produce their own.
        if (each["event"] == "verification" && first.isEmpty())
            first = each;
    }
    // Only the first two results are compared, because the loop may already have finished another
    // unit when the interrupt arrives. The second serial is that of the next unit, so the loop
    // tells units apart by serial and not by path.
    QCOMPARE(serials.mid(0, 2),
             (QStringList{QString::fromLatin1(kSerial1), QStringLiteral("VM2612001001")}));
    QCOMPARE(first["serial"].toString(), QString::fromLatin1(kSerial1));
    // The wait for the first unit ends as soon as a different serial is seen on its path, well
    // before the 60 s of the second row are over.
    QCOMPARE(first["verification"].toString(), QStringLiteral("not-back"));
    const QByteArray err = process->readAllStandardError();
    QVERIFY2(err.contains(failed.toUtf8()), err.constData());
}

// The verdicts an update would act on, read from list: 2.3.5 is older than the build's 2.3.6 and
// fits, an equal version is "current", and 2.4.0 is newer than the package.
void TestCommandLine::listShowsTheVersionVerdict_data()
{
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<QString>("verdict");
    QTest::newRow("older: it fits") << "2.3.5"
                                    << "ok";
    QTest::newRow("the build's version") << "2.3.6"
                                         << "current";
    QTest::newRow("newer") << "2.4.0"
                           << "older-package";
}

void TestCommandLine::listShowsTheVersionVerdict()
{
    QFETCH(QString, firmware);
    QFETCH(QString, verdict);
    const Run list = run({"list", "--json"}, {{"VMON_FW", firmware}});
    // The exit code is 0 for the three verdicts; a script has to read the verdict itself.
    QCOMPARE(list.code, 0);
    const QJsonArray monitors = QJsonDocument::fromJson(list.out).array();
    QCOMPARE(monitors.size(), 1);
    QCOMPARE(monitors.first().toObject()["verdict"].toString(), verdict);
}
