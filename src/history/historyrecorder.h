#pragma once

#include "history/historyentry.h"
#include "history/updatehistory.h"

#include <QObject>
#include <QTimer>

class Config;
class HistoryWriter;
struct DeviceInfo;
struct UpdateReport;

// Keeps the history of the updates of one update session. It lives on the session's thread and
// hands every state of the row to the file's HistoryWriter, which writes it on its own thread: no
// database call ever runs on the face's thread, on the worker's, or between two frames.
//
// The session calls begin() right before it queues the update, so the running row follows the
// first frame at once instead of holding it back; identity() and progress() fill it in while the
// update runs and finish() completes it. The history never changes an update: when a row cannot be
// written the update goes on, and notRecorded says so once for that update. A row the writer is
// still waiting for (a file locked by another program) is kept until it is written or the process
// gives up on it in UpdateHistory::flush().
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    // A running row takes the progress at most this often.
    static constexpr int kProgressIntervalMs = 250;

    // history and config must outlive the recorder.
    HistoryRecorder(UpdateHistory *history, const QString &source, const Config &config,
                    QObject *parent = nullptr);

    // After the monitor at `path` was opened, right before the update is started: queues the
    // running row. `listedSerial` is what enumeration said, kept when the identity is never read.
    void begin(const QString &path, const QString &listedSerial = QString());
    // The monitor's first identity reply of this update.
    void identity(const DeviceInfo &info);
    // The monitor acknowledged `frame` of package `binType`, `bytes` of its payload in all.
    void progress(int binType, int frame, qint64 bytes);
    // The end of the update, after the worker's last word; completed follows once the row is
    // written or given up. A successful update with a valid `verifyUntilUtc` leaves the row
    // waiting for its verification: settle() follows.
    void finish(const UpdateReport &report, const QDateTime &verifyUntilUtc = QDateTime());
    // The read after the restart (Verified or NotTaken with what the monitor reported, NotBack),
    // or None when the wait ended without one: the finished row is written again, no longer
    // waiting, and settled follows.
    // NotBack is the row's code only when `notBackFails`.
    void settle(HistoryEntry::Verification verification, const QString &firmware = QString(),
                bool notBackFails = true);
    // An attempt refused before any byte was sent (permissions, another updater): a finished row
    // of its own, with no completed signal.
    void refused(const QString &path, const QString &listedSerial, const UpdateReport &report);

    // What every following row names besides the update: the packages' digests, the operator
    // (may be empty), the station and the work order (may be empty). The operating-system user is
    // filled in by the recorder.
    struct Attribution
    {
        QString appSha256;
        QString langSha256;
        QString releaseSha256;
        QString releaseKey;
        QString operatorId;
        QString station;
        QString workOrder;
    };
    void setAttribution(const Attribution &attribution) { m_attribution = attribution; }

    // The update being recorded, or the last one (a refused attempt's included).
    const HistoryEntry &entry() const { return m_entry; }

    // The updater's version: QCoreApplication::applicationVersion(), else the build's.
    static QString updaterVersion();

signals:
    // At most once per update: this update is not (completely) being recorded.
    void notRecorded(const QString &reason);
    // A damaged or foreign history file was kept under this name; a new one was started.
    void movedAside(const QString &keptAs);
    // Once per update begin() was called for, after finish(), when its last state was written:
    // the row's id; 0 when the row is not (completely) written.
    void completed(qint64 rowId);
    // After settle(), once the row's last state was written: its id; 0 when it was not.
    void settled(qint64 rowId);

private:
    HistoryEntry newEntry(const QString &path, const QString &listedSerial) const;
    void submit(bool last);
    void onWritten(int key, qint64 rowId, bool last);
    void onGivenUp(int key, const QString &reason);

    HistoryWriter *m_writer;
    QString m_source;
    const Config &m_config;
    Attribution m_attribution;
    HistoryEntry m_entry;
    int m_key = 0;         // the writer's key of this update's row; 0 before begin()
    int m_settleKey = 0;   // the writer's key of the row's write after settle()
    bool m_active = false; // states of this row still go to the writer
    bool m_ending = false; // finish() has handed over the last state; completed not yet said
    bool m_warned = false; // notRecorded was emitted for this update
    bool m_progressDue = false;
    QTimer m_progressTimer; // the pause between two progress states
};
