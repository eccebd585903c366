// docs/history-server.md followed as a new administrator would: every block marked
// "walk-through" in it, in order, against a bare throwaway PostgreSQL cluster (the document makes
// its TLS, roles, grants and certificates), with two stations; then the real program updates the
// virtual monitors from those stations and the record is read, verified and refused as the
// document says.

#include "device/monitorlock.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "testpolicy.h"

#include <QtTest>

#include <memory>

namespace {

// A deadline for one step (a shell block, a program run): generous, since the machine is shared.
constexpr int kStepTimeoutMs = 180000;
// The kind begins right after the trailing space, so a mark written without that space is not
// found.
constexpr const char *kMark = "<!-- walk-through: ";
// The document's names, replaced by the test's own.
constexpr const char *kDocumentStation = "returns-desk-2";
// The closing slash is part of the match, so the replacement has to end in one too.
constexpr const char *kDocumentEtc = "/etc/vantor-updater/";
// The colons keep the replacement to a port standing between two of them; a bare 5432 elsewhere in
// the document stays.
constexpr const char *kDocumentPort = ":5432:";
// The space at the end keeps a longer user name that merely starts the same from matching.
constexpr const char *kDocumentServerUser = "-o postgres ";

// One step of the document, with its text as written there; the test's own names are put in when
// the block is run.
struct Block
{
    QString kind; // what follows the mark: where and how the block runs
    // The lines between the fences, each ended by a newline, without the fences themselves.
    QString text;
};

// The marked blocks of the document, in order: a mark line, then a fenced block.
QList<Block> walkThrough(const QString &path)
{
    // An unreadable document and a mark without its block both give an empty list, which
    // documentMarksEveryStep() reports as a failure.
    QFile doc(path);
    if (!doc.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(doc.readAll()).split(QLatin1Char('\n'));
    QList<Block> blocks;
    // The loop below moves the same index through a block's lines, so text inside a block is never
    // looked at as a mark.
    for (int i = 0; i < lines.size(); ++i) {
        if (!lines.at(i).startsWith(QLatin1String(kMark)))
            continue;
        Block block;
        block.kind = lines.at(i).mid(int(qstrlen(kMark)));
        // Cuts from the end of the comment on. For a line marked pg_hba.conf, 15 characters follow
        // the mark and " -->" starts at 11, so 4 are chopped and "pg_hba.conf" is left. With no "
        // -->" in the line, indexOf() gives -1, the whole string is chopped, and the empty kind is
        // not among the known ones.
        block.kind.chop(block.kind.size() - block.kind.indexOf(QLatin1String(" -->")));
        if (i + 1 >= lines.size() || !lines.at(i + 1).startsWith(QLatin1String("```")))
            return {}; // a mark without its block: the test must not guess
        // Starts two lines on, past the mark and the opening fence, and stops at the closing
        // fence, which the outer loop's own step then passes.
        for (i += 2; i < lines.size() && !lines.at(i).startsWith(QLatin1String("```")); ++i)
            block.text += lines.at(i) + QLatin1Char('\n');
        blocks << block;
    }
    return blocks;
}

// The outcome of one process. A code of -1 covers a program that did not start, ran past the
// deadline or crashed; in the first two cases err holds the reason instead of the program's own
// stderr.
struct Finished
{
    int code = -1;
    QString out;
    QString err;
    QString why() const
    {
        // stderr and stdout go in with a single arg() call, so a percent sign and digit in stderr
        // cannot be taken for the place of stdout. Only the last 800 characters of stdout are
        // shown.
        return QStringLiteral("exit %1; stderr: %2; stdout: %3").arg(code).arg(err, out.right(800));
    }
};

// Runs a program to its end and gathers its output. It does not fail the test itself; callers look
// at the code and put why() in their message.
Finished runProcess(const QString &program, const QStringList &arguments,
                    const QProcessEnvironment &env, const QString &folder,
                    const QByteArray &input = QByteArray())
{
    QProcess process;
    process.setProcessEnvironment(env);
    process.setWorkingDirectory(folder);
    process.start(program, arguments);
    Finished result;
    if (!process.waitForStarted()) {
        result.err = process.errorString();
        return result;
    }
    process.write(input);
    // Closing stdin gives a program that reads it, such as psql with "-f -", its end of file; left
    // open, the program would wait until the deadline.
    process.closeWriteChannel();
    if (!process.waitForFinished(kStepTimeoutMs)) {
        process.kill();
        // Waits for the killed process to be gone before the QProcess is destroyed. What it had
        // printed is not kept.
        process.waitForFinished();
        result.err = QStringLiteral("did not end");
        return result;
    }
    // exitCode() has no meaning after a crash, so a crash is turned into -1 and cannot pass for
    // success.
    result.code = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromUtf8(process.readAllStandardOutput());
    result.err = QString::fromUtf8(process.readAllStandardError());
    return result;
}

// Reads output that has one JSON object to a line. A line that is not JSON parses to an empty
// object, whose event name is the empty string, so it is skipped without an error.
QList<QJsonObject> eventsOf(const QString &out, const QString &kind)
{
    QList<QJsonObject> found;
    for (const QString &line : out.split(QLatin1Char('\n'))) {
        const QJsonObject event = QJsonDocument::fromJson(line.toUtf8()).object();
        if (event.value(QLatin1String("event")).toString() == kind)
            found << event;
    }
    return found;
}

} // namespace

// The slots build on each other, and Qt Test runs them in the order they are declared: the blocks
// are read, checked, run to set up the server, and then the stations use it. The cluster, the
// homes under m_dir and the rows in the database carry over from one to the next, so a slot moved
// up or run alone finds its ground missing; m_setUp makes the later ones say so.
class TestHistoryServerWalkThrough : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void documentMarksEveryStep();
    void walkThroughSetsUpTheServer();
    void stationsSendTheirRecord();
    void documentedRefusals_data();
    void documentedRefusals();

private:
    // A folder for each person or machine the document speaks of: postgres, owner, authority and
    // the stations.
    QString home(const QString &who) const { return m_dir.filePath(who); }
    // Shared by all steps, so a file one block writes under a relative name is there for a later
    // block, whoever runs it.
    QString workFolder() const { return m_dir.filePath(QStringLiteral("work")); }
    // Where someone types the document's commands: their own home and settings, and db.example
    // dialled at the cluster's address and port (the host name is still what TLS checks).
    QProcessEnvironment environment(const QString &who, bool monitor) const;
    // An empty station leaves the document's station name as it stands.
    QString substituted(QString text, const QString &station) const;
    // Fills in error when it returns false, and leaves it alone otherwise.
    bool runBlock(const Block &block, const QString &station, QString *error);
    // The real program as a station, in the same environment as the station's shell.
    Finished program(const QString &station, const QStringList &arguments) const;
    // The connection string the document's last settings block gives a station.
    QString configuredServer(const QString &station) const;

