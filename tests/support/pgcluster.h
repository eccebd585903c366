#pragma once

#include <QString>
#include <QStringList>
#include <QTemporaryDir>

// A throwaway PostgreSQL cluster for tests: initdb in a temporary folder, started with pg_ctl,
// listening on a Unix socket in that folder and on 127.0.0.1 with TLS only (a certificate
// authority and a server certificate for localhost and 127.0.0.1 made with openssl), with
// password (SCRAM) logins so that a wrong password is really refused, and client certificates
// (`cert clientcert=verify-full`) for the stations' own roles, the other members of kBench. Run as
// `nobody` when the test runs as root (the server refuses to run as root). Stopped and removed with
// the object.
//
// A bare cluster has only the superuser, its socket and 127.0.0.1 without TLS: the test sets up
// the rest (certificates, postgresql.conf, pg_hba.conf, roles) as an administrator would.
//
// When it cannot start, isRunning() is false and skipReason() says why.
class PgCluster
{
public:
    enum class Setup { Bench, Bare };

    static constexpr const char *kAdmin = "vantor_admin";
    static constexpr const char *kOwner = "vantor_owner";
    static constexpr const char *kBench = "vantor_bench";
    static constexpr const char *kAdminPassword = "admin-Pw-3b7e1";
    static constexpr const char *kOwnerPassword = "owner-Pw-9c2d4";
    static constexpr const char *kBenchPassword = "bench-Pw-5a8f6";

    explicit PgCluster(Setup setup = Setup::Bench);
    ~PgCluster();
    PgCluster(const PgCluster &) = delete;
    PgCluster &operator=(const PgCluster &) = delete;

    bool isRunning() const { return m_running; }
    QString skipReason() const { return m_skipReason; }
    QString socketFolder() const;
    // The cluster's data folder ($PGDATA) and the operating-system user its server runs as.
    QString dataFolder() const;
    QString serverUser() const;
    // The port: the socket file's name, and the TCP port on 127.0.0.1 (free when it started).
    int port() const { return m_port; }
    // The authority that signed the server's certificate, and one that did not.
    QString caFile() const;
    QString otherCaFile() const;
    // A key=value connection string over TCP with sslmode=verify-full and the authority given;
    // `host` is the name checked against the certificate (127.0.0.1 is always dialled).
    QString tlsConnectionString(const QString &database, const QString &role,
                                const QString &password, const QString &rootCert,
                                const QString &host = QStringLiteral("localhost")) const;

    // The statements of the bench role's grants in the document at `docPath` (the lines of the
    // block after its "<!-- bench-grants" mark), without their ';'.
    static QStringList documentedGrants(const QString &docPath);

    // A station's own role, a member of kBench, that logs in over TCP with a client certificate
    // for its name signed by caFile()'s authority: *certFile and *keyFile (mode 0600).
    bool addStation(const QString &role, QString *certFile, QString *keyFile, QString *error);
    // tlsConnectionString() for a station's role with its certificate and key, no password.
    QString stationConnectionString(const QString &database, const QString &role,
                                    const QString &certFile, const QString &keyFile) const;

    // A database of its own for one test, owned by kOwner; false (and *error) on failure.
    bool createDatabase(const QString &name, QString *error);
    // A key=value connection string for the role on the database; no password when it is empty.
    QString connectionString(const QString &database, const QString &role,
                             const QString &password) const;

    // Runs statements as the superuser on a database, one by one, outside a transaction.
    bool admin(const QString &database, const QStringList &statements, QString *error);
    // The first column of a query's rows, read as the superuser after the statements `before`
    // in the same session (SET SESSION AUTHORIZATION, ...); empty with *error on failure.
    QStringList column(const QString &database, const QString &sql, QString *error,
                       const QStringList &before = QStringList());

    // Stops and starts the server, for a server that goes away and comes back.
    bool stop();
    bool start(QString *error);

private:
    bool run(const QString &program, const QStringList &arguments, QString *output);
    bool setUp();
    bool makeCertificates(QString *error);
    bool openssl(const QStringList &arguments, QString *error);
    bool session(const QString &database, const QStringList &statements, QStringList *lastColumn,
                 QString *error);

    QTemporaryDir m_dir;
    Setup m_setup;
    QString m_binDir;
    bool m_asNobody = false;
    int m_port = 0;
    bool m_running = false;
    QString m_skipReason;
};

// In a test class with a std::unique_ptr<PgCluster> m_cluster (with QtTest and testpolicy.h): skips
// (or fails where every test must run) with the reason when the cluster did not start.
#define REQUIRE_CLUSTER()                                                                          \
    do {                                                                                           \
        if (!m_cluster->isRunning()) {                                                             \
            const QByteArray why = m_cluster->skipReason().toUtf8();                               \
            if (testpolicy::everyTestRequired())                                                   \
                QFAIL((why + " (every test must run here: UPDATER_REQUIRE_ALL_TESTS=1 or "         \
                             "CI=true)")                                                           \
                          .constData());                                                           \
            QSKIP(why.constData());                                                                \
        }                                                                                          \
    } while (false)
