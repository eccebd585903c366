// The command line as a script or a bench sees it: the real executable, no display, several
// virtual monitors preloaded, each dumping what it received.

#include <QtTest>

#include <csignal>

namespace {

constexpr int kRunTimeoutMs = 60000;
constexpr const char *kSerial1 = "VM2612160001";
constexpr const char *kSerial2 = "VM2612160002";
constexpr const char *kSerial3 = "VM2612160003";

using Environment = QMap<QString, QString>;

struct Run
{
    int code = -1;
    QByteArray out;
    QByteArray err;
};

QByteArray fileBytes(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// key=value lines of a monitor's summary.txt
QMap<QString, QString> summaryOf(const QString &dir)
{
    QMap<QString, QString> values;
    for (const QByteArray &line : fileBytes(dir + QStringLiteral("/summary.txt")).split('\n')) {
        const int equals = line.indexOf('=');
        if (equals > 0 && !values.contains(QString::fromLatin1(line.left(equals))))
            values.insert(QString::fromLatin1(line.left(equals)),
                          QString::fromLatin1(line.mid(equals + 1)));
    }
    return values;
}

QList<QJsonObject> jsonLines(const QByteArray &out)
{
    QList<QJsonObject> objects;
    for (const QByteArray &line : out.split('\n')) {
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

private:
    QProcessEnvironment environment(const Environment &extra) const;
    QProcess *start(const QStringList &arguments, const Environment &extra,
                    const QString &program = QStringLiteral(UPDATER_EXECUTABLE));
    Run run(const QStringList &arguments, const Environment &extra = {},
            const QString &program = QStringLiteral(UPDATER_EXECUTABLE));
    QString dumpOf(int monitor) const
    {
        return m_dump->path() + QStringLiteral("/%1").arg(monitor);
    }
    // Empty when the monitor received both packages byte for byte and closed each.
    QString receivedProblem(int monitor) const;

    std::unique_ptr<QTemporaryDir> m_dump;
    std::unique_ptr<QProcess> m_process;
};

void TestCommandLine::init()
{
    m_process.reset();
    m_dump = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dump->isValid());
}

QProcessEnvironment TestCommandLine::environment(const Environment &extra) const
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Headless: nothing of the command line may need a display.
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("WAYLAND_DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    env.remove(QStringLiteral("LANGUAGE"));
    env.remove(QStringLiteral("LC_ALL"));
    env.remove(QStringLiteral("LC_MESSAGES"));
    const QString preload = env.value(QStringLiteral("LD_PRELOAD"));
    // Under ASan its runtime stays first.
    env.insert(QStringLiteral("LD_PRELOAD"), preload.isEmpty()
                                                 ? QStringLiteral(VMON_PRELOAD)
                                                 : preload + QLatin1Char(':') + VMON_PRELOAD);
    env.insert(QStringLiteral("VMON_DUMP_DIR"), m_dump->path());
    // Dumps per monitor, in <dump>/<k>/, also when only one is attached.
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_dump->path() + QStringLiteral("/data"));
    for (auto it = extra.begin(); it != extra.end(); ++it)
        env.insert(it.key(), it.value());
    return env;
}

QProcess *TestCommandLine::start(const QStringList &arguments, const Environment &extra,
                                 const QString &program)
{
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
    if (!process || !process->waitForFinished(kRunTimeoutMs))
        return result;
    result.code = process->exitStatus() == QProcess::NormalExit ? process->exitCode() : -1;
    result.out = process->readAllStandardOutput();
    result.err = process->readAllStandardError();
    return result;
}

QString TestCommandLine::receivedProblem(int monitor) const
{
    const QString dir = dumpOf(monitor);
    const QByteArray app = fileBytes(QStringLiteral(UPDATER_APP_PACKAGE));
    const QByteArray lang = fileBytes(QStringLiteral(UPDATER_LANG_PACKAGE));
    const auto summary = summaryOf(dir);
    if (fileBytes(dir + QStringLiteral("/payload-0.bin")) != app.mid(128))
        return QStringLiteral("monitor %1: application payload differs").arg(monitor);
    if (fileBytes(dir + QStringLiteral("/payload-1.bin")) != lang.mid(128))
        return QStringLiteral("monitor %1: language payload differs").arg(monitor);
    if (summary.value(QStringLiteral("violations")) != QLatin1String("0") ||
        summary.value(QStringLiteral("closed-0")) != QLatin1String("1") ||
        summary.value(QStringLiteral("closed-1")) != QLatin1String("1"))
        return QStringLiteral("monitor %1: %2")
            .arg(monitor)
            .arg(QString::fromLatin1(fileBytes(dir + QStringLiteral("/summary.txt")).left(200)));
    return QString();
}

void TestCommandLine::exitCodes_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("said"); // on stdout or stderr