    std::unique_ptr<PgCluster> m_cluster;
    QTemporaryDir m_dir;
    QList<Block> m_blocks;
    // The document's own name comes first, then a second station. The names must stay in sorted
    // order: stationsSendTheirRecord() compares lists built from them with sorted ones.
    const QStringList m_stations{QLatin1String(kDocumentStation), QStringLiteral("returns-desk-5")};
    // True once each set-up block has run without error; the later slots refuse to start without
    // it.
    bool m_setUp = false;
};

void TestHistoryServerWalkThrough::initTestCase()
{
    QVERIFY(m_dir.isValid());
    // Read without asking for a cluster, so documentMarksEveryStep() can check the document on a
    // machine that has no PostgreSQL.
    m_blocks = walkThrough(QStringLiteral(SOURCE_DIR "/docs/history-server.md"));
    m_cluster = std::make_unique<PgCluster>(PgCluster::Setup::Bare);
    QVERIFY(QDir().mkpath(workFolder()));
    // The document's `vantor-updater` is this build's.
    QVERIFY(QDir().mkpath(m_dir.filePath(QStringLiteral("bin"))));
    // environment() puts this bin folder first on PATH, so a block that types the program's plain
    // name gets this link.
    QVERIFY(QFile::link(QStringLiteral(UPDATER_EXECUTABLE),
                        m_dir.filePath(QStringLiteral("bin/vantor-updater"))));
}

