// A station's secrets in its connection string, its password and the path of its private key, never
// appear in anything the program prints or writes (standard output and error, the JSON and CSV
// forms, --verbose, the report's page, the local record), whatever the server does with the
// connection: take it, refuse it, or not be there.

#include "device/monitorlock.h"
#include "pgcluster.h"
#include "programenvironment.h"
#include "programrun.h"
#include "testpolicy.h"

#include <QtTest>

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <memory>

namespace {

// The limit covers one run of the program, not one row of the table: a row makes three runs, or
// four when its command is a push.
constexpr int kRunTimeoutMs = 120000;
constexpr const char *kDatabase = "secrets";
// Outputs are searched for this as a plain substring, so it has to be text the program would not
// print for another reason. It also goes into the connection string unquoted, so it must not hold
// spaces, quotes or backslashes.
constexpr const char *kPassword = "Pw-Leak-Probe-93b1";
// Every key file the connection strings name has this in its name.
constexpr const char *kKeyStem = "Sekr1t-key";

// A loopback port nothing listens on now.
int closedPort()
{
    // The socket is bound but never put into the listening state; the port number is all that is
    // wanted from it.
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    // sin_port is still zero here, which asks the kernel for a free port, and getsockname() then
    // writes the chosen one back into address.
    if (probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    if (probe >= 0)
        ::close(probe);
    // Zero when the socket could not be made, bound or asked for its address; callers get no other
    // sign of failure.
    return port;
}

// QFile::copy() does not overwrite, so an older copy goes first; that there was none to remove is
// no error. The mode is set afterwards with chmod(), which the umask does not touch, so 0600 or
// 0644 is exactly what the copy ends up with.
bool copyKey(const QString &from, const QString &to, mode_t mode)
{
    QFile::remove(to);
    return QFile::copy(from, to) && ::chmod(QFile::encodeName(to).constData(), mode) == 0;
}

} // namespace

// initTestCase() prepares one cluster, two stations and their key copies for the whole table;
// init() then gives each row a folder of its own. A row turns its server's name into a connection
// string with server(), passes that to the program through run(), and searches what comes back.
// The cluster and the keys are shared by the rows, so a row must leave them as it found them.
class TestHistoryServerSecrets : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void secretsNeverShow_data();
    void secretsNeverShow();

private:
    // Uses m_dir for the program's home, so m_dir has to be set before the first call.
    ProgramRun run(const QStringList &arguments) const;
    // The connection string for one of the servers of the table.
    QString server(const QString &which) const;

    std::unique_ptr<PgCluster> m_cluster;
    // The path of this folder is itself one of the secrets searched for. It is kept apart from
    // m_dir, whose paths the program may well print, and it outlives the rows, while m_dir is
    // replaced before each.
    QTemporaryDir m_keys{QStringLiteral("/tmp/keys-XXXXXX")};
    // Home, local record, locks and report page of the current row.
    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_certA;
    QString m_certB;
    QString m_keyA;
    QString m_keyB;
    QString m_keyOthersRead;
    // Set by the last statement of initTestCase(), so it stays false if a step before that failed.
    bool m_ready = false;
};

void TestHistoryServerSecrets::initTestCase()
{
    QVERIFY(m_keys.isValid());
    m_cluster = std::make_unique<PgCluster>();
    // With no cluster there is nothing to prepare. Each row meets REQUIRE_CLUSTER() before it
    // looks at m_ready.
    if (!m_cluster->isRunning())
        return;
    QString error;
    QVERIFY2(m_cluster->createDatabase(QLatin1String(kDatabase), &error), qPrintable(error));
    // Qt Test calls init() before test functions but not before initTestCase(), and run() below
    // already needs a folder.
    m_dir = std::make_unique<QTemporaryDir>();
    const ProgramRun init =
        run({QStringLiteral("history"), QStringLiteral("init-server"),
             QStringLiteral("--history-server"),
             m_cluster->connectionString(QLatin1String(kDatabase), QLatin1String(PgCluster::kOwner),
                                         QLatin1String(PgCluster::kOwnerPassword))});
    QVERIFY2(init.code == 0, qPrintable(init.why()));
    // The grants are read out of the document instead of being repeated here, so the stations of
    // this test have the rights an administrator following it would give.
    QVERIFY2(m_cluster->admin(
                 QLatin1String(kDatabase),
                 PgCluster::documentedGrants(QStringLiteral(SOURCE_DIR "/docs/history-server.md")),
                 &error),
             qPrintable(error));
    // Where addStation() put the keys; the connection strings name the copies made below, never
    // these paths.
    QString keyA;
    QString keyB;
    QVERIFY2(m_cluster->addStation(QStringLiteral("desk-A"), &m_certA, &keyA, &error),
             qPrintable(error));
    QVERIFY2(m_cluster->addStation(QStringLiteral("desk-B"), &m_certB, &keyB, &error),
             qPrintable(error));
    // The keys under names the outputs are searched for.
    m_keyA = m_keys.filePath(QLatin1String(kKeyStem) + QStringLiteral("-a.pem"));
    m_keyB = m_keys.filePath(QLatin1String(kKeyStem) + QStringLiteral("-b.pem"));
    // The same key as m_keyA, but with mode 0644, for the server called "refuses the key".
    m_keyOthersRead = m_keys.filePath(QLatin1String(kKeyStem) + QStringLiteral("-open.pem"));
    QVERIFY(copyKey(keyA, m_keyA, 0600));
    QVERIFY(copyKey(keyB, m_keyB, 0600));
    // libpq refuses a key others may read, and names the file when it does.
    QVERIFY(copyKey(keyA, m_keyOthersRead, 0644));
    m_ready = true;
}