    const QStringList update{QStringLiteral("update")};
    QTest::newRow("0 updated") << update << Environment{} << 0 << "Update finished.";
    QTest::newRow("0 list") << QStringList{"list"} << Environment{} << 0 << kSerial1;
    QTest::newRow("0 info") << QStringList{"info"} << Environment{} << 0 << "valid";
    QTest::newRow("0 version") << QStringList{"--version"} << Environment{} << 0 << "0.0.2";
    QTest::newRow("0 help names the exit codes")
        << QStringList{"--help"} << Environment{} << 0 << "77       a monitor was found";
    QTest::newRow("1 model") << update << Environment{{"VMON_MODEL", "0x13"}} << 1
                             << "Model does not match.";
    QTest::newRow("5 unplugged") << update << Environment{{"VMON_FAULTS", "5:unplug"}} << 5
                                 << "Communication failed.";
    // Too short to hold a status, or the identity's fields: no acknowledgement, no identity.
    QTest::newRow("5 reply without status") << update << Environment{{"VMON_FAULTS", "5:tiny"}} << 5
                                            << "reply of 1 byte(s) has no status";
    QTest::newRow("7 identity reply too short")
        << update << Environment{{"VMON_FAULTS", "1:short"}} << 7 << "Can't connect to device.";
    QTest::newRow("6 refused frame")
        << update << Environment{{"VMON_FAULTS", "5:refuse"}} << 6 << "Communication failed.";
    QTest::newRow("7 identity refused")
        << update << Environment{{"VMON_FAULTS", "1:refuse"}} << 7 << "Can't connect to device.";
    QTest::newRow("64 unknown command")
        << QStringList{"updat"} << Environment{} << 64 << "Unknown command";
    QTest::newRow("64 two selectors") << QStringList{"update", "--all", "--serial", kSerial1}
                                      << Environment{} << 64 << "Choose one of";
    QTest::newRow("64 bad wait") << QStringList{"update", "--wait", "soon"} << Environment{} << 64
                                 << "--wait";
    QTest::newRow("64 several, none chosen")
        << update << Environment{{"VMON_COUNT", "2"}} << 64 << "--all";
    QTest::newRow("69 none attached")
        << update << Environment{{"VMON_ABSENT", "1"}} << 69 << "No monitor found.";
    QTest::newRow("69 serial not attached")
        << QStringList{"update", "--serial", "NOSUCHSERIAL"} << Environment{} << 69 << kSerial1;
    QTest::newRow("69 path not attached")
        << QStringList{"update", "--path", "vmon:9"} << Environment{} << 69 << "matches";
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
    QVERIFY2(result.code == code, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
    // Refused before a byte went out, when the monitors were the problem.
    if (code == 64 || code == 77)
        for (int monitor = 1; monitor <= 2; ++monitor)
            QCOMPARE(summaryOf(dumpOf(monitor)).value(QStringLiteral("requests"), "0"), "0");
}

void TestCommandLine::verboseLogsTheReason_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QString>("logged"); // empty: nothing of vantor.* on stderr
    const Environment refuse{{"VMON_FAULTS", "5:refuse"}};
    QTest::newRow("silent by default") << QStringList{"update"} << refuse << QString();
    QTest::newRow("refusal, --verbose")
        << QStringList{"update", "--verbose"} << refuse
        << "vantor.transfer: [VM2612160001] application package, frame 4: refused with status 0x01";
    QTest::newRow("refusal, QT_LOGGING_RULES")
        << QStringList{"update"}
        << Environment{{"VMON_FAULTS", "5:refuse"}, {"QT_LOGGING_RULES", "vantor.*=true"}}
        << "frame 4: refused with status 0x01";
    QTest::newRow("time-out, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_FAULTS", "3:noreply"}}
        << "frame 2: reply read failed: no reply within 30000 ms";
    QTest::newRow("gate values, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_MODEL", "0x13"}}
        << "model byte 0x13 against hardware type 0x1200";
    QTest::newRow("denied open, --verbose")
        << QStringList{"update", "--verbose"} << Environment{{"VMON_DENY", "1"}}
        << "errno 13 (Permission denied), hidapi: Failed to open a device with path 'vmon:1'";
}

