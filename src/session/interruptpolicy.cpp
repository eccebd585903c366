/*
 * Turns each signal into a step from two flags and whether an update is on the wire. Nothing here
 * clears a flag, so the answers only move towards the end.
 */
#include "interruptpolicy.h"

InterruptPolicy::Step InterruptPolicy::take(InterruptWatcher::Kind kind, bool transferring)
{
    // Tested first, so a signal ends the program once nothing is transferring, whatever the flags
    // already say.
    if (!transferring) {
        m_stopping = true;
        return Step::EndNow;
    }
    if (!m_stopping) {
        m_stopping = true;
        return Step::FinishRunning;
    }
    // During one update, SIGINT, SIGTERM, SIGINT gives FinishRunning, None, StopAfterFrame; a
    // fourth signal of any kind gives None.
    if (kind == InterruptWatcher::Interrupt && !m_stopped) {
        m_stopped = true;
        return Step::StopAfterFrame;
    }
    return Step::None;
}

QString InterruptPolicy::finishingText(InterruptWatcher::Kind kind)
{
    if (kind == InterruptWatcher::Interrupt)
        return tr("An update is still running and will be finished; stopping it now would leave "
                  "the monitor without complete firmware. To abort anyway, press Ctrl+C again: "
                  "the update then stops after the current frame.");
    return tr("%1 received: an update is still running and will be finished first, then the "
              "program ends; stopping it now would leave the monitor without complete firmware. "
              "To abort anyway, press Ctrl+C (or send SIGINT): the update then stops after the "
              "current frame.")
        .arg(InterruptWatcher::name(kind));
}

QString InterruptPolicy::stoppingText()
{
    return tr("Stopping after the current frame...");
}
