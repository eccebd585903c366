#pragma once

#include "history/historyentry.h"
#include "history/updatehistory.h"

#include <QObject>

class Config;
struct DeviceInfo;
struct UpdateReport;

// Keeps the history of the updates of one update session. It lives on the session's thread, which
// hears the worker's signals queued, so no database call ever runs on the worker's thread or
// between two of its frames.
//
// The session calls begin() right before it queues the update; the row is inserted as running
// there, gets the monitor's identity from the first identity() and is completed by finish(). The
// history never changes an update: when a row cannot be written the update goes on, and
// notRecorded says so once for that update.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kSourceWindow = "window";
    static constexpr const char *kSourceCommandLine = "command line";
    static constexpr const char *kSourceBenchWindow = "bench window";

    // history and config must outlive the recorder.
    HistoryRecorder(UpdateHistory *history, const QString &source, const Config &config,
                    QObject *parent = nullptr);

    // After the monitor at `path` was opened, right before the update is started. Inserts the
    // running row; false when it could not be written (notRecorded has been emitted, and nothing
    // is written for this update: a row that appears only at the end would not have survived a
    // crash anyway).
    bool begin(const QString &path);
    // The monitor's first identity reply of this update.
    void identity(const DeviceInfo &info);
    // The end of the update, after the worker's last word. Emits completed.
    void finish(const UpdateReport &report);

    // The update being recorded, or the last one.
    const HistoryEntry &entry() const { return m_entry; }

    // The updater's version: QCoreApplication::applicationVersion(), else the build's.
    static QString updaterVersion();
    // The faces' texts for the two signals.
    static QString notRecordedText(const QString &reason);
    static QString movedAsideText(const QString &keptAs);

signals:
    // At most once per update: this update is not (completely) being recorded.
    void notRecorded(const QString &reason);
    // A damaged or foreign history file was kept under this name; a new one was started.
    void movedAside(const QString &keptAs);
    // Once per update begin() was called for, from finish(), after the last write: the row's id,
    // 0 when the row was not (completely) written.
    void completed(qint64 rowId);

private:
    // Writes m_entry; false (and the face told, once per update) when it could not be written.
    bool save();

    UpdateHistory *m_history;
    QString m_source;
    const Config &m_config;
    HistoryEntry m_entry;
    bool m_begun = false;  // between begin() and finish()
    bool m_active = false; // the same, and begin() wrote the row
    bool m_warned = false; // notRecorded was emitted for this update
};