void TestCommandLine::verboseLogsTheReason()
{
    QFETCH(QStringList, arguments);
    QFETCH(Environment, env);
    QFETCH(QString, logged);
    const Run result = run(arguments, env);
    QVERIFY(result.code > 0);
    const QString err = QString::fromUtf8(result.err);
    if (logged.isEmpty())
        QVERIFY2(!err.contains(QLatin1String("vantor.")), qPrintable(err));
    else
        QVERIFY2(err.contains(logged), qPrintable(err));
}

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
    QSKIP("the variant with a malformed package is built only where Xlib's headers are");
#else
    QFETCH(QStringList, arguments);
    QFETCH(int, code);
    QFETCH(QString, said);
    const Run result = run(arguments, {}, QStringLiteral(UPDATER_BAD_PACKAGE_EXECUTABLE));
    QVERIFY2(result.code == code, result.err.constData());
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
    // No monitor saw a byte (the shim, never called, may not have written a dump at all).
    if (arguments.first() == QLatin1String("update"))
        QCOMPARE(summaryOf(dumpOf(1)).value("requests", "0"), QStringLiteral("0"));
#endif
}

void TestCommandLine::languageFollowsTheLocale_data()
{
    QTest::addColumn<Environment>("env");
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("said");
    const Environment japanese{{"LANG", "ja_JP.UTF-8"}};
    const QStringList info{"info"};
    QTest::newRow("C") << Environment{{"LANG", "C"}} << info << "Title:          Vantor Updater\n";
    QTest::newRow("POSIX") << Environment{{"LANG", "POSIX"}} << info
                           << "Title:          Vantor Updater\n";
    QTest::newRow("en_US") << Environment{{"LANG", "en_US.UTF-8"}} << info
                           << "Title:          Vantor Updater\n";
    QTest::newRow("ja_JP: info") << japanese << info << "Vantor アップデートツール";
    // The window's own text for the result, in the window's language.
    QTest::newRow("ja_JP: a refused frame")
        << Environment{{"LANG", "ja_JP.UTF-8"}, {"VMON_FAULTS", "5:refuse"}}
        << QStringList{"update"} << "通信に失敗しました";
}

void TestCommandLine::languageFollowsTheLocale()
{
    QFETCH(Environment, env);
    QFETCH(QStringList, arguments);
    QFETCH(QString, said);
    const Run result = run(arguments, env);
    QVERIFY(result.code >= 0);
    const QString all = QString::fromUtf8(result.out + result.err);
    QVERIFY2(all.contains(said), qPrintable(all));
}

void TestCommandLine::listJson()
{
    const Run result = run({"list", "--json"}, {{"VMON_COUNT", "3"},
                                                {"VMON_2_DENY", "1"},
                                                {"VMON_3_MODEL", "0x13"},
                                                {"VMON_3_HWREV", "0x42"},
                                                {"VMON_3_FW", "4.5.6"}});
    QCOMPARE(result.code, 0);
    const QJsonDocument document = QJsonDocument::fromJson(result.out);
    QVERIFY2(document.isArray(), result.out.constData());
    const QJsonArray list = document.array();
    QCOMPARE(list.size(), 3);

    QCOMPARE(list[0]["serial"].toString(), QString::fromLatin1(kSerial1));
    QCOMPARE(list[0]["path"].toString(), QStringLiteral("vmon:1"));
    QCOMPARE(list[0]["model"].toInt(), 0x12);
    QCOMPARE(list[0]["hw_revision"].toInt(), 0x41);
    QCOMPARE(list[0]["firmware"].toString(), QStringLiteral("V2.3.5"));
    QCOMPARE(list[0]["verdict"].toString(), QStringLiteral("ok"));
    QCOMPARE(list[1]["serial"].toString(), QString::fromLatin1(kSerial2));
    QCOMPARE(list[1]["verdict"].toString(), QStringLiteral("permission-denied"));
    QCOMPARE(list[2]["model"].toInt(), 0x13);
    QCOMPARE(list[2]["hw_revision"].toInt(), 0x42);
    QCOMPARE(list[2]["firmware"].toString(), QStringLiteral("V4.5.6"));
    QCOMPARE(list[2]["verdict"].toString(), QStringLiteral("model-mismatch"));

    // The identity query and the end frame; nothing else.
    for (int monitor : {1, 3}) {
        const QString summary = QString::fromLatin1(fileBytes(dumpOf(monitor) + "/summary.txt"));
        QCOMPARE(summaryOf(dumpOf(monitor)).value("requests"), QStringLiteral("2"));
        QVERIFY2(summary.contains("request=identity") && summary.contains("request=end"),
                 qPrintable(summary));
    }
    QCOMPARE(summaryOf(dumpOf(2)).value("requests", "0"), QStringLiteral("0"));
}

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
    QVERIFY2(result.code == 6, result.err.constData());
    QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
    QVERIFY2(receivedProblem(3).isEmpty(), qPrintable(receivedProblem(3)));

    const QList<QJsonObject> events = jsonLines(result.out);
    QVERIFY(!events.isEmpty());
    QMap<QString, QJsonObject> results;
    for (const QJsonObject &event : events)
        if (event["event"] == "result")
            results.insert(event["serial"].toString(), event);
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
    QTest::newRow("appears late") << Environment{{"VMON_APPEAR_MS", "1200"}} << "20" << 0;
    QTest::newRow("never appears") << Environment{{"VMON_ABSENT", "1"}} << "1" << 69;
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

