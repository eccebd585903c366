#include "updatecommand.h"

#include "base/textescape.h"
#include "config/config.h"
#include "session/recordkeeper.h"
#include "session/updatesession.h"
#include "update/exitcode.h"
#include "update/packageset.h"
#include "update/updateresult.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonObject>
#include <QTextStream>

namespace {

// For showing only: monitors are matched and remembered by the raw bytes. It reverses the
// toLocal8Bit() that the options apply to --path.
QString displayPath(const QByteArray &path)
{
    return QString::fromLocal8Bit(path);
}

QJsonArray monitorArray(const QVector<AttachedMonitor> &monitors)
{
    QJsonArray array;
    for (const AttachedMonitor &monitor : monitors)
        array.append(QJsonObject{{"path", displayPath(monitor.path)}, {"serial", monitor.serial}});
    return array;
}

} // namespace

int UpdateCommand::run(const QStringList &arguments, const Config &config,
                       const PackageSource &packages, QTextStream &out, QTextStream &err)
{
    UpdateOptions options;
    const int parsed = options.parse(arguments, out, err);
    if (parsed != UpdateOptions::kContinue)
        return parsed;

    // Checked before any monitor is looked for, so a bad build never touches a device.
    if (!packages()->isValid() && packages()->origin().refusal == ResultOk) {
        err << updateResultText(ResultBadPackages) << '\n';
        return ExitCode::forResult(ResultBadPackages);
    }

    ProgressPrinter printer(ProgressPrinter::modeFor(options.json()), out, err);
    printer.setBuildVersion(config.version());
    UpdateCommand command(options.selection(), config, packages, printer, err);
    return command.exec();
}

UpdateCommand::UpdateCommand(const Selection &selection, const Config &config,
                             const PackageSource &packages, ProgressPrinter &printer,
                             QTextStream &err)
    : m_selection(selection), m_config(config), m_packages(packages), m_printer(printer), m_err(err)
{
    RecordKeeper::Options record;
    record.server = selection.historyServer;
    record.station = selection.station;
    record.operatorId = selection.operatorId;
    record.workOrder = selection.workOrder;
    record.allowInsecure = selection.allowInsecureServer;
    m_keeper = std::make_unique<RecordKeeper>(
        config, QLatin1String(RecordKeeper::kSourceCommandLine), record);
    connect(m_keeper.get(), &RecordKeeper::notice, this, &UpdateCommand::onRecordNotice);
}

UpdateCommand::~UpdateCommand() = default;

int UpdateCommand::exec()
{
    InterruptWatcher watcher;
    connect(&watcher, &InterruptWatcher::interrupted, this, &UpdateCommand::interrupt);
    m_deadline.setRemainingTime(m_selection.wait ? m_selection.waitMs : 0);
    m_bus = BusWatcher::acquire();
    if (m_selection.loop || m_selection.wait) {
        // Every listing is a look, whether a notice or the interval brought it.
        m_bus->setInterest(this, kPollIntervalMs);
        connect(m_bus.get(), &BusWatcher::listed, this, &UpdateCommand::poll);
    }
    QTimer::singleShot(0, this, &UpdateCommand::poll);
    m_loop.exec();
    m_bus->disconnect(this);
    m_bus->dropInterest(this);
    // Rows still on their way to a locked history, then every pending row to the server, each
    // bounded; the update's exit code stays what it was whatever the record does.
    m_keeper->finish();
    return m_quitCode;
}

void UpdateCommand::onRecordNotice(const QString &kind, const QString &detail, const QString &text)
{
    if (kind == QLatin1String("history-kept")) {
        m_printer.event(kind, {{"reason", detail}}, text);
    } else if (kind == QLatin1String("not-recorded")) {
        // The bench hears once, not once per monitor.
        if (!m_historyNoted)
            m_printer.event(kind, {{"reason", detail}}, text);
        m_historyNoted = true;
    } else if (kind == QLatin1String("history-moved-aside")) {
        m_printer.event(kind, {{"kept_as", detail}}, text);
    } else {
        m_printer.note(text);
    }
}

// With neither a serial nor a path every monitor matches, and poll() decides whether several are
// acceptable. A monitor without a serial can't match --serial, as the value compared here is not
// empty.
bool UpdateCommand::chosen(const AttachedMonitor &monitor) const
{
    if (!m_selection.serial.isEmpty())
        return monitor.serial == m_selection.serial;
    if (!m_selection.path.isEmpty())
        return monitor.path == m_selection.path;
    return true;
}

