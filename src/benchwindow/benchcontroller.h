#pragma once

#include "benchwindow/benchpace.h"
#include "benchwindow/monitorpoller.h"
#include "device/buswatcher.h"
#include "device/protocol.h"
#include "history/historyentry.h"
#include "session/recordkeeper.h"
#include "update/packageset.h"
#include "update/updatereport.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QString>

#include <memory>

class BenchHistoryModel;
class BenchTableModel;
class Config;
class QThread;
class UpdateSession;
struct DeviceInfo;

// What the bench does, without a widget: one session per monitor, the rows' states, the answers to
// the poller (appeared, gone, polled), "Update all", retry, the automatic mode, the counts, and the
// history pane's rows. The window shows it and forwards the user's actions to it; a test can drive
// it alone.
//
// It lives on the face's thread. Everything it asks of the station's record goes through the
// functions under "The record" below.
class BenchController : public QObject
{
    Q_OBJECT

public:
    // How many rows the history pane shows.
    static constexpr int kHistoryRows = 50;
    // How long the end of the bench waits for updates it stopped: the reply to the frame on the
    // wire, then the end frame written and answered, and a second for the rest.
    static constexpr int kStopWaitMs = protocol::kDataReplyTimeoutMs + protocol::kWriteTimeoutMs +
                                       protocol::kEndReplyTimeoutMs + 1000;
    // How long after a successful update a monitor that comes back with the same serial is read
    // rather than flashed: a restart looks like an unplug and a plug-in.
    static constexpr int kRestartWindowMs = 120 * 1000;

    // config, the packages and keeper must outlive the controller; without a keeper it keeps the
    // record itself, with the settings `own` names (the bench's --station and --operator). Nothing
    // is watched before startWatching().
    BenchController(const Config &config, PackageSource packages, RecordKeeper *keeper,
                    const RecordKeeper::Options &own = RecordKeeper::Options(),
                    QObject *parent = nullptr);
    // Ends as shutDown() does.
    ~BenchController() override;

    BenchTableModel *model() const { return m_model; }
    BenchHistoryModel *historyModel() const { return m_historyModel; }
    RecordKeeper *keeper() const { return m_keeper; }

    // Hears of the attached monitors from the process's bus watcher (events as they happen, a
    // listing at least every interval) and reads each new one from a thread of its own.
    void startWatching(int pollIntervalMs);

    // Whether each monitor is started once when it is plugged in.
    bool autoUpdate() const { return m_autoUpdate; }
    void setAutoUpdate(bool on) { m_autoUpdate = on; }

    // Whether each unit plugged in from now on waits for its label to be scanned (scan()) before
    // anything is sent to it.
    bool scanRequired() const { return m_scanRequired; }
    void setScanRequired(bool on) { m_scanRequired = on; }
    // Whether an attached unit waits for its label now.
    bool waitsForScan() const;
    enum class ScanResult {
        Matched,        // a waiting unit's USB serial is the label: it starts (auto) or waits
        Mismatched,     // the unit plugged in last is another: its row is red, a row recorded
        NothingWaiting, // no unit waits for a label
    };
    // A label scanned at the bench (surrounding blanks dropped). Matched by any unit waiting for
    // one; else charged to the one plugged in last, which stays waiting for the right label.
    // *row is the row it went to (-1 for none).
    ScanResult scan(const QString &label, int *row = nullptr);
    // The work order of the updates started from now on; empty: none.
    QString workOrder() const;
    void setWorkOrder(const QString &workOrder);

    // The pace, on the controller's clock (ms since it was made).
    const BenchPace &pace() const { return m_pace; }
    qint64 elapsedMs() const { return m_clock.elapsed(); }
    // The places (a row's path: where a unit goes on a cable) and those with no update running
    // and no unit restarting on them.
    int places() const;
    int idlePlaces() const;

    // Who runs the updates and where, for the sessions started from now on; empty: back to the
    // configured value (the command line, the environment, the configuration files, the host name).
    QString operatorId() const;
    QString station() const;
    void setOperatorId(const QString &operatorId);
    // In auto mode: starts the monitors left waiting, e.g. for an operator's name.
    void startAutoPending();
    void setStation(const QString &station);
    QString configuredOperatorId() const;
    QString configuredStation() const;

    bool isUpdating() const;
    int updatedCount() const { return m_updated; }
    int failedCount() const { return m_failed; }
    // Whether the row may be started again: attached, after a failure, a refusal or no answer.
    bool canRetry(int row) const;
    // Whether the row's monitor was left alone for its version (already the build's, or newer)
    // and may be flashed all the same.
    bool canFlashAnyway(int row) const;
    // What this build installs, and on what: "V2.3.6 for Vantor Brevo (0X12), hardware revision
    // 0x41 or later".
    QString buildText() const;
    // The configuration and packages the updates started from now on use (a release loaded in
    // the window); config must outlive the controller. Refused while an update runs. The
    // monitors are still listed against the configuration the watching started with.
    bool useFirmware(const Config &config, PackageSource packages);
    // The configuration and packages the updates started from now on use.
    const Config &config() const { return *m_config; }
    const PackageSource &packages() const { return m_packages; }

