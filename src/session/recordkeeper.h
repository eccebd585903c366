#pragma once

#include "history/historychain.h"
#include "history/historyentry.h"
#include "history/releasepolicy.h"
#include "history/report/historyreport.h"
#include "history/report/servicerecord.h"
#include "history/server/historyserverstations.h"

#include <QList>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class Config;
class HistoryOutbox;
class PackageSet;
class HistoryServer;
struct HistoryServerFailure;
class QPagedPaintDevice;
class QPainter;
class UpdateHistory;

// What a face's command line named for the record (an empty value was not given), and where the
// station's file is.
struct RecordKeeperOptions
{
    QString server;     // --history-server
    QString station;    // --station
    QString operatorId; // --operator
    QString workOrder;  // --work-order
    // The history file; empty: the user's data folder (UpdateHistory::defaultFilePath()).
    QString historyPath;
    // --allow-insecure-server: a server without checked TLS may be used (said once).
    bool allowInsecure = false;
    // False for a face that only reads: nothing is pushed (the server is still the one named,
    // for the commands that read it).
    bool push = true;
};

// The one keeper of the station's record for a face, its one front door: it owns the station's
// history and, when a history server is configured, the outbox that pushes to it; it opens every
// connection to the server, and reads, reports, verifies and sets up the server for the faces. It
// reads the record's settings once (server, station, operator: the command line, the environment,
// the user's then the system's configuration, else the host name for the station) and hands them to
// every session it records for. At the end of a face, finish() waits (bounded) for the rows still
// on their way to the file and pushes what is pending. Faces never build a history, an outbox, a
// server connection or server settings themselves; what the user should hear about the record comes
// on one channel, notice().
//
// It lives on the face's thread.
class RecordKeeper : public QObject
{
    Q_OBJECT

public:
    using Options = RecordKeeperOptions;

    // The faces' names in the history's `source` column.
    static constexpr const char *kSourceWindow = "window";
    static constexpr const char *kSourceCommandLine = "command line";
    static constexpr const char *kSourceBenchWindow = "bench window";

    // config must outlive the keeper. Nothing is opened here: the file at the first row, the
    // server at the first push.
    RecordKeeper(const Config &config, const QString &source, const Options &options = Options(),
                 QObject *parent = nullptr);
    // The same, keeping the record in `history` (which must outlive the keeper) instead of a file
    // of its own: options.historyPath is not used.
    RecordKeeper(const Config &config, const QString &source, UpdateHistory *history,
                 const Options &options = Options(), QObject *parent = nullptr);
    // Finishes nothing: a face that ends calls finish() (the history's writer still writes what is
    // queued, bounded, and a push under way is waited for).
    ~RecordKeeper() override;

    const Config &config() const { return m_config; }
    QString source() const { return m_source; }
    // The settings as read once; the bench window's fields may change the operator and station
    // for the sessions started afterwards (empty: back to the configured value).
    QString station() const { return m_station; }
    QString operatorId() const { return m_operatorId; }
    void setStation(const QString &station);
    void setOperatorId(const QString &operatorId);
    // The work order the following rows are serviced under; empty: none. Only ever given by the
    // technician (the command line or the bench's field), never read from a setting.
    QString workOrder() const { return m_workOrder; }
    void setWorkOrder(const QString &workOrder) { m_workOrder = workOrder.trimmed(); }
    QString configuredStation() const { return m_configuredStation; }
    QString configuredOperatorId() const { return m_configuredOperatorId; }
    // The station's settings ask every row to name its operator.
    bool operatorRequired() const { return m_operatorRequired; }
    // A history server is configured (the command line, the environment or the settings).
    bool hasServer() const { return !m_server.isEmpty(); }
    // The station's history file.
    QString historyFile() const;

    // Why the record could not be used: the reason for the user's sentence and the exit code.
    struct Failure
    {
        int exitCode = 0;    // ExitCode: kOk when nothing failed
        QString why;         // the bare reason, any password masked
        bool server = false; // the server failed (else the station's file)
        bool failed() const { return exitCode != 0; }
    };