void TestHistoryServerWalkThrough::documentMarksEveryStep()
{
    // The list is checked both ways: an unknown kind fails in the loop, a missing one in the last
    // comparison. A new kind in the document has to be added here and looked at in runBlock(),
    // which runs a kind it has no branch for as a shell script.
    const QStringList known{QStringLiteral("on the server"),
                            QStringLiteral("postgresql.conf"),
                            QStringLiteral("SQL as a superuser"),
                            QStringLiteral("pg_hba.conf"),
                            QStringLiteral("as the owner"),
                            QStringLiteral("on each station"),
                            QStringLiteral("station settings"),
                            QStringLiteral("where the authority's key is"),
                            QStringLiteral("on each station, after an update")};
    QVERIFY2(!m_blocks.isEmpty(), "no walk-through blocks, or a mark without its block");
    QStringList kinds;
    for (const Block &block : qAsConst(m_blocks)) {
        QVERIFY2(known.contains(block.kind), qPrintable(block.kind));
        QVERIFY2(!block.text.trimmed().isEmpty(), qPrintable(block.kind));
        // Several blocks may be of one kind, so each kind is noted once.
        if (!kinds.contains(block.kind))
            kinds << block.kind;
    }
    // Every kind of step is there: a walk-through that lost one would still "pass" otherwise.
    kinds.sort();
    QStringList all = known;
    all.sort();
    // Both lists were sorted first because the document's order need not be the order above.
    QCOMPARE(kinds, all);
}

QProcessEnvironment TestHistoryServerWalkThrough::environment(const QString &who,
                                                              bool monitor) const
{
    // Only the program itself gets the environment with the virtual monitors; shell blocks, psql
    // and openssl get the ordinary one.
    QProcessEnvironment env = monitor ? programEnvironment(QStringLiteral(VMON_PRELOAD))
                                      : QProcessEnvironment::systemEnvironment();
    // Has to come before the inserts below, or it would take PGHOSTADDR and PGPORT out again.
    // keys() returns a list of its own, so removing entries while walking it is fine.
    for (const QString &name : env.keys()) {
        if (name.startsWith(QLatin1String("PG")) || name.startsWith(QLatin1String("VANTOR_")))
            env.remove(name);
    }
    // The language variables here take precedence over LANG, so LANG=C would have no effect on
    // messages while one of them is set.
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "LANGUAGE", "LC_ALL", "LC_MESSAGES"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("LANG"), QStringLiteral("C"));
    // libpq uses these two for what a connection string leaves out, so a string that names the
    // document's host but no address or port still reaches the test's cluster.
    env.insert(QStringLiteral("PGHOSTADDR"), QStringLiteral("127.0.0.1"));
    env.insert(QStringLiteral("PGPORT"), QString::number(m_cluster->port()));
    env.insert(QStringLiteral("PGDATA"), m_cluster->dataFolder());
    env.insert(QStringLiteral("HOME"), home(who));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home(who) + QStringLiteral("/config"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home(who) + QStringLiteral("/data"));
    env.insert(QStringLiteral("VMON_DUMP_DIR"), home(who) + QStringLiteral("/dump"));
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    // Unlike the homes, the lock folder is one for all stations.
    env.insert(QLatin1String(MonitorLock::kDirectoryVariable),
               m_dir.filePath(QStringLiteral("locks")));
    // Put in front of the existing PATH, which is still needed to find bash, psql and openssl.
    env.insert(QStringLiteral("PATH"), m_dir.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                           env.value(QStringLiteral("PATH")));
    return env;
}

