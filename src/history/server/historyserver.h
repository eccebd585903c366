#pragma once

#include "history/historycolumns.h"
#include "history/historyentry.h"
#include "history/server/historyservercancel.h"
#include "history/server/historyserverfailure.h"
#include "history/server/historyserverparameters.h"
#include "history/server/historyserverschema.h"
#include "history/server/historyserverstations.h"

#include <QCoreApplication>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

// The organisation's record on a PostgreSQL server, through Qt's QPSQL driver.
//
// Made from a libpq connection string (URI or key=value), which libpq itself parses. Every call
// opens a connection of its own on the calling thread and closes it before it returns, so an object
// may be used from any one thread at a time. Connecting and every statement are bounded by
// time-outs. No text this class gives out contains the password.
class HistoryServer
{
    Q_DECLARE_TR_FUNCTIONS(HistoryServer)

public:
    using Failure = HistoryServerFailure;
    using Parameters = HistoryServerParameters;

    static constexpr const char *kDriver = "QPSQL";
    static constexpr const char *kTable = HistoryColumns::kTable;
    static constexpr const char *kVersionTable = HistoryServerSchema::kVersionTable;
    static constexpr int kSchemaVersion = HistoryServerSchema::kVersion;
    static constexpr int kConnectTimeoutS = HistoryServerParameters::kConnectTimeoutS;
    static constexpr int kStatementTimeoutMs = HistoryServerParameters::kStatementTimeoutMs;

    struct Filter
    {
        QString station; // empty: every station
        QString serial;  // empty: every monitor
        int limit = 0;   // 0: every row
        bool oldestFirst = false;
    };

    // A server reached over TCP without sslmode=verify-full is refused before any connection
    // (Failure::Kind::Insecure) unless `allowInsecure` (a lab's override) says otherwise.
    explicit HistoryServer(const QString &connectionString, bool allowInsecure = false);

    // False when the connection string cannot be used; parseFailure() says why.
    bool isValid() const { return !m_parseFailure.failed(); }
    Failure parseFailure() const { return m_parseFailure; }
    const Parameters &parameters() const { return m_parameters; }
    // Whether the override is what lets this server be used: the user is to hear so.
    bool usesInsecureOverride() const { return m_insecureOverride; }
    // Whether the lab's override was given at all.
    bool allowsInsecure() const { return m_allowInsecure; }
    // Why a connection that is not a checked one is refused; `how` says how it reaches the server.
    static QString insecureText(const QString &how);
    // What the user hears when the override is used, once.
    static QString insecureOverrideText();
    // The connection string's settings for messages, with the password and the key's path as ***.
    QString description() const;
    // The text with every password it may hold masked: this server's, PGPASSWORD's, and any in a
    // URI or a password=... pair; and the private key's path and passphrase.
    QString masked(const QString &text) const;

    static bool driverAvailable();

    // Thread-safe: ends the call under way on another thread at once (it fails as a broken
    // connection) and refuses every later one until resume(). For a waiting side whose bound has
    // passed; copies of this object share it.
    void cancel() { m_cancel->cancel(); }
    void resume() { m_cancel->resume(); }
    bool isCancelled() const { return m_cancel->isCancelled(); }
    HistoryServerCancel &cancellation() const { return *m_cancel; }

    // Creates the schema or brings it to kSchemaVersion; does nothing when it is there. Safe when
    // several run at once. *before is the version the server had (0 for none).
    bool initSchema(Failure *failure, int *before = nullptr);
    // The server's schema version: 0 when it has none yet.
    bool schemaVersion(int *version, Failure *failure);

    // Inserts the rows in one transaction; a uid the server has already counts as pushed. Rows
    // that have not ended ("running") are never sent. *pushedUids gets the uids now on the server.
    // A station's rows go in the order of its chain, each after the row it follows: the server
    // takes a chained row only after the station's last one.
    bool push(const QList<HistoryEntry> &rows, QStringList *pushedUids, Failure *failure);

    // Newest first (or oldest first), one row at a time: memory stays the same however many rows
    // there are. The callback returns false to stop early. Rows read back are marked pushed and
    // carry no local id or progress.
    bool readEach(const Filter &filter, const std::function<bool(const HistoryEntry &)> &onRow,
                  Failure *failure);

    // What a station's set-up looks like from the server, for `history check-server`.
    struct SetUp
    {
        bool tls = false;    // the connection is encrypted
        bool socket = false; // a Unix socket: no network, no TLS needed
        QString transport;   // how libpq reached the server, for the user
        QString host;        // the host libpq took (a socket folder or a name)
        QString address;     // the address it dialled; empty over a socket
        QString role;        // the login role, session_user
        int version = 0;     // the server's schema version
        bool insert = false; // the role may add rows
        bool update = false; // ... change them
        bool remove = false; // ... delete them
        // TLS (or a socket), this updater's schema, INSERT allowed, UPDATE and DELETE refused.
        bool holds() const
        {
            return (tls || socket) && version == kSchemaVersion && insert && !update && !remove;
        }
    };
    // Connects once and asks; sends no row.
    bool checkSetUp(SetUp *setUp, Failure *failure);

    // The stations the owner registers (HistoryServerStations): as the owner, add and retire;
    // any role with the bench grants may list them.
    using Station = HistoryServerStations::Station;
    using StationOutcome = HistoryServerStations::Outcome;
    bool addStation(const Station &station, StationOutcome *outcome, Failure *failure);
    bool retireStation(const QString &name, StationOutcome *outcome, Failure *failure);
    bool stations(QList<Station> *stations, Failure *failure);

    // Runs statements without values in one transaction, as this server's user: the grants below.
    bool execute(const QStringList &statements, Failure *failure);

    // What an owner grants a bench role: HistoryServerSchema::benchGrants().
    static QStringList benchGrants(const QString &role);
    // The statements that take the server's schema from the version before `version` to it.
    static QStringList schemaStep(int version);

private:
    QString m_connectionString;
    Parameters m_parameters;
    Failure m_parseFailure;
    bool m_insecureOverride = false;
    bool m_allowInsecure = false;
    std::shared_ptr<HistoryServerCancel> m_cancel = std::make_shared<HistoryServerCancel>();
};