    // Which rows a read wants, from the station's file or the organisation's server.
    struct ReadFilter
    {
        bool server = false;
        QString station; // the server's rows of this station; empty: every station
        QString serial;  // empty: every monitor
        QString uid;     // empty: every row; else the one row of that uid
        int limit = 0;   // 0: every row
        // Oldest first, in the order the rows were written; else newest first.
        bool inWrittenOrder = false;
        // The file's running rows whose program is gone read as interrupted.
        bool forListing = false;
    };
    using EachRow = std::function<bool(const HistoryEntry &)>;
    // One row at a time; onRow returns false to stop. Never writes. A server read without a
    // configured server fails with ExitCode::kUsage and noServerText().
    Failure readEach(const ReadFilter &filter, const EachRow &onRow);

    // The fleet report of a period from the file or the server; *source says where the rows
    // came from as the reader is to see it.
    Failure report(const HistoryReport::Period &period, const QString &station, bool server,
                   HistoryReport *report, QString *source);
    // The report as one self-contained page, written whole or not at all (kCantCreate).
    static Failure writeReportPage(const HistoryReport &report, const QString &source,
                                   const QString &path);

    // The row of that uid (any case, with or without braces) from the file or the server. A uid
    // that is no UUID fails with kUsage, one no row has with kNotFound.
    Failure findRow(const QString &uid, bool server, HistoryEntry *row);
    // A unit's service record (ServiceRecord) as a one-page PDF, written whole or not at all
    // (kCantCreate, kIoError); kUsage where this build cannot make one.
    static Failure writeServiceRecord(const HistoryEntry &row, const QString &path,
                                      ServiceRecord::Paper paper = ServiceRecord::Paper::ByLocale);
    // The same record on a page being painted (a printer's).
    static void paintServiceRecord(QPainter *painter, QPagedPaintDevice *device,
                                   const HistoryEntry &row);
    // Whether this build makes service records (it has libqrencode), and the sentence when not.
    static bool makesServiceRecords();
    static QString noServiceRecordsText();

    // The chains of the station's file, or (server) every station's chain on the server, with
    // this station's rows there compared with its own.
    Failure verify(bool server, const QString &station, QList<HistoryChain::Chain> *chains,
                   QList<HistoryChain::Break> *breaks);

    // The server's schema this updater writes.
    static int serverSchemaVersion();
    // Creates the server's schema or brings it up to date; *before is the version it had.
    Failure initServer(int *before);
    // What this station's set-up looks like from the server.
    struct ServerSetUp
    {
        bool tls = false;    // the connection is encrypted
        bool socket = false; // a Unix socket: no network, no TLS needed
        QString transport;   // how libpq reached the server, for the user
        QString host;        // the host libpq took (a socket folder or a name)
        QString address;     // the address it dialled; empty over a socket
        QString role;        // the login role
        int version = 0;     // the server's schema version
        bool insert = false; // the role may add rows
        bool update = false; // ... change them
        bool remove = false; // ... delete them
        bool holds = false;  // TLS (or a socket), this schema, INSERT only
    };
    Failure checkServer(ServerSetUp *setUp);

    // The organisation's release policy: read from the server, and kept; when the server cannot
    // be reached, the last read while it is younger than history/policy-max-age (stale after).
    // Without a server, or before a first read, no policy is held.
    struct PolicyRead
    {
        ReleasePolicy policy;
        bool cached = false;   // the server could not be read: this is the kept one
        bool stale = false;    // ... and older than allowed
        qint64 maxAgeS = 0;    // the allowed age
        QString serverProblem; // why the server could not be read
    };
    PolicyRead readPolicy();
    // Whether this station may install these packages now: ResultOk, or ResultNotApproved with
    // *why (the release, the group, the rule or the stale read). Asked before each monitor. An
    // allowed one's *why names its approval; empty when no policy is held.
    int releaseVerdict(const PackageSet &packages, QString *why);
    // The file of the release approved for this station's group and the hardware type, fetched
    // once and kept beside the history; ExitCode::kNotApproved when none is.
    Failure releaseFromServer(int hwType, QByteArray *file, QString *sha256);