// Puts the test's paths, port, server user and station into a copy of the document's text. With
// the cluster on port 54321, ":5432:" becomes ":54321:", colons kept. The replacements are plain
// text, wherever they occur, so the document has to write these names in exactly the form of the
// constants.
QString TestHistoryServerWalkThrough::substituted(QString text, const QString &station) const
{
    text.replace(QLatin1String(kDocumentEtc),
                 m_dir.filePath(QStringLiteral("etc/vantor-updater/")));
    text.replace(QLatin1String(kDocumentPort),
                 QStringLiteral(":%1:").arg(QString::number(m_cluster->port())));
    text.replace(QLatin1String(kDocumentServerUser),
                 QStringLiteral("-o %1 ").arg(m_cluster->serverUser()));
    if (!station.isEmpty())
        text.replace(QLatin1String(kDocumentStation), station);
    return text;
}

// Carries out one block in the way its kind asks: two kinds edit the cluster's files and restart
// it, one writes a station's settings, one goes to psql, and the rest run in bash.
bool TestHistoryServerWalkThrough::runBlock(const Block &block, const QString &station,
                                            QString *error)
{
    const QString text = substituted(block.text, station);
    // The message carries the text after substitution, so a failing step can be tried by hand as
    // it was run.
    const auto failed = [&](const QString &why) {
        *error = QStringLiteral("%1 [%2]: %3\n%4").arg(block.kind, station, why, text);
        return false;
    };
    const auto restart = [&]() {
        // The document reloads; a restart is the same for this step and done when it returns.
        QString why;
        return m_cluster->stop() && m_cluster->start(&why) ? true : failed(why);
    };
    if (block.kind == QLatin1String("postgresql.conf")) {
        // Appended, because PostgreSQL lets the last value win when a setting appears more than
        // once; what the cluster was made with stays in force where the document says nothing.
        QFile conf(m_cluster->dataFolder() + QStringLiteral("/postgresql.conf"));
        if (!conf.open(QIODevice::Append) || conf.write(text.toUtf8()) < 0)
            return failed(QStringLiteral("cannot write postgresql.conf"));
        // Closing writes out what is still buffered; the restart must find the whole file.
        conf.close();
        return restart();
    }
    // Here the file is replaced, since PostgreSQL goes by the first line that matches a connection
    // and earlier lines would decide before the document's. For the same reason the test's socket
    // line stands on top: the superuser SQL step connects through that socket and would otherwise
    // depend on what the document says of local logins.
    if (block.kind == QLatin1String("pg_hba.conf")) {
        // The test's own superuser socket line, then the document's (which replace the earlier).
        QFile hba(m_cluster->dataFolder() + QStringLiteral("/pg_hba.conf"));
        if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            hba.write("local all all scram-sha-256\n" + text.toUtf8()) < 0)
            return failed(QStringLiteral("cannot write pg_hba.conf"));
        hba.close();
        return restart();
    }
    if (block.kind == QLatin1String("station settings")) {
        // The place under XDG_CONFIG_HOME as environment() sets it for this station. The file is
        // truncated, so when the document has several settings blocks the last one run counts,
        // which is also how configuredServer() reads them.
        const QString folder = home(station) + QStringLiteral("/config/vantor-updater");
        QFile file(folder + QStringLiteral("/vantor-updater.conf"));
        if (!QDir().mkpath(folder) || !file.open(QIODevice::WriteOnly | QIODevice::Truncate) ||
            file.write(text.toUtf8()) < 0)
            return failed(QStringLiteral("cannot write the settings"));
        return true;
    }
    Finished done;
    if (block.kind == QLatin1String("SQL as a superuser")) {
        QProcessEnvironment env = environment(QStringLiteral("postgres"), false);
        // libpq dials PGHOSTADDR in preference to PGHOST, so with it left in, the socket folder
        // set next would not be used.
        env.remove(QStringLiteral("PGHOSTADDR"));
        env.insert(QStringLiteral("PGHOST"), m_cluster->socketFolder());
        env.insert(QStringLiteral("PGUSER"), QLatin1String(PgCluster::kAdmin));
        env.insert(QStringLiteral("PGPASSWORD"), QLatin1String(PgCluster::kAdminPassword));
        // Without ON_ERROR_STOP psql carries on after a failed statement and still ends with 0,
        // which would hide a broken step. -X keeps the developer's own psqlrc out, and "-f -"
        // reads the SQL from stdin.
        done = runProcess(QStringLiteral("psql"),
                          {QStringLiteral("-X"), QStringLiteral("-q"), QStringLiteral("-v"),
                           QStringLiteral("ON_ERROR_STOP=1"), QStringLiteral("-d"),
                           QStringLiteral("postgres"), QStringLiteral("-f"), QStringLiteral("-")},
                          env, workFolder(), text.toUtf8());
    } else {
        // Decides whose home and settings the shell sees. Blocks that are neither the server's nor
        // the owner's run as the station they are done for, or as the authority when they are done
        // for none.
        const QString who = block.kind == QLatin1String("on the server")
                                ? QStringLiteral("postgres")
                            : block.kind == QLatin1String("as the owner") ? QStringLiteral("owner")
                            : station.isEmpty() ? QStringLiteral("authority")
                                                : station;
        QDir().mkpath(home(who));
        // `sudo` stands for the rights to write the station's /etc, here the test's own folder.
        const QString script = QStringLiteral("set -e\nsudo() { \"$@\"; }\n") + text;
        // The script's set -e ends it at the first failing command, with that command's status;
        // without it bash would report just the last command and an earlier failure would go
        // unseen.
        done = runProcess(QStringLiteral("bash"), {QStringLiteral("-c"), script},
                          environment(who, false), workFolder());
    }
    if (done.code != 0)
        return failed(done.why());
    return true;
}