void TestCommandLine::progressOnAPipeHasNoControlCharacters()
{
    const Run result = run({"update"});
    QCOMPARE(result.code, 0);
    QVERIFY(result.out.contains("application package: 50%"));
    for (const char c : result.out + result.err)
        QVERIFY2(c == '\n' || static_cast<unsigned char>(c) >= 0x20,
                 qPrintable(QStringLiteral("control character 0x%1").arg(int(c), 2, 16)));
}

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
        identities += kind == "identity";
        progress += kind == "progress";
    }
    QCOMPARE(identities, 2); // once per package
    // Throttled: far fewer than the 1 199 frames, yet the start and end of each package.
    QVERIFY2(progress >= 4 && progress < 120, qPrintable(QString::number(progress)));
    const QJsonObject last = events.last();
    QCOMPARE(last["event"].toString(), QStringLiteral("result"));
    QCOMPARE(last["code"].toInt(), 0);
    QCOMPARE(last["message"].toString(), QStringLiteral("Update finished."));
}

void TestCommandLine::secondInterruptStopsAfterAFrame()
{
    // At the pace of a real link the application package takes about 16 s.
    QProcess *process = start({"update"}, {{"VMON_REPORT_INTERVAL_US", "1000"}});
    QVERIFY(process);
    QByteArray out;
    QTRY_VERIFY_WITH_TIMEOUT((out += process->readAllStandardOutput()).contains("package: 10%"),
                             30000);
    ::kill(pid_t(process->processId()), SIGINT);
    QByteArray err;
    QTRY_VERIFY2_WITH_TIMEOUT((err += process->readAllStandardError()).contains("Ctrl+C again"),
                              err.constData(), 10000);
    QCOMPARE(process->state(), QProcess::Running);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(30000));
    QCOMPARE(process->exitStatus(), QProcess::NormalExit);
    QCOMPARE(process->exitCode(), 130);

    // The frame on the wire got its reply, the package its end frame, and nothing came after.
    const auto summary = summaryOf(dumpOf(1));
    QCOMPARE(summary.value("violations"), QStringLiteral("0"));
    QStringList requests;
    for (const QByteArray &line : fileBytes(dumpOf(1) + "/summary.txt").split('\n'))
        if (line.startsWith("request="))
            requests << QString::fromLatin1(line);
    QVERIFY(requests.size() > 3);
    QVERIFY2(requests.last().startsWith("request=end"), qPrintable(requests.last()));
    QVERIFY2(requests.filter(QStringLiteral("bin=1")).isEmpty(), "the language package began");
    QVERIFY(fileBytes(dumpOf(1) + "/payload-0.bin").size() <
            fileBytes(QStringLiteral(UPDATER_APP_PACKAGE)).size() - 128);
}

void TestCommandLine::loopUpdatesEachMonitorOnce()
{
    QProcess *process =
        start({"update", "--loop", "--json"}, {{"VMON_COUNT", "2"}, {"VMON_2_APPEAR_MS", "1500"}});
    QVERIFY(process);
    QByteArray out;
    const auto results = [&out, process] {
        out += process->readAllStandardOutput();
        return out.count("\"event\":\"result\"");
    };
    QTRY_VERIFY_WITH_TIMEOUT(results() == 2, 30000);
    // Both stay plugged in: polling goes on, and neither is updated again.
    QTest::qWait(1000);
    QCOMPARE(results(), 2);
    ::kill(pid_t(process->processId()), SIGINT);
    QVERIFY(process->waitForFinished(10000));
    QCOMPARE(process->exitCode(), 0);
    const QByteArray err = process->readAllStandardError();
    QVERIFY2(err.contains("Updated: 2"), err.constData());
    QVERIFY2(receivedProblem(1).isEmpty(), qPrintable(receivedProblem(1)));
    QVERIFY2(receivedProblem(2).isEmpty(), qPrintable(receivedProblem(2)));
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
