#pragma once

#include "session/interruptwatcher.h"

#include <QCoreApplication>
#include <QString>

// What SIGINT, SIGTERM and SIGHUP mean to a face that runs updates, the same for the command line
// and the windows. With nothing on the wire the program ends at once. The first signal during an
// update starts no other monitor and lets the running updates finish, then the program ends; a
// SIGINT after that stops them after the current frame. SIGTERM and SIGHUP never go further than
// the first step: a logout or a closed terminal must not cut a transfer short.
class InterruptPolicy
{
    Q_DECLARE_TR_FUNCTIONS(InterruptPolicy)

public:
    enum class Step {
        None,           // nothing changes
        EndNow,         // nothing is on the wire: the program may end at once
        FinishRunning,  // start no other monitor; end when the running updates have finished
        StopAfterFrame, // the running updates stop after the reply to the frame on the wire
    };

    // What `kind` means now; `transferring`: an update is on the wire.
    Step take(InterruptWatcher::Kind kind, bool transferring);

    // A signal came: no other monitor is started.
    bool isStopping() const { return m_stopping; }
    // A SIGINT after the first signal stopped the running updates after their current frame.
    bool isStopped() const { return m_stopped; }

    // What the face says for FinishRunning and StopAfterFrame.
    static QString finishingText(InterruptWatcher::Kind kind);
    static QString stoppingText();

private:
    bool m_stopping = false;
    bool m_stopped = false;
};