void TestHistoryServerWalkThrough::walkThroughSetsUpTheServer()
{
    REQUIRE_CLUSTER();
    QVERIFY(!m_blocks.isEmpty());
    // The document's order is kept, with a block done for both stations before the next block
    // starts.
    for (const Block &block : qAsConst(m_blocks)) {
        if (block.kind == QLatin1String("on each station, after an update"))
            continue; // stationsSendTheirRecord runs these once there is a record
        // A station's own step, or one that names the document's station, is done for each.
        const bool eachStation = block.kind == QLatin1String("on each station") ||
                                 block.kind == QLatin1String("station settings") ||
                                 block.text.contains(QLatin1String(kDocumentStation));
        // A list holding one empty string means once, for no station; an empty list would skip the
        // block.
        for (const QString &station : eachStation ? m_stations : QStringList{QString()}) {
            QString error;
            // The first failing block ends the slot with m_setUp still false, since later steps
            // rest on earlier ones.
            QVERIFY2(runBlock(block, station, &error), qPrintable(error));
        }
    }
    m_setUp = true;

    // Each station now logs in as its own role, over checked TLS.
    for (const QString &station : m_stations) {
        // No server is given on the command line, so this also shows that the settings the
        // document wrote are found and used.
        const Finished checked =
            program(station, {QStringLiteral("history"), QStringLiteral("check-server"),
                              QStringLiteral("--json")});
        QVERIFY2(checked.code == 0, qPrintable(checked.why()));
        // The whole output is read as a single object here, unlike that of update, which
        // eventsOf() takes line by line.
        const QJsonObject said = QJsonDocument::fromJson(checked.out.toUtf8()).object();
        QCOMPARE(said.value(QLatin1String("tls")).toBool(), true);
        QCOMPARE(said.value(QLatin1String("role")).toString(), station);
        QCOMPARE(said.value(QLatin1String("ok")).toBool(), true);
    }
}

Finished TestHistoryServerWalkThrough::program(const QString &station,
                                               const QStringList &arguments) const
{
    return runProcess(QStringLiteral(UPDATER_EXECUTABLE), arguments, environment(station, true),
                      workFolder());
}

// Gives the connection string from the server line of the settings, after the same substitutions
// runBlock() made, or an empty string when there is none.
QString TestHistoryServerWalkThrough::configuredServer(const QString &station) const
{
    QString server;
    for (const Block &block : m_blocks) {
        if (block.kind != QLatin1String("station settings"))
            continue;
        for (const QString &line : substituted(block.text, station).split(QLatin1Char('\n'))) {
            if (line.startsWith(QLatin1String("server=\"")))
                server = line.mid(8).chopped(1);
        }
    }
    return server;
}