void TestHistoryServerSecrets::init()
{
    // Assigning the new folder destroys the old QTemporaryDir, which deletes its files, so no row
    // sees the local record or the page of the one before.
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

ProgramRun TestHistoryServerSecrets::run(const QStringList &arguments) const
{
    QProcessEnvironment env = programEnvironment(QStringLiteral(VMON_PRELOAD));
    // The connection must come from the command line alone. libpq takes the PG variables as
    // defaults for what a connection string leaves out, so one set on the developer's machine
    // could change which case a row tests.
    for (const char *name : {"VANTOR_HISTORY_SERVER", "VANTOR_OPERATOR", "VANTOR_STATION",
                             "PGPASSWORD", "PGPASSFILE", "PGSERVICE", "PGSSLKEY", "PGSSLCERT"})
        env.remove(QLatin1String(name));
    // Runs within a row share this home: that is how a push finds the row an earlier update left,
    // and how the last run can read the local record.
    const QString home = m_dir->filePath(QStringLiteral("bench"));
    env.insert(QStringLiteral("HOME"), home);
    env.insert(QStringLiteral("VMON_DUMP_DIR"), home + QStringLiteral("/dump"));
    env.insert(QStringLiteral("VMON_COUNT"), QStringLiteral("1"));
    env.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    env.insert(QLatin1String(MonitorLock::kDirectoryVariable),
               m_dir->filePath(QStringLiteral("locks")));
    return ProgramRun::of(QStringLiteral(UPDATER_EXECUTABLE), arguments, env, kRunTimeoutMs);
}

QString TestHistoryServerSecrets::server(const QString &which) const
{
    // The leading space parts it from the key=value pair before it. All four strings end with the
    // password, even though the stations identify themselves by certificate.
    const QString password = QStringLiteral(" password=") + QLatin1String(kPassword);
    const QString database = QLatin1String(kDatabase);
    const QString role = QStringLiteral("desk-A");
    if (which == QLatin1String("accepts"))
        return m_cluster->stationConnectionString(database, role, m_certA, m_keyA) + password;
    if (which == QLatin1String("refuses the certificate")) // desk-B's, for desk-A's role
        return m_cluster->stationConnectionString(database, role, m_certB, m_keyB) + password;
    if (which == QLatin1String("refuses the key"))
        return m_cluster->stationConnectionString(database, role, m_certA, m_keyOthersRead) +
               password;
    // Not there: the same string for a port nothing listens on.
    return QStringLiteral("host=localhost hostaddr=127.0.0.1 port=%1 dbname=%2 user=%3 "
                          "sslmode=verify-full sslrootcert=%4 sslcert=%5 sslkey=%6")
               .arg(closedPort())
               .arg(database, role, m_cluster->caFile(), m_certA, m_keyA) +
           password;
}

// Crosses 17 commands with 4 servers into 68 rows, named like "push --json, server not there".
void TestHistoryServerSecrets::secretsNeverShow_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("server");
    const QStringList history{QStringLiteral("history")};
    // First the name for the test's log, then the arguments. PAGE is a placeholder: this function
    // runs before the rows' init(), so the row's folder, and with it the page's path, is not known
    // yet.
    const QList<QPair<const char *, QStringList>> commands{
        {"update", {QStringLiteral("update")}},
        {"update --json", {QStringLiteral("update"), QStringLiteral("--json")}},
        {"history --server", history + QStringList{QStringLiteral("--server")}},
        {"history --server --json",
         history + QStringList{QStringLiteral("--server"), QStringLiteral("--json")}},
        {"history --server --csv",
         history + QStringList{QStringLiteral("--server"), QStringLiteral("--csv")}},
        {"push", history + QStringList{QStringLiteral("push")}},
        {"push --json", history + QStringList{QStringLiteral("push"), QStringLiteral("--json")}},
        {"init-server", history + QStringList{QStringLiteral("init-server")}},
        {"init-server --json",
         history + QStringList{QStringLiteral("init-server"), QStringLiteral("--json")}},
        {"check-server", history + QStringList{QStringLiteral("check-server")}},
        {"check-server --json",
         history + QStringList{QStringLiteral("check-server"), QStringLiteral("--json")}},
        {"verify --server",
         history + QStringList{QStringLiteral("verify"), QStringLiteral("--server")}},
        {"verify --server --json",
         history + QStringList{QStringLiteral("verify"), QStringLiteral("--server"),
                               QStringLiteral("--json")}},
        {"report --server",
         history + QStringList{QStringLiteral("report"), QStringLiteral("--server")}},
        {"report --server --json",
         history + QStringList{QStringLiteral("report"), QStringLiteral("--server"),
                               QStringLiteral("--json")}},
        {"report --server --csv",
         history + QStringList{QStringLiteral("report"), QStringLiteral("--server"),
                               QStringLiteral("--csv")}},
        {"report --server --html",
         history + QStringList{QStringLiteral("report"), QStringLiteral("--server"),
                               QStringLiteral("--html"), QStringLiteral("PAGE")}},
    };
    // The first three names must be spelled as server() compares them. Any other name, "not there"
    // among them, gets the string for the closed port, so a misspelt one would quietly test that
    // case instead.
    for (const char *server :
         {"accepts", "refuses the certificate", "refuses the key", "not there"}) {
        for (const auto &[name, command] : commands)
            QTest::newRow(qPrintable(
                QStringLiteral("%1, server %2").arg(QLatin1String(name), QLatin1String(server))))
                << command << QString::fromLatin1(server);
    }
}

