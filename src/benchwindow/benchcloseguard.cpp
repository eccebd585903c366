/*
 * Decides whether a close of the bench window goes through. mayClose answers at once or asks in a
 * modal box; choosing to wait holds further starts and sets a flag. Each monitorFinished then
 * checks whether an update is still running, and once none is, closes the window, which passes
 * because of that flag. WindowShutdown reaches the controller through callbacks and is told of
 * each end; once it is ending, the guard asks nothing more and leaves the closing to it.
 */
#include "benchcloseguard.h"

#include "benchwindow/benchcontroller.h"
#include "benchwindow/benchtablemodel.h"
#include "session/windowshutdown.h"

#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QStatusBar>

BenchCloseGuard::BenchCloseGuard(QMainWindow *window, BenchController *controller)
    : QObject(window), m_window(window), m_controller(controller)
{
    setObjectName(QStringLiteral("benchCloseGuard"));
    // The callbacks use this guard, so the shutdown is made its child and goes when it goes.
    WindowShutdown::Face face;
    face.transferring = [this] { return m_controller->isUpdating(); };
    face.holdStarts = [this] { m_controller->holdStarts(); };
    face.stopRunning = [this] { m_controller->stopRunning(); };
    m_shutdown = new WindowShutdown(face, this);
    connect(m_shutdown, &WindowShutdown::notice, this, &BenchCloseGuard::say);
    connect(m_controller, &BenchController::monitorFinished, this,
            &BenchCloseGuard::onMonitorFinished);
}

bool BenchCloseGuard::mayClose()
{
    // The box runs its own event loop, so another close request can arrive while it is open; it is
    // refused rather than answered with a second box.
    if (m_asking)
        return false;
    if (m_controller->isUpdating()) {
        // The choice is made; the end of the last update closes the window.
        if (m_closeWhenFinished || m_shutdown->isEnding())
            return false;
        int running = 0;
        const BenchTableModel *model = m_controller->model();
        for (int i = 0; i < model->rowCount(); ++i)
            running += model->row(i).state == BenchState::Updating ? 1 : 0;
        if (ask(kRunningBoxName, tr("Monitors are being updated"),
                tr("The window cannot close now: an update cut short leaves its monitor without "
                   "complete firmware. Monitors being updated: %1.")
                    .arg(running),
                tr("Close when finished: no other monitor is started, and the window closes as "
                   "soon as the running updates are finished."),
                kCloseWhenFinishedName, tr("Close when &finished"))) {
            closeWhenFinished();
            // They may have ended while the box was open.
            return !m_controller->isUpdating();
        }
        return false;
    }
    // Asked at most once: a close chosen before the updates ended, or asked for by a signal,
    // closes without a second question.
    if (m_closeWhenFinished || m_shutdown->isEnding())
        return true;
    int failed = 0;
    int waiting = 0;
    const BenchTableModel *model = m_controller->model();
    for (int i = 0; i < model->rowCount(); ++i) {
        const BenchRow &row = model->row(i);
        // canRetry also accepts monitors that are in use, denied or not answering, so these count
        // as failed: two failed, one in use and three waiting are shown as 3 failed, 3 waiting.
        // Unplugged monitors count in neither.
        if (m_controller->canRetry(i))
            ++failed;
        else if (row.attached && !row.updated && row.state == BenchState::Waiting)
            ++waiting;
    }
    if (failed == 0 && waiting == 0)
        return true;
    return ask(kUnfinishedBoxName, tr("Monitors not updated"),
               tr("Not every monitor on the bench is updated: %1 failed, %2 waiting to be "
                  "updated.")
                   .arg(failed)
                   .arg(waiting),
               tr("They keep the firmware they have now. Close the window anyway?"),
               kCloseAnywayName, tr("&Close anyway"));
}

bool BenchCloseGuard::ask(const char *name, const QString &title, const QString &text,
                          const QString &informative, const char *yesName, const QString &yes)
{
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, m_window);
    box.setObjectName(QLatin1String(name));
    box.setInformativeText(informative);
    QPushButton *yesButton = box.addButton(yes, QMessageBox::AcceptRole);
    yesButton->setObjectName(QLatin1String(yesName));
    QPushButton *keepButton = box.addButton(tr("&Keep open"), QMessageBox::RejectRole);
    keepButton->setObjectName(QLatin1String(kKeepOpenName));
    // Enter or Escape must not close the bench by accident.
    box.setDefaultButton(keepButton);
    box.setEscapeButton(keepButton);
    m_asking = true;
    box.exec();
    m_asking = false;
    // If a signal began the shutdown while the box was open, even a yes counts as no.
    return box.clickedButton() == yesButton && !m_shutdown->isEnding();
}

void BenchCloseGuard::closeWhenFinished()
{
    m_closeWhenFinished = true;
    m_controller->holdStarts();
    // False when the last update ended while the box was open; mayClose then closes at once, so
    // there is nothing to announce.
    if (m_controller->isUpdating())
        say(tr("No other monitor is started; the window closes when the running updates are "
               "finished."));
}

void BenchCloseGuard::onMonitorFinished()
{
    m_shutdown->updateEnded();
    // With three updates running, the first two ends leave isUpdating true and only the third
    // closes the window.
    if (m_closeWhenFinished && !m_shutdown->isEnding() && !m_controller->isUpdating())
        m_window->close();
}

void BenchCloseGuard::say(const QString &text)
{
    m_window->statusBar()->showMessage(text);
}