void TestHistoryServerWalkThrough::stationsSendTheirRecord()
{
    REQUIRE_CLUSTER();
    QVERIFY2(m_setUp, "the walk-through did not set the server up");
    // One update for each station, and the checks below expect exactly one row for each. This slot
    // therefore has to run before documentedRefusals(), which adds rows.
    for (const QString &station : m_stations) {
        const Finished done =
            program(station, {QStringLiteral("update"), QStringLiteral("--json")});
        QVERIFY2(done.code == 0, qPrintable(done.why()));
        const QList<QJsonObject> results = eventsOf(done.out, QStringLiteral("result"));
        // One result, because VMON_COUNT gives the program a single virtual monitor.
        QCOMPARE(results.size(), 1);
        // The default of -1 makes a result without a code fail instead of reading as 0.
        QCOMPARE(results.first().value(QLatin1String("code")).toInt(-1), 0);
        // This event tells of a row held back for want of the server; documentedRefusals() expects
        // it once. With none held back, the push that follows must still end with 0.
        QVERIFY2(eventsOf(done.out, QStringLiteral("history-kept")).isEmpty(),
                 qPrintable(done.why()));
        const Finished push = program(station, {QStringLiteral("history"), QStringLiteral("push")});
        QVERIFY2(push.code == 0, qPrintable(push.why()));
    }

    // Every station reads every row, each with the role its certificate proved.
    const Finished read =
        program(m_stations.first(),
                {QStringLiteral("history"), QStringLiteral("--server"), QStringLiteral("--json")});
    QVERIFY2(read.code == 0, qPrintable(read.why()));
    QStringList seen;
    for (const QJsonValue &value : QJsonDocument::fromJson(read.out.toUtf8()).array()) {
        const QJsonObject row = value.toObject();
        // Pairs the station the row claims with the role it was sent under, for example
        // "returns-desk-2 returns-desk-2", so a row sent under the other station's role shows up
        // in the comparison.
        seen << row.value(QLatin1String("station")).toString() + QLatin1Char(' ') +
                    row.value(QLatin1String("login_role")).toString();
        // Compared as a JSON value, so a row that lacks the field fails as one with false does.
        QCOMPARE(row.value(QLatin1String("station_matches_login")), QJsonValue(true));
    }
    seen.sort();
    // Left unsorted, since m_stations is already in order, and compared below with the sorted rows
    // and with the query's ORDER BY.
    QStringList expected;
    for (const QString &station : m_stations)
        expected << station + QLatin1Char(' ') + station;
    QCOMPARE(seen, expected);
    // And the server itself says so.
    QString error;
    QCOMPARE(m_cluster->column(QStringLiteral("vantor"),
                               QStringLiteral("SELECT station || ' ' || login_role FROM updates "
                                              "ORDER BY station"),
                               &error),
             expected);
    // Each station was registered by the owner, bound to its own role.
    QStringList registered;
    for (const QString &station : m_stations)
        registered << station + QLatin1Char(' ') + station;
    registered.sort();
    QCOMPARE(m_cluster->column(QStringLiteral("vantor"),
                               QStringLiteral("SELECT name || ' ' || login_role FROM stations "
                                              "WHERE retired IS NULL ORDER BY name"),
                               &error),
             registered);

    // The blocks walkThroughSetsUpTheServer() passed over, run now that both stations have a
    // record to look at.
    for (const Block &block : qAsConst(m_blocks)) {
        if (block.kind != QLatin1String("on each station, after an update"))
            continue;
        for (const QString &station : m_stations) {
            QVERIFY2(runBlock(block, station, &error), qPrintable(error));
        }
    }
}

void TestHistoryServerWalkThrough::documentedRefusals_data()
{
    QTest::addColumn<QString>("change"); // what differs from the station's documented setting
    // What history push must end with; the update before it must end with 0 in each row.
    QTest::addColumn<int>("code");
    QTest::newRow("no sslmode=verify-full") << "no verify-full" << 78;
    QTest::newRow("sslmode=require") << "require" << 78;
    // documentedRefusals() tests for the other two changes by name and treats whatever is left as
    // this one.
    QTest::newRow("another authority") << "another authority" << 77;
}

