/*
 * Builds a throwaway PostgreSQL cluster in a temporary folder and gives tests connection strings,
 * client certificates and superuser SQL for it. The constructor runs the whole setup, and the
 * first step that fails ends it with the reason in m_skipReason. Server programs go through run(),
 * which switches to the user nobody when the test is root; SQL goes through session(), as the
 * superuser over the Unix socket. m_binDir, m_asNobody and m_port are filled in along the way and
 * read by what follows, so the order of steps in setUp() matters.
 */
#include "pgcluster.h"

#include <QCollator>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>

namespace {

// Longer than the 30 seconds start() gives pg_ctl, so a server slow to come up is reported by
// pg_ctl, with its log, before this limit cuts in.
constexpr int kCommandTimeoutMs = 60000;
constexpr const char *kNobody = "nobody";

// Debian keeps the server's programs out of PATH, one folder per major version: the newest wins.
QString findBinDir()
{
    // Where the folder does not exist the list is empty, and the search goes straight on to PATH.
    QStringList versions = QDir(QStringLiteral("/usr/lib/postgresql"))
                               .entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
    // Numeric mode compares runs of digits as numbers, so 10 ranks above 9; plain text order would
    // put 9 first.
    QCollator collator;
    collator.setNumericMode(true);
    std::sort(versions.begin(), versions.end(),
              [&](const QString &a, const QString &b) { return collator.compare(a, b) > 0; });
    // A version's folder may hold client programs alone, so both server programs are checked
    // before it is chosen. With 16 holding just the client and 15 the server, 15 wins.
    for (const QString &version : versions) {
        const QString bin = QStringLiteral("/usr/lib/postgresql/%1/bin").arg(version);
        if (QFileInfo(bin + QStringLiteral("/initdb")).isExecutable() &&
            QFileInfo(bin + QStringLiteral("/pg_ctl")).isExecutable())
            return bin;
    }
    // The folder returned is the one initdb is in, and run() takes every server program from it.
    const QString initdb = QStandardPaths::findExecutable(QStringLiteral("initdb"));
    if (!initdb.isEmpty() && !QStandardPaths::findExecutable(QStringLiteral("pg_ctl")).isEmpty())
        return QFileInfo(initdb).absolutePath();
    return {};
}

// Quotes a name for SQL, doubling the quotes inside it: a"b becomes "a""b". Quoting also keeps
// upper case and lets a name hold a hyphen.
QString identifier(const QString &name)
{
    return QLatin1Char('"') + QString(name).replace(QLatin1Char('"'), QLatin1String("\"\"")) +
           QLatin1Char('"');
}

// The same for a string value: it's becomes 'it''s'. The copy is there because replace() changes
// the string it is called on.
QString literal(const QString &text)
{
    return QLatin1Char('\'') + QString(text).replace(QLatin1Char('\''), QLatin1String("''")) +
           QLatin1Char('\'');
}

// A loopback port nothing listens on now; another may take it before the server does, rarely.
int freePort()
{
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    if (probe < 0)
        return 0;
    // The port stays zero, which asks the kernel to choose a free one; getsockname() then reads
    // back which it was. A failure at any step gives 0.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof(address);
    int port = 0;
    if (::bind(probe, reinterpret_cast<sockaddr *>(&address), size) == 0 &&
        ::getsockname(probe, reinterpret_cast<sockaddr *>(&address), &size) == 0)
        port = ntohs(address.sin_port);
    ::close(probe);
    return port;
}

} // namespace

PgCluster::PgCluster(Setup setup)
    // Short: the socket's path must fit in a sockaddr_un.
    : m_dir(QStringLiteral("/tmp/vpg-XXXXXX")), m_setup(setup)
{
    // A failure comes back as false, not as an exception, so the object exists either way and its
    // destructor also runs after a setup that stopped halfway.
    m_running = setUp();
}

PgCluster::~PgCluster()
{
    // This runs before the members are destroyed, so the server is down while its folder still
    // exists.
    stop();
}