void UpdateCommand::poll()
{
    if (m_interrupts.isStopping() || m_quitCode >= 0)
        return;
    const QVector<AttachedMonitor> attached = m_bus->monitors();
    QVector<AttachedMonitor> candidates;
    QSet<QByteArray> present;
    QSet<QByteArray> presentPaths;
    for (const AttachedMonitor &monitor : attached) {
        present.insert(unitKey(monitor.path, monitor.serial));
        presentPaths.insert(monitor.path);
        if (chosen(monitor) && !m_handled.contains(unitKey(monitor.path, monitor.serial)) &&
            !restarting(monitor))
            candidates.append(monitor);
    }
    // A monitor that was unplugged may come back as the next one to update.
    m_handled.intersect(present);
    m_heldElsewhere.intersect(presentPaths);

    if (!m_selected) {
        if (candidates.isEmpty()) {
            if (m_selection.loop || !m_deadline.hasExpired())
                return;
            if (attached.isEmpty())
                m_printer.event(QStringLiteral("no-monitor"), {{"monitors", QJsonArray()}},
                                tr("No monitor found."));
            else
                listMonitors(QStringLiteral("no-monitor"), attached,
                             tr("No attached monitor matches. Attached:"), QString());
            m_quitCode = ExitCode::kNotFound;
            m_loop.exit();
            return;
        }
        const bool pickedOne = !m_selection.serial.isEmpty() || !m_selection.path.isEmpty();
        if (!pickedOne && !m_selection.all && candidates.size() > 1) {
            // Never guess which monitor to write to.
            listMonitors(QStringLiteral("several-monitors"), candidates,
                         tr("Several monitors are attached:"),
                         tr("Choose one with --serial SERIAL (or --path PATH), or update them all "
                            "with --all."));
            m_quitCode = ExitCode::kUsage;
            m_loop.exit();
            return;
        }
        m_selected = true;
        if (!m_selection.loop) {
            m_bus->disconnect(this);
            m_bus->dropInterest(this);
        }
    } else if (!m_selection.loop) {
        return;
    }

    // A monitor refused at once must not end the command before the others have started.
    m_starting = true;
    for (const AttachedMonitor &monitor : candidates) {
        bool busy = false;
        for (const auto &job : m_jobs)
            busy = busy || (!job->done && job->monitor.path == monitor.path);
        if (!busy)
            start(monitor);
    }
    m_starting = false;
    if (!m_jobs.empty())
        quitWhenDone();
}

void UpdateCommand::start(const AttachedMonitor &monitor)
{
    // Already reported; look again without another attempt until its owner lets go.
    if (m_heldElsewhere.contains(monitor.path) && UpdateSession::heldElsewhere(monitor.path))
        return;
    m_handled.insert(unitKey(monitor.path, monitor.serial));
    auto job = std::make_unique<Job>();
    job->monitor = monitor;
    job->who.name = monitor.serial.isEmpty() ? displayPath(monitor.path) : monitor.serial;
    job->who.serial = monitor.serial;
    job->who.path = displayPath(monitor.path);
    Job *current = job.get();
    m_jobs.push_back(std::move(job));

    current->session = std::make_unique<UpdateSession>(m_config, m_packages, m_keeper.get());
    UpdateSession *session = current->session.get();
    // The policy is off by itself when the build's version does not parse.
    session->setVersionPolicy(UpdateSession::CompareVersions |
                              (m_selection.reinstall ? UpdateSession::ReinstallCurrent : 0) |
                              (m_selection.allowOlder ? UpdateSession::AllowOlder : 0));
    // The loop always reads a monitor that comes back, so that it is never updated twice by
    // accident; a single update waits only when asked to.
    session->setVerifyWindow(int(m_selection.loop && m_selection.verifyMs == 0
                                     ? UpdateOptions::kLoopVerifyMs
                                     : m_selection.verifyMs));
    session->setNotBackFails(notBackFails());
    session->setExpectedSerial(m_selection.expectSerial);
    const UpdateResult opened = session->open(monitor.path, monitor.serial);
    if (opened == ResultInUse && m_selection.loop) {
        // Bench mode comes back to it once the other updater is done.
        m_handled.remove(unitKey(monitor.path, monitor.serial));
        if (!m_heldElsewhere.contains(monitor.path))
            m_printer.event(QStringLiteral("in-use"),
                            {{QStringLiteral("path"), current->who.path},
                             {QStringLiteral("serial"), current->who.serial},
                             {QStringLiteral("holder_pid"), session->holder().pid}},
                            tr("%1 is being updated by another program (%2); it is updated here "
                               "once that has ended.")
                                .arg(TextEscape::printable(current->who.name),
                                     TextEscape::printable(session->holder().describe())));
        m_heldElsewhere.insert(monitor.path);
        m_jobs.pop_back();
        return;
    }
    m_heldElsewhere.remove(monitor.path);
    if (opened != ResultOk) {
        current->report = session->report();
        current->done = true;
        m_printer.result(current->who, session->row());
        current->session.reset();
        quitWhenDone();
        return;
    }

    connect(session, &UpdateSession::identity, this, [this, current](const DeviceInfo &info) {
        // From here on the events carry the serial the monitor itself reports.
        current->who.serial = info.serialText();
        m_printer.identity(current->who, info);
    });
    connect(session, &UpdateSession::progress, this,
            [this, current](int binType, int state, int bytes, int total) {
                m_printer.progress(current->who, binType, state, bytes, total);
            });
    connect(session, &UpdateSession::finished, this, [this, current](const UpdateReport &report) {
        current->report = report;
        current->verifying = current->session->isVerifying();
        finish(current);
    });
    connect(session, &UpdateSession::verified, this,
            [this, current](HistoryEntry::Verification verification, const QString &firmware,
                            const QByteArray &path) {
                onVerified(current, verification, firmware, path);
            });
    if (m_interrupts.isStopped())
        session->requestStop();
    session->start();
}