    // The owner's commands on the policy (the server's grants keep them the owner's).
    Failure publishRelease(const ReleasePolicy::Entry &release, const QByteArray &file,
                           bool *already);
    enum class Decision { Approve, Withdraw, HaltRule, Resume };
    struct ReleaseDecision
    {
        Decision decision = Decision::Approve;
        QString release; // a version or a digest
        QString group;   // Approve; Withdraw (empty: every group)
        QDateTime from;  // Approve; invalid: now
        double abovePercent = 0;
        int afterAttempts = 0;
    };
    // *sha256 is the release decided on; *count, for Withdraw, the groups it is withdrawn for.
    Failure decideRelease(const ReleaseDecision &decision, QString *sha256, int *count);
    // The policy as the server holds it now (never the kept copy).
    Failure listReleases(ReleasePolicy *policy);
    // The stations the owner registers on the server: `history station`. Adding reads the
    // certificate from `certificateFile` (kUsage when it is none); a name already registered, a
    // login role the server lacks or retiring a station that is not at work is kUsage too.
    using Station = HistoryServerStations::Station;
    Failure addStation(Station station, const QString &certificateFile);
    Failure retireStation(const QString &name);
    Failure stations(QList<Station> *stations);

    // The station's history, for the sessions this keeper records for.
    UpdateHistory *history() { return m_history; }
    const UpdateHistory *history() const { return m_history; }

    // The newest rows (limit 0: all), for a face's history pane; false with *error on a file that
    // cannot be read. Never writes.
    bool recentRows(QList<HistoryEntry> *rows, int limit, QString *error = nullptr) const;

    // Sends every ended row the server lacks, in the background; nothing without a server. The
    // sessions call it when a row has reached the file; a face calls it once at its start for
    // what an earlier run kept.
    void pushPending();

    // The end of a face: waits up to UpdateHistory::kExitWaitMs for the rows on their way to the
    // file (saying so through notice() when it takes longer than a moment, and when a row is given
    // up), then pushes what is pending and waits for that one bounded attempt. Idempotent.
    void finish();
    bool hasPendingWrites() const;

    // `history push`: every pending row, waited for (each attempt is bounded by the server's
    // time-outs); the face's last push, so finish() pushes no more.
    struct PushOutcome
    {
        int pushed = 0;
        int kept = 0;
        QString why;      // empty when every row went
        int exitCode = 0; // ExitCode: the server's failure, or the history that cannot be read
    };
    PushOutcome pushAndWait();

    // A session's row is not (completely) being recorded, or a damaged or foreign file was kept
    // under `keptAs` to write it: told on notice() ("not-recorded", "history-moved-aside").
    void tellNotRecorded(const QString &reason);
    void tellMovedAside(const QString &keptAs);

    // The texts about the record, in the user's language.
    static QString notRecordedText(const QString &reason);
    static QString movedAsideText(const QString &keptAs);
    static QString waitingText(int seconds);
    static QString keptForLaterText(const QString &why);
    static QString noServerText();

signals:
    // Something about the record the user should know: `kind` is the name of the command line's
    // JSON event ("not-recorded", "history-moved-aside", "history-kept", "history-waiting",
    // "history-insecure", "history-password", "history-unsigned"), `detail` the bare reason for its
    // field, `text` the whole sentence to show.
    void notice(const QString &kind, const QString &detail, const QString &text);

private:
    void onPushEnded(bool ok, const QString &why);
    // Says once that the server is used without checked TLS, when the override lets it be.
    void noteInsecure();
    // One call on the configured server (which must be there), its failure as the keeper's.
    Failure onServer(const std::function<bool(HistoryServer &, HistoryServerFailure *)> &call);
    // A failure for a server command without a configured server; none when there is one.
    Failure needServer() const;
    // The folder the release policy is kept in: the history file's.
    QString policyFolder() const;

    const Config &m_config;
    QString m_source;
    QString m_server;
    QString m_passwordWarning; // said once, with the first push
    QString m_signingProblem;  // why the rows go unsigned; said once, with the first push
    QString m_configuredStation;
    QString m_configuredOperatorId;
    QString m_station;
    QString m_operatorId;
    QString m_workOrder;
    bool m_operatorRequired = false;
    std::unique_ptr<UpdateHistory> m_ownHistory;
    UpdateHistory *m_history;
    std::unique_ptr<HistoryOutbox> m_outbox; // goes before the history it reads
    bool m_finished = false;
    bool m_keptNoted = false;
    bool m_insecure = false; // the override is what lets the server be used
    bool m_allowInsecure = false;
};
