#pragma once

#include <QObject>

class QSocketNotifier;

// Turns SIGINT (Ctrl+C), SIGTERM and SIGHUP (the terminal closed, a logout; the console's Ctrl+C
// on Windows) into a signal on the thread that created the watcher, so a face can decide what each
// means between frames instead of dying mid-frame (InterruptPolicy). One per process: the handlers
// are the process's.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    enum Kind { Interrupt, Terminate, HangUp };
    Q_ENUM(Kind)

    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

    // "SIGINT", "SIGTERM", "SIGHUP".
    static QString name(Kind kind);
    // What a shell reports for a program ended by this signal: 128 + its number.
    static int exitCode(Kind kind);

signals:
    void interrupted(InterruptWatcher::Kind kind);

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
