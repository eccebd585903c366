#pragma once

#include <QObject>

class QSocketNotifier;

// Turns Ctrl+C (SIGINT, SIGTERM; the console's Ctrl+C on Windows) into a signal on the thread
// that created the watcher, so the command line can stop between frames instead of dying mid-frame.
class InterruptWatcher : public QObject
{
    Q_OBJECT

public:
    explicit InterruptWatcher(QObject *parent = nullptr);
    ~InterruptWatcher() override;

signals:
    void interrupted();

private:
    void drain();

    QSocketNotifier *m_notifier = nullptr;
};