void TestHistoryServerWalkThrough::documentedRefusals()
{
    QFETCH(QString, change);
    QFETCH(int, code);
    REQUIRE_CLUSTER();
    QVERIFY2(m_setUp, "the walk-through did not set the server up");
    const QString station = m_stations.first();
    QString server = configuredServer(station);
    // The changes below are text replacements that do nothing when their text is absent, and a row
    // would then run with the good setting. This makes sure there is something to replace, with
    // the & that the removal takes along.
    QVERIFY2(server.contains(QLatin1String("sslmode=verify-full&")), qPrintable(server));
    if (change == QLatin1String("no verify-full")) {
        // The & goes too, so the parameter after it moves up and the string stays well formed.
        server.remove(QStringLiteral("sslmode=verify-full&"));
    } else if (change == QLatin1String("require")) {
        server.replace(QStringLiteral("sslmode=verify-full"), QStringLiteral("sslmode=require"));
    } else {
        // Makes a self-signed certificate that did not sign the server's, for the station to trust
        // in place of the right one. -nodes leaves the key without a passphrase, so openssl does
        // not stop to ask for one.
        const Finished made =
            runProcess(QStringLiteral("openssl"),
                       {QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                        QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=another-ca"),
                        QStringLiteral("-keyout"), QStringLiteral("another-ca.key"),
                        QStringLiteral("-out"), QStringLiteral("another-ca.crt")},
                       environment(QStringLiteral("authority"), false), workFolder());
        QVERIFY2(made.code == 0, qPrintable(made.why()));
        // The first path is what substituted() makes of the document's
        // /etc/vantor-updater/db-ca.pem; the second is where openssl wrote its file, in
        // workFolder().
        server.replace(m_dir.filePath(QStringLiteral("etc/vantor-updater/db-ca.pem")),
                       m_dir.filePath(QStringLiteral("work/another-ca.crt")));
    }
    QString error;
    // Taken afresh in each row, because earlier slots and rows have left theirs in the table; the
    // checks below compare against this list, not against fixed numbers.
    const QStringList before =
        m_cluster->column(QStringLiteral("vantor"),
                          QStringLiteral("SELECT uid::text FROM updates ORDER BY uid"), &error);

    // The update is never held up: its row waits for the server.
    const QStringList elsewhere{QStringLiteral("--history-server"), server};
    const Finished done = program(
        station, QStringList{QStringLiteral("update"), QStringLiteral("--json")} + elsewhere);
    QVERIFY2(done.code == 0, qPrintable(done.why()));
    // Exactly one row is held back, the one this update made, as the previous row of the table
    // sent its own before it ended.
    QCOMPARE(eventsOf(done.out, QStringLiteral("history-kept")).size(), 1);
    const Finished refused = program(
        station, QStringList{QStringLiteral("history"), QStringLiteral("push")} + elsewhere);
    QVERIFY2(refused.code == code, qPrintable(refused.why()));
    // The list of uids has to be the same as before, so neither the update nor the refused push
    // got anything into the table.
    QCOMPARE(m_cluster->column(QStringLiteral("vantor"),
                               QStringLiteral("SELECT uid::text FROM updates ORDER BY uid"),
                               &error),
             before);

    // The documented setting sends it.
    const Finished push = program(station, {QStringLiteral("history"), QStringLiteral("push")});
    QVERIFY2(push.code == 0, qPrintable(push.why()));
    // One more than before: the row held back arrives once, neither lost nor doubled, and nothing
    // is left waiting for the next row of the table.
    QCOMPARE(m_cluster
                 ->column(QStringLiteral("vantor"),
                          QStringLiteral("SELECT uid::text FROM updates ORDER BY uid"), &error)
                 .size(),
             before.size() + 1);
    // Checks the record on the server after the late arrival as well, through the documented
    // setting.
    const Finished verified = program(
        station, {QStringLiteral("history"), QStringLiteral("verify"), QStringLiteral("--server")});
    QVERIFY2(verified.code == 0, qPrintable(verified.why()));
}

QTEST_GUILESS_MAIN(TestHistoryServerWalkThrough)
#include "tst_historyserverwalkthrough.moc"