QString PgCluster::socketFolder() const
{
    return m_dir.path();
}

QString PgCluster::dataFolder() const
{
    return m_dir.filePath(QStringLiteral("data"));
}

QString PgCluster::serverUser() const
{
    if (m_asNobody)
        return QLatin1String(kNobody);
    // The entry lies in storage the C library reuses, so the name is copied out at once. A user id
    // without an entry gives an empty name.
    const passwd *entry = ::getpwuid(::geteuid());
    return entry ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QString PgCluster::caFile() const
{
    return m_dir.filePath(QStringLiteral("tls/ca.crt"));
}

// This authority signs neither the server's certificate nor a station's, so a client that is given
// it as its root must refuse the server under verify-full.
QString PgCluster::otherCaFile() const
{
    return m_dir.filePath(QStringLiteral("tls/other-ca.crt"));
}

// Runs openssl as the test's own user, inside the tls folder, so callers can pass bare file names.
// `error` must not be null; it is written on failure.
bool PgCluster::openssl(const QStringList &arguments, QString *error)
{
    QProcess process;
    process.setWorkingDirectory(m_dir.filePath(QStringLiteral("tls")));
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("openssl"), arguments);
    // waitForFinished() is also false when the program could not be started. Standard error is
    // merged into the output, so the message carries openssl's own reason.
    if (!process.waitForFinished(kCommandTimeoutMs) ||
        process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        *error = QStringLiteral("openssl %1: %2")
                     .arg(arguments.value(0), QString::fromLocal8Bit(process.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PgCluster::makeCertificates(QString *error)
{
    if (QStandardPaths::findExecutable(QStringLiteral("openssl")).isEmpty()) {
        *error = QStringLiteral("openssl is not installed (scripts/install-deps.sh installs it)");
        return false;
    }
    QDir(m_dir.path()).mkpath(QStringLiteral("tls"));
    // Makes a self-signed authority: "ca" gives ca.key and ca.crt with the CN "ca". Without -nodes
    // openssl would ask for a passphrase and wait for an answer.
    const auto authority = [this, error](const QString &name) {
        return openssl({QStringLiteral("req"), QStringLiteral("-x509"), QStringLiteral("-new"),
                        QStringLiteral("-nodes"), QStringLiteral("-newkey"),
                        QStringLiteral("rsa:2048"), QStringLiteral("-days"), QStringLiteral("2"),
                        QStringLiteral("-subj"), QStringLiteral("/CN=") + name,
                        QStringLiteral("-keyout"), name + QStringLiteral(".key"),
                        QStringLiteral("-out"), name + QStringLiteral(".crt")},
                       error);
    };
    // These are the names a verify-full client may connect by: libpq compares its host= value with
    // them.
    QFile extensions(m_dir.filePath(QStringLiteral("tls/server.ext")));
    if (!authority(QStringLiteral("ca")) || !authority(QStringLiteral("other-ca")) ||
        !extensions.open(QIODevice::WriteOnly) ||
        extensions.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n") < 0)
        return false;
    // Closing flushes the line to disk before openssl, another process, reads the file.
    extensions.close();
    // A key and a request first, then the authority's signature on it. The extension file is given
    // at signing, as x509 -req does not copy extensions from the request by default.
    if (!openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes"),
                  QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=localhost"), QStringLiteral("-keyout"),
                  QStringLiteral("server.key"), QStringLiteral("-out"),
                  QStringLiteral("server.csr")},
                 error) ||
        !openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  QStringLiteral("server.csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                  QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-extfile"), QStringLiteral("server.ext"), QStringLiteral("-out"),
                  QStringLiteral("server.crt")},
                 error))
        return false;
    // The server takes a key only when no one else may read it, and it must be the server's own.
    const QByteArray key = QFile::encodeName(m_dir.filePath(QStringLiteral("tls/server.key")));
    if (::chmod(key.constData(), 0600) != 0) {
        *error = QStringLiteral("cannot chmod the server's key");
        return false;
    }
    // openssl() ran as root here, so the key starts out as root's, and with mode 0600 nobody could
    // not open it.
    if (m_asNobody) {
        const passwd *nobody = ::getpwnam(kNobody);
        if (!nobody || ::chown(key.constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
            *error = QStringLiteral("cannot give the server's key to nobody");
            return false;
        }
    }
    return true;
}

// Takes the statements from a document's fenced block, so a test can run exactly what the document
// tells its reader to run. Each must stand on one line, since every line of the block becomes one
// entry.
QStringList PgCluster::documentedGrants(const QString &docPath)
{
    QFile doc(docPath);
    if (!doc.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(doc.readAll()).split(QLatin1Char('\n'));
    QStringList grants;
    int i = 0;
    while (i < lines.size() && !lines.at(i).startsWith(QLatin1String("<!-- bench-grants")))
        ++i;
    for (i += 2; i < lines.size() && !lines.at(i).startsWith(QLatin1String("```")); ++i) {
        QString line = lines.at(i).trimmed();
        if (line.endsWith(QLatin1Char(';')))
            line.chop(1);
        grants << line;
    }
    return grants;
}

// Needs a cluster that is not bare: the role kBench and the authority's key must exist. The new
// role gets no password; membership in kBench makes pg_hba.conf ask it for a certificate.
bool PgCluster::addStation(const QString &role, QString *certFile, QString *keyFile, QString *error)
{
    if (!admin(QStringLiteral("postgres"),
               {QStringLiteral("CREATE ROLE %1 LOGIN IN ROLE %2")
                    .arg(identifier(role), identifier(QLatin1String(kBench)))},
               error))
        return false;
    // The prefix keeps these files apart from the others in the folder: a role called "server"
    // gives station-server.key and leaves server.key alone.
    const QString name = QStringLiteral("station-") + role;
    // The server maps the certificate's CN to the role it logs in as.
    if (!openssl({QStringLiteral("req"), QStringLiteral("-new"), QStringLiteral("-nodes"),
                  QStringLiteral("-newkey"), QStringLiteral("rsa:2048"), QStringLiteral("-subj"),
                  QStringLiteral("/CN=") + role, QStringLiteral("-keyout"),
                  name + QStringLiteral(".key"), QStringLiteral("-out"),
                  name + QStringLiteral(".csr")},
                 error) ||
        !openssl({QStringLiteral("x509"), QStringLiteral("-req"), QStringLiteral("-in"),
                  name + QStringLiteral(".csr"), QStringLiteral("-CA"), QStringLiteral("ca.crt"),
                  QStringLiteral("-CAkey"), QStringLiteral("ca.key"),
                  QStringLiteral("-CAcreateserial"), QStringLiteral("-days"), QStringLiteral("2"),
                  QStringLiteral("-out"), name + QStringLiteral(".crt")},
                 error))
        return false;
    *certFile = m_dir.filePath(QStringLiteral("tls/") + name + QStringLiteral(".crt"));
    *keyFile = m_dir.filePath(QStringLiteral("tls/") + name + QStringLiteral(".key"));
    // libpq takes a key only when no one else may read it.
    if (::chmod(QFile::encodeName(*keyFile).constData(), 0600) != 0) {
        *error = QStringLiteral("cannot chmod the station's key");
        return false;
    }
    return true;
}

QString PgCluster::stationConnectionString(const QString &database, const QString &role,
                                           const QString &certFile, const QString &keyFile) const
{
    // No password is passed, because the certificate is the login.
    return tlsConnectionString(database, role, QString(), caFile()) +
           QStringLiteral(" sslcert=%1 sslkey=%2").arg(certFile, keyFile);
}

QString PgCluster::tlsConnectionString(const QString &database, const QString &role,
                                       const QString &password, const QString &rootCert,
                                       const QString &host) const
{
    // host is the name checked against the certificate, hostaddr the address really dialled. A
    // test can therefore pass a name the certificate lacks and still reach this server. Values go
    // in unquoted, so none may hold a space.
    QString text = QStringLiteral("host=%1 hostaddr=127.0.0.1 port=%2 dbname=%3 user=%4 "
                                  "sslmode=verify-full sslrootcert=%5")
                       .arg(host)
                       .arg(m_port)
                       .arg(database, role, rootCert);
    if (!password.isEmpty())
        text += QStringLiteral(" password=") + password;
    return text;
}

bool PgCluster::run(const QString &program, const QStringList &arguments, QString *output)
{
    QProcess process;
    // The user nobody may have no right to enter the directory the test was started in.
    process.setWorkingDirectory(m_dir.path());
    process.setProcessChannelMode(QProcess::MergedChannels);
    QStringList command{m_binDir + QLatin1Char('/') + program};
    command << arguments;
    // The command becomes runuser -u nobody -- <folder>/initdb -D ... The "--" ends runuser's own
    // options, so -D reaches initdb.
    if (m_asNobody)
        command = QStringList{QStringLiteral("runuser"), QStringLiteral("-u"),
                              QLatin1String(kNobody), QStringLiteral("--")} +
                  command;
    process.start(command.first(), command.mid(1));
    const bool ended = process.waitForFinished(kCommandTimeoutMs);
    if (output)
        *output = QString::fromLocal8Bit(process.readAll()).trimmed();
    // The second wait collects the killed process, so that it is not still running when the
    // QProcess is destroyed.
    if (!ended) {
        process.kill();
        process.waitForFinished();
        if (output)
            *output += QStringLiteral(" (%1 did not end)").arg(program);
        return false;
    }
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        if (output && output->isEmpty())
            *output = process.errorString();
        return false;
    }
    return true;
}

// Checks for what the machine must have come first, so a missing program or driver ends the setup
// before a cluster is made.
bool PgCluster::setUp()
{
    if (!m_dir.isValid()) {
        m_skipReason =
            QStringLiteral("no temporary folder for the cluster: %1").arg(m_dir.errorString());
        return false;
    }
    m_binDir = findBinDir();
    if (m_binDir.isEmpty()) {
        m_skipReason = QStringLiteral("PostgreSQL's initdb and pg_ctl are not installed (the "
                                      "postgresql package; scripts/install-deps.sh installs it)");
        return false;
    }
    if (!QSqlDatabase::isDriverAvailable(QStringLiteral("QPSQL"))) {
        m_skipReason = QStringLiteral("Qt's QPSQL driver is not installed (libqt5sql5-psql; "
                                      "scripts/install-deps.sh installs it)");
        return false;
    }
    // The server refuses to run as root: the cluster then belongs to nobody.
    m_asNobody = ::geteuid() == 0;
    if (m_asNobody) {
        const passwd *nobody = ::getpwnam(kNobody);
        if (!nobody || QStandardPaths::findExecutable(QStringLiteral("runuser")).isEmpty()) {
            m_skipReason = QStringLiteral("running as root, and there is no user nobody or no "
                                          "runuser to run the server as");
            return false;
        }
        // nobody must own the folder, since initdb creates the data folder in it and the server
        // its log and socket.
        const QByteArray path = QFile::encodeName(m_dir.path());
        if (::chown(path.constData(), nobody->pw_uid, nobody->pw_gid) != 0 ||
            ::chmod(path.constData(), 0755) != 0) {
            m_skipReason = QStringLiteral("cannot give %1 to nobody").arg(m_dir.path());
            return false;
        }
    }

    const QString passwordFile = m_dir.filePath(QStringLiteral("pw"));
    QFile file(passwordFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(kAdminPassword) < 0) {
        m_skipReason = QStringLiteral("cannot write %1").arg(passwordFile);
        return false;
    }
    file.close();
    // The file belongs to the test's user, but initdb may be running as nobody and has to read it.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);

    QString output;
    // The password file spares initdb its prompt. --no-locale gives the same sort order on every
    // machine, and --no-sync skips flushing data that is thrown away anyway.
    if (!run(QStringLiteral("initdb"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
              QLatin1String(kAdmin), QStringLiteral("--pwfile=") + passwordFile,
              QStringLiteral("--auth=scram-sha-256"), QStringLiteral("--encoding=UTF8"),
              QStringLiteral("--no-locale"), QStringLiteral("--no-sync")},
             &output)) {
        m_skipReason = QStringLiteral("initdb failed: %1").arg(output);
        return false;
    }
    QFile::remove(passwordFile);
    QString error;
    // A bare cluster has only the superuser's socket: whatever else logs in is the test's to allow.
    // Otherwise TCP only with TLS; the socket as before.
    const bool bare = m_setup == Setup::Bare;
    // Has to come before start(), whose settings name these files.
    if (!bare && !makeCertificates(&error)) {
        m_skipReason = error;
        return false;
    }
    // The first matching line decides. kBench counts as a member of +kBench, so the password line
    // naming it must stand above the certificate line. A role made by addStation() falls through
    // to the certificate line, any other role to the last one. TCP without TLS matches no line and
    // is refused.
    const QString hbaLines =
        bare ? QStringLiteral("local all all scram-sha-256\n")
             : QStringLiteral("local all all scram-sha-256\n"
                              "hostssl all %1,%2,%3 127.0.0.1/32 scram-sha-256\n"
                              "hostssl all +%3 127.0.0.1/32 cert clientcert=verify-full\n"
                              "hostssl all all 127.0.0.1/32 scram-sha-256\n")
                   .arg(QLatin1String(kAdmin), QLatin1String(kOwner), QLatin1String(kBench));
    // Overwrites initdb's file in place, which keeps its owner, so a server running as nobody can
    // still read it.
    QFile hba(m_dir.filePath(QStringLiteral("data/pg_hba.conf")));
    if (!hba.open(QIODevice::WriteOnly | QIODevice::Truncate) || hba.write(hbaLines.toUtf8()) < 0) {
        m_skipReason = QStringLiteral("cannot write pg_hba.conf");
        return false;
    }
    hba.close();
    // Picked right before the start to keep that gap short, and kept in m_port, so a start() after
    // a stop() comes back on the same port.
    m_port = freePort();
    if (!start(&error)) {
        m_skipReason = error;
        return false;
    }
    if (bare)
        return true;
    QString setupError;
    // Roles belong to the whole cluster, so creating them from the postgres database, which initdb
    // makes, serves every database created later.
    if (!admin(
            QStringLiteral("postgres"),
            {QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2")
                 .arg(identifier(QLatin1String(kOwner)), literal(QLatin1String(kOwnerPassword))),
             QStringLiteral("CREATE ROLE %1 LOGIN PASSWORD %2")
                 .arg(identifier(QLatin1String(kBench)), literal(QLatin1String(kBenchPassword)))},
            &setupError)) {
        m_skipReason = QStringLiteral("cannot create the roles: %1").arg(setupError);
        return false;
    }
    return true;
}

bool PgCluster::start(QString *error)
{
    QString output;
    // Settings on the command line override postgresql.conf. pg_ctl hands them to a shell, which
    // removes the single quotes. fsync=off gives up crash safety for speed.
    QString settings =
        QStringLiteral("-c listen_addresses='127.0.0.1' -c unix_socket_directories='%1' "
                       "-c port=%2 -c fsync=off -c max_connections=30")
            .arg(m_dir.path())
            .arg(m_port);
    // A bare cluster's TLS is what its postgresql.conf says.
    if (m_setup == Setup::Bench)
        settings += QStringLiteral(" -c ssl=on -c ssl_cert_file='%1/tls/server.crt' "
                                   "-c ssl_key_file='%1/tls/server.key' "
                                   "-c ssl_ca_file='%1/tls/ca.crt'")
                        .arg(m_dir.path());
    // With -w pg_ctl returns once the server accepts connections, so the caller can connect at
    // once; after 30 seconds it gives up.
    if (!run(QStringLiteral("pg_ctl"),
             {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-l"),
              m_dir.filePath(QStringLiteral("server.log")), QStringLiteral("-w"),
              QStringLiteral("-t"), QStringLiteral("30"), QStringLiteral("-o"), settings,
              QStringLiteral("start")},
             &output)) {
        // The reason for a failed start usually stands in the server's log, not in pg_ctl's
        // output.
        QFile log(m_dir.filePath(QStringLiteral("server.log")));
        log.open(QIODevice::ReadOnly);
        *error = QStringLiteral("pg_ctl start failed: %1 %2")
                     .arg(output, QString::fromLocal8Bit(log.readAll()).trimmed());
        return false;
    }
    return true;
}

bool PgCluster::stop()
{
    // The server keeps this file while it runs. Without it there is nothing to stop, as after a
    // setup that failed early, and that counts as success.
    if (!QFileInfo::exists(m_dir.filePath(QStringLiteral("data/postmaster.pid"))))
        return true;
    // An immediate stop drops the clients and skips the final checkpoint, so open connections
    // cannot hold it up; a later start() goes through recovery.
    return run(QStringLiteral("pg_ctl"),
               {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-w"),
                QStringLiteral("-m"), QStringLiteral("immediate"), QStringLiteral("stop")},
               nullptr);
}

QString PgCluster::connectionString(const QString &database, const QString &role,
                                    const QString &password) const
{
    // libpq takes a host that begins with a slash as a socket folder, and the port picks the
    // socket file in it.
    QString text = QStringLiteral("host=%1 port=%2 dbname=%3 user=%4")
                       .arg(m_dir.path())
                       .arg(m_port)
                       .arg(database, role);
    if (!password.isEmpty())
        text += QStringLiteral(" password=") + password;
    return text;
}

bool PgCluster::admin(const QString &database, const QStringList &statements, QString *error)
{
    return session(database, statements, nullptr, error);
}

// `before` runs on the same connection ahead of `sql`, so a SET there holds for the query. A
// failure and a query without rows both give an empty list; `error` tells them apart.
QStringList PgCluster::column(const QString &database, const QString &sql, QString *error,
                              const QStringList &before)
{
    QStringList values;
    session(database, before + QStringList(sql), &values, error);
    return values;
}

bool PgCluster::session(const QString &database, const QStringList &statements,
                        QStringList *lastColumn, QString *error)
{
    static std::atomic<int> count{0};
    // Qt keeps connections by name for the whole process, and adding a name again replaces the
    // earlier connection. The atomic counter keeps names distinct across threads too.
    const QString name = QStringLiteral("pgcluster-admin-%1").arg(++count);
    bool ok = true;
    {
        // The inner block destroys the database and query objects before removeDatabase(), which
        // would otherwise find the connection still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QPSQL"), name);
        db.setHostName(m_dir.path());
        db.setPort(m_port);
        db.setDatabaseName(database);
        db.setUserName(QLatin1String(kAdmin));
        db.setPassword(QLatin1String(kAdminPassword));
        if (!db.open()) {
            *error = db.lastError().text();
            ok = false;
        }
        QSqlQuery query(db);
        // Stops at the first failure. No transaction is opened here, so what earlier statements
        // did stays done.
        for (int i = 0; ok && i < statements.size(); ++i) {
            if (!query.exec(statements.at(i))) {
                *error = statements.at(i) + QStringLiteral(": ") + query.lastError().text();
                ok = false;
            }
        }
        // The query now holds the result of the last statement, so rows of earlier ones are not
        // collected.
        while (ok && lastColumn && query.next())
            *lastColumn << query.value(0).toString();
        query = QSqlQuery();
        db.close();
    }
    QSqlDatabase::removeDatabase(name);
    return ok;
}

// PostgreSQL refuses CREATE DATABASE inside a transaction block, so it relies on session() sending
// each statement by itself. The role kOwner must exist, which in a bare cluster setUp() does not
// see to.
bool PgCluster::createDatabase(const QString &name, QString *error)
{
    return admin(QStringLiteral("postgres"),
                 {QStringLiteral("CREATE DATABASE %1 OWNER %2")
                      .arg(identifier(name), identifier(QLatin1String(kOwner)))},
                 error);
}
