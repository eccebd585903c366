#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

struct DeviceInfo;
struct UpdateReport;

// One update as the history keeps it: the row written while the update runs and read back later.
struct HistoryEntry
{
    // Current: the monitor already ran the build's version and nothing was sent. OlderPackage: it
    // runs a newer version than the build's and was refused before any frame.
    enum class Outcome { Running, Ok, Failed, Interrupted, Stopped, Current, OlderPackage };
    // What a read after the monitor's restart found: nobody waited (None), it reports the build's
    // version, another one, or it did not come back in time.
    enum class Verification { None, Verified, NotTaken, NotBack };
    static constexpr int kNone = -1;

    qint64 id = 0;      // 0 until the row is written
    QDateTime started;  // UTC
    QDateTime finished; // UTC; invalid until the update ends
    qint64 durationMs = kNone;
    QString source; // "window" or "command line"
    QString updaterVersion;

    // The build that ran the update.
    QString buildTitle;
    int buildHwType = 0;
    int buildHwLimit = 0;
    QString buildVersion;
    QString buildLanguage;

    // The monitor. The identity fields mean something only when identityRead; the serial is the
    // identity's, or before that the one enumeration listed (empty when none was listed).
    QString path;
    bool identityRead = false;
    QString serial;
    int model = 0;
    int hwRevision = 0;     // the revision byte as the worker's gate reads it (signed)
    QString firmwareBefore; // "V2.3.5", as the window shows it

    // The outcome, once finished.
    Outcome outcome = Outcome::Running;
    int code = kNone; // the exit code the command line gives the outcome (ExitCode::forResult)
    QString message;  // the outcome's text; empty on success
    int failedPackage = kNone;
    int failedFrame = kNone;
    qint64 bytesSent[2] = {0, 0};      // per binType
    int lastFrame[2] = {kNone, kNone}; // the last frame the monitor acknowledged, per binType
    QString reason;                    // the developer's detail

    // What the monitor reported after its restart ("V2.3.6"); empty when it was not read again.
    QString firmwareAfter;
    Verification verification = Verification::None;
    // While set, the row waits for its verification and is not pushed: the server's row is
    // written once. A row whose process died while waiting is pushed once this time has passed,
    // as a row whose window closed unverified.
    QDateTime verifyUntil; // UTC

    // Provenance, from schema version 3 on (empty in older rows): the row's UUID, the same locally
    // and on the history server; the SHA-256 of each package this build sends; who ran it where.
    QString uid;
    QString appSha256;
    QString langSha256;
    QString osUser;
    QString operatorId;
    QString station;
    bool pushed = false; // the history server has the row
    // From local version 6 and server step 6 on: the release file the packages came from (its
    // SHA-256 and its key's id); empty for the build's own packages.
    QString releaseSha256;
    QString releaseKey;
    // The row_hash signed with the station's key (HistorySignature), base64; empty: unsigned.
    QString signature;
    // From local version 9 and server step 10 on: a row is sealed when it ends, and the read
    // after the restart, when it comes later, is appended: its hash (HistoryChain::readBackHash)
    // and that hash signed like the row's. Empty in a row whose read, if any, is inside its
    // row_hash (it came before the seal, or the row is older).
    QString readBackHash;
    QString readBackSignature;
    // From local version 8 and server step 8 on: the work order the unit was serviced under, as
    // the technician gave it; empty when none was.
    QString workOrder;

    // The station's chain (HistoryChain): the hash of the station's row before this one (empty
    // for its first) and this row's own. Set once the row has ended; never changed after.
    QString prevHash;
    QString rowHash;
    // Whether the row has its place in the chain: sealed with an empty rowHash is a row from
    // before the chain. Every row read from the server is sealed.
    bool sealed = false;

    // On the server only: the role the row was sent by, filled in by the server itself; empty
    // for rows from before the server kept it.
    QString loginRole;

    // The first identity reply of the update.
    void setIdentity(const DeviceInfo &info);
    // The end of the update: outcome, code, its text and the detail; the identity too, when the
    // report carries one.
    void setReport(const UpdateReport &report, const QDateTime &finishedUtc);

    // How far the update got: the monitor acknowledged `frame` of package `binType`, and `bytes`
    // of its payload in all.
    void setProgress(int binType, int frame, qint64 bytes);

    // Whether the update has ended with an outcome of its own (not running, not interrupted).
    bool hasEnded() const;
    // Whether the row may go to the history server at `nowUtc`: it has ended or was interrupted,
    // and waits for no verification.
    bool settled(const QDateTime &nowUtc) const;
    // The read after the restart: what the monitor runs now, judged against the build's version.
    // Ends the wait.
    void setVerified(const QString &firmware);
    // It did not come back in time; its code is kNotBack only where that is a failure (the read
    // was asked for), else the update's own.
    void setNotBack(bool fails = true);
    // The row as it ended, before its read after the restart was appended: what its row_hash
    // covers when it has a readBackHash.
    HistoryEntry beforeReadBack() const;

    // The state's word as the stores and JSON keep it: "ok", "failed", "stopped", "running",
    // "interrupted", "current", "older-package".
    static QString outcomeName(Outcome outcome);
    // The outcome of that name; `unknown` for any other text.
    static Outcome outcomeNamed(const QString &name, Outcome unknown);
    // The state as a person reads it, in their language.
    static QString outcomeText(Outcome outcome);
    // The text of the state of that name; the name itself for a word this updater does not know.
    static QString outcomeText(const QString &name);
    // Every state, in the order of the one table.
    static QList<Outcome> outcomes();
    // "verified", "not-taken", "not-back"; a null string for None.
    static QString verificationName(Verification verification);
    static Verification verificationNamed(const QString &name);
};
