#pragma once

#include <QObject>

// Lives in the preloaded hook. Watches the application's events for the first exposed window and
// reports the moment on the pipe the launcher handed down (BENCH_HOOK_FD). In "update" mode it
// then presses the window's start button and ends the program once the device was closed; in
// "startup" mode it ends the program after a short settling time.
class ShowWatcher : public QObject
{
public:
    enum class Mode { StartUp, Update };

    explicit ShowWatcher(Mode mode);

    // Writes "<what> <CLOCK_MONOTONIC ns>" as one line to the launcher's pipe.
    static void report(const char *what);
    // Called after the program's hid_close: the update is over.
    static void deviceClosed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void shown();

    Mode m_mode;
    bool m_seen = false;
};