void UpdateCommand::finish(Job *job)
{
    // A single update tells its result once the monitor was read again; the loop at once, and
    // the read follows as an event of its own.
    if (job->verifying && !m_selection.loop)
        return;
    job->done = true;
    m_printer.result(job->who, job->session->row());
    // Not from inside its own signal: the session (and its thread) goes once this has returned;
    // whatever is left when the command ends goes with the job.
    QTimer::singleShot(0, this, [this] {
        for (const auto &each : m_jobs)
            if (each->done && !each->verifying)
                each->session.reset();
        // The next unit may be on this one's cable already.
        if (m_selection.loop)
            poll();
    });
    quitWhenDone();
}

void UpdateCommand::onVerified(Job *job, HistoryEntry::Verification verification,
                               const QString &firmware, const QByteArray &path)
{
    job->verifying = false;
    job->verification = verification;
    job->firmwareAfter = firmware;
    if (!path.isEmpty())
        job->who.path = displayPath(path);
    if (!m_selection.loop) {
        finish(job);
        return;
    }
    // Read, not updated: it stays handled while it is plugged in; not taken, it waits for the
    // operator to plug it in again.
    if (!path.isEmpty())
        m_handled.insert(unitKey(path, job->who.serial));
    if (verification != HistoryEntry::Verification::None)
        m_printer.verification(job->who, verification, firmware, m_config.version(),
                               notBackFails());
    QTimer::singleShot(0, this, [this, job] {
        if (!job->verifying)
            job->session.reset();
    });
}

// Compared by serial because the path can change across a restart; a monitor without a serial
// cannot be recognised. The serial used is the one the monitor reported, once the identity signal
// has set it.
bool UpdateCommand::restarting(const AttachedMonitor &monitor) const
{
    if (monitor.serial.isEmpty())
        return false;
    for (const auto &job : m_jobs)
        if (job->verifying && job->who.serial == monitor.serial)
            return true;
    return false;
}

QByteArray UpdateCommand::unitKey(const QByteArray &path, const QString &serial)
{
    return path + '\n' + serial.toUtf8();
}

bool UpdateCommand::notBackFails() const
{
    // The loop reads a monitor that comes back so as not to update it twice; one taken off for
    // the next unit did nothing wrong.
    return !m_selection.loop || m_selection.verifyMs > 0;
}

int UpdateCommand::codeOf(const Job &job) const
{
    if (job.report.code == ResultOk && job.verification == HistoryEntry::Verification::NotTaken)
        return ExitCode::kNotTaken;
    if (job.report.code == ResultOk && job.verification == HistoryEntry::Verification::NotBack &&
        notBackFails())
        return ExitCode::kNotBack;
    return ExitCode::forResult(job.report.code);
}

// A single update waiting for its restart still counts, since finish() has not marked it done. In
// the loop such a job is done already and does not.
int UpdateCommand::running() const
{
    int count = 0;
    for (const auto &job : m_jobs)
        count += job->done ? 0 : 1;
    return count;
}

// Leaves out jobs that only wait for a restart, as no transfer is under way. A single update in
// that wait gives 1 from running() and 0 here, so an interrupt need not wait for it.
int UpdateCommand::transferring() const
{
    int count = 0;
    for (const auto &job : m_jobs)
        count += job->done || job->verifying ? 0 : 1;
    return count;
}

void UpdateCommand::endVerifications()
{
    // Their rows go to the record unverified.
    for (const auto &job : m_jobs)
        if (job->verifying && job->session)
            job->session->cancelVerification();
}

