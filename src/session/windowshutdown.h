#pragma once

#include "session/interruptpolicy.h"
#include "session/interruptwatcher.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>

// How a window ends on SIGINT, SIGTERM and SIGHUP (a logout, a shutdown, Ctrl+C in the terminal
// that started it), as the command line does: with nothing on the wire at once (130, 143, 129);
// during an update it starts no other monitor, lets the running updates finish and then ends with
// 0, as a window closed by its user does (the rows and the history say how each went); a SIGINT
// after that stops them after the current frame (130). What it says is what the command line
// says, on standard error and through notice().
//
// It knows the window only through the Face's functions; the window tells it when an update
// ended. It lives on the window's thread.
class WindowShutdown : public QObject
{
    Q_OBJECT

public:
    struct Face
    {
        // Whether an update is on the wire.
        std::function<bool()> transferring;
        // Start no other monitor from now on; may be empty.
        std::function<void()> holdStarts;
        // The running updates stop after the reply to the frame on the wire.
        std::function<void()> stopRunning;
    };

    explicit WindowShutdown(Face face, QObject *parent = nullptr);
    ~WindowShutdown() override;

    // From now on the process's SIGINT, SIGTERM and SIGHUP come to take(), and ended() ends the
    // application's event loop with its exit code. Only one watcher may exist in a process: the
    // program's, not a test's.
    void watchSignals();

    // A signal asked the program to end: the window shows no box and asks nothing any more.
    bool isEnding() const { return m_interrupts.isStopping(); }

    // One of the window's updates ended. Once a signal asked for the end the window skips its box
    // and hands its text here (it goes to standard error); when nothing is on the wire any more,
    // ended() follows.
    void updateEnded(const QString &unshownBox = QString());

public slots:
    // What a signal does; the watcher's way in, and a test's.
    void take(InterruptWatcher::Kind kind);

signals:
    // What the command line prints at this point, a whole sentence.
    void notice(const QString &text);
    // The program ends now with this exit code: the window closes without a box or a question.
    void ended(int exitCode);

private:
    void say(const QString &text);
    void end(int exitCode);

    Face m_face;
    InterruptPolicy m_interrupts;
    std::unique_ptr<InterruptWatcher> m_watcher;
    bool m_ended = false;
};
