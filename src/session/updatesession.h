#pragma once

#include "device/deviceinfo.h"
#include "device/monitorlock.h"
#include "history/historyentry.h"
#include "update/packageset.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QByteArray>
#include <QObject>
#include <QString>

class Config;
class HistoryRecorder;
class RecordKeeper;
class RestartWatch;
class VantorDevice;

// The one way to run an update on one monitor, whichever face asks: it owns the worker and its
// thread, checks the packages, takes the monitor's lock, opens it, records the attempt, starts the
// transfer, relays what the worker says and ends each started update with one finished().
//
// It lives on the face's thread. The worker's signals reach it queued; the history's rows go from
// here to the file's writer thread, so neither the face nor the transfer ever waits for the file.
class UpdateSession : public QObject
{
    Q_OBJECT

public:
    // config, the packages and keeper (nullptr: nothing is recorded) must outlive the session. The
    // keeper names the face, the station and the operator in each row the session records.
    UpdateSession(const Config &config, PackageSource packages, RecordKeeper *keeper,
                  QObject *parent = nullptr);
    ~UpdateSession() override;

    // Checks this build's packages, takes the monitor's lock and opens the monitor at `path`
    // (empty: the first one attached). ResultOk when start() may follow; otherwise
    // ResultBadPackages (no monitor was touched), ResultBadRelease or ResultUntrustedRelease (a
    // refused release: nothing opened, a row recorded), ResultNotApproved (the organisation's
    // release policy, asked through the keeper, refuses the packages: the same), ResultInUse
    // (another updater holds it: nothing was opened or sent), ResultMonitorNotFound or
    // ResultPermissionDenied, with report() saying why, and no finished() follows. The lock is held
    // until the update has ended, and the path that was locked is the one opened.
    // ResultSerialMismatch: the label set with setExpectedSerial() is not the unit's (nothing
    // opened, a row recorded). `listedSerial` is the
    // serial enumeration reported for it: the row keeps it when the monitor's identity is never
    // read, and a monitor refused for permissions or held by another updater gets a row with it.
    // Refused while an update runs.
    UpdateResult open(const QByteArray &path = QByteArray(),
                      const QString &listedSerial = QString());
    // Whether the monitor's firmware is compared with the build's version before the first
    // frame; off unless set (the window flashes whatever is attached).
    enum VersionPolicyFlag {
        VersionPolicyOff = 0,
        CompareVersions = 0x1,
        ReinstallCurrent = 0x2, // flash a monitor that already runs the build's version
        AllowOlder = 0x4,       // flash a monitor that runs a newer version than the build's
    };
    // Before start(): the version policy, VersionPolicyFlag values.
    void setVersionPolicy(int flags);
    // Before start(): after a successful update, wait up to `windowMs` for the monitor to restart
    // (leave and come back with the same serial) and read it again; 0: nothing is waited for.
    // The row waits for that read before it is pushed.
    void setVerifyWindow(int windowMs) { m_verifyWindowMs = windowMs; }
    // Before start(): whether a monitor that does not come back in that window failed (the read
    // was asked for, as `update --verify`), or was only taken off for the next unit (the bench,
    // `update --loop` without --verify): the row's code says which. True unless set.
    void setNotBackFails(bool fails) { m_notBackFails = fails; }
    // Before open(): the serial on the unit's label (empty: none). open() refuses a monitor whose
    // USB serial, as enumeration lists it, is another with ResultSerialMismatch and a row of its
    // own, before anything is opened or sent.
    void setExpectedSerial(const QString &serial) { m_expectedSerial = serial; }
    // Records the attempt and queues the whole update on the worker's thread; after open().
    void start();
    // Ends a wait for the restart with nothing claimed; verified() follows with None.
    void cancelVerification();
    // Another unit took its place: the wait for its restart ends as not back, at once.
    void takenOff();
    bool isVerifying() const;
    // While verifying: the face saw the monitor gone (RestartWatch::noteLeft()).
    void noteLeft();
    // Thread-safe. The update stops after the reply to the frame on the wire and ends with
    // ResultStopped.
    void requestStop();

    bool isRunning() const { return m_running; }
    // The monitor the session opened last.
    QByteArray path() const { return m_path; }
    // The last update's report, or why open() failed.
    const UpdateReport &report() const { return m_report; }
    // The last update's row as the record holds it (uid, station and operator included): after
    // finished(), and with the read after the restart once verified() came. Without a record,
    // the row its report makes.
    HistoryEntry row() const;
    // Who holds the monitor, after open() returned ResultInUse.
    MonitorLock::Holder holder() const { return m_lock.holder(); }
    // Whether another updater holds the monitor at `path` now: a look that opens nothing.
    static bool heldElsewhere(const QByteArray &path);

    // For tests that watch the worker itself; faces talk to the session only.
    VantorDevice *worker() const { return m_worker; }

signals:
    // The monitor's identity, after each successful identity query (once per package).
    void identity(const DeviceInfo &info);
    // binType, ProgressState, bytes sent with this frame, the package's bytes.
    void progress(int binType, int state, int byteWritten, int totalByte);
    // Once per start(), after the worker closed the link. Its history row may still be on its way
    // to the file: recorded() says when it got there.
    void finished(const UpdateReport &report);
    // Once per start() of a recording session, after finished(), when the row's last state was
    // written: its id; 0 when it was not (completely) written. A face that ends before then waits
    // with RecordKeeper::finish().
    void recorded(qint64 rowId);
    // After verified(), once the row's last state (with the read after the restart) was
    // written: its id; 0 when it was not.
    void settled(qint64 rowId);
    // After finished(), when the session waited for the restart: what the read found (None when
    // cancelled), what the monitor reported and where it came back.
    void verified(HistoryEntry::Verification verification, const QString &firmware,
                  const QByteArray &path);

private:
    void onIdentity(const DeviceInfo &info);
    void onEnd();
    void recordRefusal(const QByteArray &path);
    // Hands the recorder what the next row names besides the update itself.
    void attribute();

    const Config &m_config;
    PackageSource m_packages;
    VantorDevice *m_worker;
    RecordKeeper *m_keeper;
    HistoryRecorder *m_recorder = nullptr;
    bool m_recorded = false; // the recorder holds this session's last row
    QByteArray m_path;
    QString m_listedSerial;
    QString m_expectedSerial;
    UpdateReport m_report;
    MonitorLock m_lock;
    bool m_running = false;
    int m_verifyWindowMs = 0;
    bool m_notBackFails = true;
    RestartWatch *m_watch = nullptr;
};