    // A service record (PDF) of each unit whose update has ended, once its row is final, goes to
    // this folder; empty: none is written.
    void setRecordsFolder(const QString &folder) { m_recordsFolder = folder; }
    QString recordsFolder() const { return m_recordsFolder; }
    // Whether the row's last update has a row in the record to make a service record of.
    bool hasServiceRecord(int row) const;
    // That row as the record holds it.
    RecordKeeper::Failure serviceRecordRow(int row, HistoryEntry *entry);
    // Its service record written to `path`.
    RecordKeeper::Failure saveServiceRecord(int row, const QString &path);

    // For the updates started from now on; kRestartWindowMs unless set.
    void setRestartWindowMs(int windowMs) { m_restartWindowMs = windowMs; }

public slots:
    // Starts every attached monitor that fits the build and has not been started since it was
    // plugged in.
    void updateAll();
    // Starts that row's monitor again when canRetry(); whether it was started.
    bool retry(int row);
    // Starts that row's monitor with the version policy overridden, when canFlashAnyway().
    bool flashAnyway(int row);
    // Retries every row that canRetry(); how many were started.
    int retryAllFailed();
    void clearUnplugged();

    // The poller's news; public so that a test can bring it without a thread.
    void onAppeared(const SeenMonitor &seen);
    void onGone(const QByteArray &path);
    void onPolled();

    // Reads the history pane's rows again.
    void refreshHistory();

    // No monitor is started from now on, by the user or by the automatic mode: the window is about
    // to close once the running updates are finished.
    void holdStarts() { m_startsHeld = true; }
    // Asks every running update to stop after the reply to the frame on the wire, as shutDown()
    // does, without waiting for them.
    void stopRunning();

    // The end of the bench: stops watching, asks every running update to stop after the frame on
    // the wire and waits up to kStopWaitMs for each to end (so its row ends as stopped, or ok when
    // it was about to end anyway, and its lock is let go), then finishes the record (the rows on
    // their way to the file). Stopping rather than letting them run to the end keeps the wait
    // short and bounded: whoever ends the program (a logout, a signal) will not wait for a whole
    // update, and a stopped monitor is updated again later. Idempotent.
    void shutDown();

signals:
    void countsChanged();
    // A started update ended.
    void monitorFinished(bool ok);
    // A row the technician should look at: a new plug-in, or a failure. `text` says which, as a
    // whole sentence.
    void attention(int row, const QString &text);
    // Something about the record the user should know, as a whole sentence.
    void recordNotice(const QString &text);
    // An update was not started: the station's settings ask for an operator and none is named.
    void operatorNeeded();
    // A unit plugged in waits for its label to be scanned.
    void scanAwaited(int row);

private:
    void onProgress(const UpdateSession *session, int binType, int state, int byteWritten,
                    int totalByte);
    void onIdentity(const UpdateSession *session, const DeviceInfo &info);
    void onFinished(const UpdateSession *session, const UpdateReport &report);
    void onVerified(const UpdateSession *session, HistoryEntry::Verification verification,
                    const QString &firmware, const QByteArray &path);
    // Records the row's label as refused for its unit and turns the row red.
    void refuseLabel(int index);
    // Turns the row of a refused open red (or in use, or denied) and counts it.
    void refused(int index, UpdateResult opened, const UpdateSession *session);
    // The row of the session's monitor; -1 when it has none any more.
    int rowOfSession(const UpdateSession *session) const;
    // A monitor updated less than the restart window ago with this serial: its row, else -1.
    int rowWithinRestartWindow(const QString &serial) const;
    // The monitor of row `index` came back under another path: its row and session follow it;
    // false when that path's row cannot give way (an update on it has not ended).
    bool movePath(int index, const QByteArray &path);
    // Opens and starts the monitor of that path; false when it was not started.
    bool startMonitor(const QByteArray &path);
    UpdateSession *sessionFor(const QByteArray &path);
    // Waits, running the face's events, until no session runs or the time is up.
    void waitForSessions(int timeoutMs);

    // What the build is for, for a monitor it does not fit.
    QString buildTarget() const;
    void announceFailure(int index);

    // The record: the only places that reach the station's keeper.
    UpdateSession *newRecordingSession();
    bool readRecentRows(QList<HistoryEntry> *rows, QString *error) const;
    void finishRecord();
    // The session's row is final: its service record goes to the records folder, if one is set.
    void writeServiceRecord(const UpdateSession *session, qint64 rowId);

    const Config *m_config;
    PackageSource m_packages;
    std::unique_ptr<RecordKeeper> m_ownKeeper;
    RecordKeeper *m_keeper;

    BenchTableModel *m_model;
    BenchHistoryModel *m_historyModel;
    QHash<QByteArray, UpdateSession *> m_sessions;
    QHash<QByteArray, qint64> m_startedAt; // m_clock's time each running update started
    QElapsedTimer m_clock;
    std::shared_ptr<BusWatcher> m_bus;
    QThread *m_pollThread = nullptr;
    QObject *m_poller = nullptr; // on m_pollThread
    // A new unit that turned up on a path whose update had not ended yet.
    QHash<QByteArray, SeenMonitor> m_behind;
    bool m_autoUpdate = false;
    bool m_scanRequired = false;
    BenchPace m_pace;
    int m_restartWindowMs = kRestartWindowMs;
    QString m_recordsFolder;
    bool m_shutDown = false;
    bool m_startsHeld = false;
    int m_updated = 0;
    int m_failed = 0;
};
