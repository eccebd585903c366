/*
 * Turns signals and the ends of updates into one end of the program. take() asks the policy for a
 * step and carries it out through the Face; updateEnded() completes an end that had to wait for
 * running transfers. Both lead to end(), whose m_ended flag makes them ignore whatever comes
 * later.
 */
#include "windowshutdown.h"

#include "update/exitcode.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

WindowShutdown::WindowShutdown(Face face, QObject *parent)
    : QObject(parent), m_face(std::move(face))
{
}

WindowShutdown::~WindowShutdown() = default;

void WindowShutdown::watchSignals()
{
    // A second call would connect ended() twice.
    if (m_watcher)
        return;
    m_watcher = std::make_unique<InterruptWatcher>();
    connect(m_watcher.get(), &InterruptWatcher::interrupted, this, &WindowShutdown::take);
    connect(this, &WindowShutdown::ended, QCoreApplication::instance(),
            [](int exitCode) { QCoreApplication::exit(exitCode); });
}

void WindowShutdown::take(InterruptWatcher::Kind kind)
{
    if (m_ended)
        return;
    switch (m_interrupts.take(kind, m_face.transferring())) {
    case InterruptPolicy::Step::EndNow:
        end(InterruptWatcher::exitCode(kind));
        break;
    case InterruptPolicy::Step::FinishRunning:
        if (m_face.holdStarts)
            m_face.holdStarts();
        say(InterruptPolicy::finishingText(kind));
        break;
    case InterruptPolicy::Step::StopAfterFrame:
        say(InterruptPolicy::stoppingText());
        m_face.stopRunning();
        break;
    case InterruptPolicy::Step::None:
        break;
    }
}

void WindowShutdown::updateEnded(const QString &unshownBox)
{
    if (m_ended || !m_interrupts.isStopping())
        return;
    if (!unshownBox.isEmpty())
        say(unshownBox);
    // The face must no longer count the ended update, as MainWindow clears its flag first;
    // otherwise the last update's end would stop here.
    if (m_face.transferring())
        return;
    end(m_interrupts.isStopped() ? ExitCode::kInterrupted : ExitCode::kOk);
}

void WindowShutdown::say(const QString &text)
{
    // A window started from a terminal or a session manager has its standard error kept there.
    std::fprintf(stderr, "%s\n", text.toLocal8Bit().constData());
    std::fflush(stderr);
    emit notice(text);
}

void WindowShutdown::end(int exitCode)
{
    // Set before the timer fires, so a signal in between cannot queue a second exit code.
    m_ended = true;
    // Not from inside the window's own handler of the end of an update: it finishes first.
    QTimer::singleShot(0, this, [this, exitCode] { emit ended(exitCode); });
}