void TestHistoryServerSecrets::secretsNeverShow()
{
    QFETCH(QStringList, command);
    QFETCH(QString, server);
    REQUIRE_CLUSTER();
    QVERIFY2(m_ready, "the cluster was not prepared");
    const QString page = m_dir->filePath(QStringLiteral("report.html"));
    // Changes the argument in the --html rows; the other commands do not contain the word.
    command.replaceInStrings(QStringLiteral("PAGE"), page);
    const bool push = command.contains(QLatin1String("push"));
    if (push) {
        // A row waiting, so that push has to connect.
        const ProgramRun pending = run({QStringLiteral("update")});
        QVERIFY2(pending.code == 0, qPrintable(pending.why()));
    }
    // The fetched variable hides the method of the same name, hence this->. The string is made
    // once, so the plain and the --verbose run of a row use the same port.
    const QString connection = this->server(server);
    // The stem finds a key's name printed without its folder, and the folder finds a path whose
    // file name was left out.
    const QStringList secrets{QLatin1String(kPassword), QLatin1String(kKeyStem), m_keys.path()};
    // QVERIFY2 returns from the lambda, not from the test: after a leak the row is marked failed,
    // but the remaining outputs are still searched and reported.
    const auto check = [&](const QString &what, const QString &text) {
        for (const QString &secret : secrets) {
            QVERIFY2(!text.contains(secret),
                     qPrintable(QStringLiteral("%1 shows %2: %3").arg(what, secret, text)));
        }
    };
    for (const bool verbose : {false, true}) {
        QStringList arguments =
            command + QStringList{QStringLiteral("--history-server"), connection};
        if (verbose)
            arguments << QStringLiteral("--verbose");
        const ProgramRun done = run(arguments);
        // Any ordinary exit code will do, since refusals are part of the table; only a negative
        // one fails the row here.
        QVERIFY2(done.code >= 0, qPrintable(done.why()));
        // Said at all: a command that printed nothing would pass without showing anything.
        QVERIFY2(!done.all().trimmed().isEmpty(), qPrintable(done.why()));
        check(verbose ? QStringLiteral("stdout --verbose") : QStringLiteral("stdout"), done.out);
        check(verbose ? QStringLiteral("stderr --verbose") : QStringLiteral("stderr"), done.err);
        // Commands without --html write no page, so a file that cannot be opened is passed over.
        QFile html(page);
        if (html.open(QIODevice::ReadOnly))
            check(QStringLiteral("the page"), QString::fromUtf8(html.readAll()));
    }
    // Nor in what the station keeps of its rows (a reason a row waits, for one).
    const ProgramRun local = run({QStringLiteral("history"), QStringLiteral("--json")});
    QVERIFY2(local.code == 0, qPrintable(local.why()));
    check(QStringLiteral("the local record"), local.all());
}

// No display is needed for this test, so it gets a QCoreApplication. The .moc file is included
// because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestHistoryServerSecrets)
#include "tst_historyserversecrets.moc"
