#pragma once

#include <QObject>

class BenchController;
class QMainWindow;
class WindowShutdown;

// When the bench window may close. During an update closing is refused, and the box says why and
// offers to close when the running updates are finished (starting no other monitor); closing with
// failed or waiting monitors asks once whether to close anyway. On SIGINT, SIGTERM and SIGHUP the
// bench ends as the command line does (WindowShutdown), without a box or a question.
class BenchCloseGuard : public QObject
{
    Q_OBJECT

public:
    // Object names of the boxes and their buttons, for whoever drives the window.
    static constexpr const char *kRunningBoxName = "closeWhileUpdatingBox";
    static constexpr const char *kUnfinishedBoxName = "closeWithUnfinishedBox";
    static constexpr const char *kCloseWhenFinishedName = "closeWhenFinishedButton";
    static constexpr const char *kCloseAnywayName = "closeAnywayButton";
    static constexpr const char *kKeepOpenName = "keepOpenButton";

    // `window` and `controller` outlive the guard (the window is its parent).
    BenchCloseGuard(QMainWindow *window, BenchController *controller);

    WindowShutdown *shutdown() const { return m_shutdown; }

    // The window's closeEvent: whether it closes now. Asks the user where that is needed.
    bool mayClose();

private:
    // A box of the window's with the two answers; whether the first was chosen.
    bool ask(const char *name, const QString &title, const QString &text,
             const QString &informative, const char *yesName, const QString &yes);
    void closeWhenFinished();
    void onMonitorFinished();
    void say(const QString &text);

    QMainWindow *m_window;
    BenchController *m_controller;
    WindowShutdown *m_shutdown;
    bool m_closeWhenFinished = false;
    bool m_asking = false;
};
