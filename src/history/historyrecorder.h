#pragma once

#include "history/historyentry.h"
#include "history/updatehistory.h"

#include <QObject>

class Config;
class VantorDevice;
struct DeviceInfo;
struct UpdateReport;

// Keeps the history of the updates one worker runs, for the face that starts them (the window or
// the command line). It lives on that face's thread: the worker's signals reach it queued, so no
// database call ever runs on the worker's thread or between two of its frames.
//
// The face calls begin() right before it queues the update; the row is inserted as running there,
// gets the monitor's identity from the first devInfoChange and is completed on updateFinished. The
// history never changes an update: when a row cannot be written the update goes on, and
// notRecorded says so once for that update.
class HistoryRecorder : public QObject
{
    Q_OBJECT

public:
    static constexpr const char *kSourceWindow = "window";
    static constexpr const char *kSourceCommandLine = "command line";

    // history and device must outlive the recorder; config nullptr reads Config::instance().
    HistoryRecorder(UpdateHistory *history, VantorDevice *device, const QString &source,
                    const Config *config = nullptr, QObject *parent = nullptr);

    // After connectDevice(), right before the update is started. Inserts the running row; false
    // when it could not be written (notRecorded has been emitted, and nothing is written for this
    // update: a row that appears only at the end would not have survived a crash anyway).
    bool begin();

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
    // Once per update begin() was called for, on its updateFinished, after the last write: the
    // row's id, 0 when the row was not (completely) written.
    void completed(qint64 rowId);

private slots:
    void onDevInfoChange(const DeviceInfo &info);
    void onUpdateFinished(const UpdateReport &report);

private:
    const Config &config() const;
    // Writes m_entry; false (and the face told, once per update) when it could not be written.
    bool save();

    UpdateHistory *m_history;
    VantorDevice *m_device;
    QString m_source;
    const Config *m_config;
    HistoryEntry m_entry;
    bool m_begun = false;  // between begin() and updateFinished
    bool m_active = false; // the same, and begin() wrote the row
    bool m_warned = false; // notRecorded was emitted for this update
};
