#pragma once

#include "cli/progressprinter.h"
#include "cli/updateoptions.h"
#include "device/buswatcher.h"
#include "device/monitordiscovery.h"
#include "session/interruptpolicy.h"
#include "update/packageset.h"
#include "update/updatereport.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QObject>
#include <QSet>
#include <QTimer>

#include <memory>
#include <vector>

class Config;
class QTextStream;
class RecordKeeper;
class UpdateSession;

// `vantor-updater update`: one update session (and so one worker and thread) per chosen monitor.
class UpdateCommand : public QObject
{
    Q_OBJECT

public:
    // While waiting for monitors: the longest time between two listings, for a bus whose changes
    // are not heard as they happen.
    static constexpr int kPollIntervalMs = 300;

    static int run(const QStringList &arguments, const Config &config,
                   const PackageSource &packages, QTextStream &out, QTextStream &err);

private:
    // What the options chose; its fields are the options' (UpdateOptions::Selection).
    using Selection = UpdateOptions::Selection;
    struct Job
    {
        AttachedMonitor monitor;
        ProgressPrinter::Monitor who; // its name in every line, its serial and path in events
        std::unique_ptr<UpdateSession> session;
        UpdateReport report;
        bool done = false;
        // Its session waits for the monitor to restart after a successful update.
        bool verifying = false;
        HistoryEntry::Verification verification = HistoryEntry::Verification::None;
        QString firmwareAfter;
    };

    UpdateCommand(const Selection &selection, const Config &config, const PackageSource &packages,
                  ProgressPrinter &printer, QTextStream &err);
    ~UpdateCommand() override;

    int exec();
    void poll();
    bool chosen(const AttachedMonitor &monitor) const;
    void start(const AttachedMonitor &monitor);
    void finish(Job *job);
    void onVerified(Job *job, HistoryEntry::Verification verification, const QString &firmware,
                    const QByteArray &path);
    // Whether `monitor` is one that restarts after its update here and is being read again.
    bool restarting(const AttachedMonitor &monitor) const;
    // A unit is known by its path and its serial: another unit on the same path is a new one.
    static QByteArray unitKey(const QByteArray &path, const QString &serial);
    // Not coming back after the update is a failure only when the read was asked for (--verify).
    bool notBackFails() const;
    // What a job's outcome stands for as an exit code, the read after the restart included.
    int codeOf(const Job &job) const;
    int transferring() const;
    void endVerifications();
    void interrupt(InterruptWatcher::Kind kind);
    void listMonitors(const QString &kind, const QVector<AttachedMonitor> &monitors,
                      const QString &before, const QString &after);
    int running() const;
    void quitWhenDone();
    // What the keeper says about the record, as notes and events.
    void onRecordNotice(const QString &kind, const QString &detail, const QString &text);
    void printSummary();
    int exitCode() const;

    Selection m_selection;
    const Config &m_config;
    PackageSource m_packages;
    ProgressPrinter &m_printer;
    QTextStream &m_err;
    QEventLoop m_loop;
    std::shared_ptr<BusWatcher> m_bus;
    QDeadlineTimer m_deadline;
    std::unique_ptr<RecordKeeper> m_keeper; // before the jobs, whose sessions record through it
    bool m_historyNoted = false;            // the bench hears once, not once per monitor
    std::vector<std::unique_ptr<Job>> m_jobs;
    QSet<QByteArray> m_handled;       // unitKey()s updated and still plugged in: never twice
    QSet<QByteArray> m_heldElsewhere; // --loop: another updater has it; tried again when free
    bool m_selected = false;
    bool m_starting = false; // inside poll()'s round of starts
    // What the signals received so far mean (the windows take them the same way).
    InterruptPolicy m_interrupts;
    int m_quitCode = -1;
};