// Called whenever a job may have been the last one; it ends the command only when none is running.
// The loop also needs a stop to have been asked for.
void UpdateCommand::quitWhenDone()
{
    if (m_starting || running() > 0)
        return;
    if (m_selection.loop && !m_interrupts.isStopping())
        return; // bench mode goes on until Ctrl+C
    // Only loop jobs can still be verifying here: in a single update they count as running and the
    // check above has returned.
    endVerifications();
    if (m_selection.loop || m_jobs.size() > 1)
        printSummary();
    m_quitCode = exitCode();
    m_loop.exit();
}

void UpdateCommand::interrupt(InterruptWatcher::Kind kind)
{
    const QString signal = InterruptWatcher::name(kind);
    // The policy decides from the signals so far and from whether a transfer is under way, so the
    // same signal can lead to different steps.
    switch (m_interrupts.take(kind, transferring() > 0)) {
    case InterruptPolicy::Step::EndNow:
        // Nothing is on the wire: the program may end at once, and a wait for a restart ends
        // with nothing claimed.
        endVerifications();
        // The loop leaves through quitWhenDone() to print its summary. A single update exits
        // directly with the code of the signal and prints none.
        if (m_selection.loop) {
            quitWhenDone();
        } else {
            m_quitCode = InterruptWatcher::exitCode(kind);
            m_loop.exit();
        }
        break;
    // Only announced: the sessions run on, and the last one to finish ends the command through
    // quitWhenDone().
    case InterruptPolicy::Step::FinishRunning:
        m_printer.event(QStringLiteral("stop-requested"),
                        {{"signal", signal}, {"stop", "after-running-updates"}},
                        InterruptPolicy::finishingText(kind));
        break;
    case InterruptPolicy::Step::StopAfterFrame:
        m_printer.event(QStringLiteral("stop-requested"),
                        {{"signal", signal}, {"stop", "after-current-frame"}},
                        InterruptPolicy::stoppingText());
        // Jobs that are finished may have lost their session already, hence the null check. The
        // loop is not left here; each session still reports its end through its signal.
        for (const auto &job : m_jobs)
            if (job->session)
                job->session->requestStop();
        break;
    case InterruptPolicy::Step::None:
        break;
    }
}

// Writes the same list twice, as text for people and as JSON. Only the text is escaped for
// printing; the JSON keeps the values as they are.
void UpdateCommand::listMonitors(const QString &kind, const QVector<AttachedMonitor> &monitors,
                                 const QString &before, const QString &after)
{
    QString text = before;
    for (const AttachedMonitor &monitor : monitors)
        text += QStringLiteral("\n  ") + TextEscape::printable(displayPath(monitor.path)) +
                QStringLiteral("  ") + TextEscape::printable(monitor.serial);
    if (!after.isEmpty())
        text += QLatin1Char('\n') + after;
    m_printer.event(kind, {{"monitors", monitorArray(monitors)}}, text);
}

// Goes by jobs, not by monitors: one that was plugged in again and updated twice in the loop is
// listed twice.
void UpdateCommand::printSummary()
{
    QStringList updated;
    QStringList failed;
    QJsonArray updatedJson;
    QJsonArray failedJson;
    for (const auto &job : m_jobs) {
        const QString name = TextEscape::printable(job->who.name);
        const QJsonObject who{{"serial", job->who.serial}, {"path", job->who.path}};
        // Taken from codeOf(), so a monitor that was written successfully but did not come back is
        // listed as failed.
        const int code = codeOf(*job);
        if (code == ExitCode::kOk) {
            updated << name;
            updatedJson.append(who);
        } else {
            failed << tr("%1 (%2)").arg(name).arg(code);
            QJsonObject withCode = who;
            withCode.insert(QStringLiteral("code"), code);
            failedJson.append(withCode);
        }
    }
    // The names follow the count only when there are any. Two updated and none failed reads
    // "Updated: 2: A, B" and then "Failed: 0".
    const QString text =
        tr("Updated: %1%2")
            .arg(updated.size())
            .arg(updated.isEmpty() ? QString()
                                   : QStringLiteral(": ") + updated.join(QStringLiteral(", "))) +
        QLatin1Char('\n') +
        tr("Failed: %1%2")
            .arg(failed.size())
            .arg(failed.isEmpty() ? QString()
                                  : QStringLiteral(": ") + failed.join(QStringLiteral(", ")));
    m_printer.event(QStringLiteral("summary"), {{"updated", updatedJson}, {"failed", failedJson}},
                    text);
}

// A stop outranks the results of the jobs, so an interrupted run returns kInterrupted even if some
// monitors failed or all were updated.
int UpdateCommand::exitCode() const
{
    if (m_interrupts.isStopped())
        return ExitCode::kInterrupted;
    // The first failure in the order the monitors were listed and started.
    for (const auto &job : m_jobs)
        if (codeOf(*job) != ExitCode::kOk)
            return codeOf(*job);
    return ExitCode::kOk;
}
