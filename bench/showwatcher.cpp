#include "showwatcher.h"

#include <QApplication>
#include <QEvent>
#include <QPushButton>
#include <QTimer>
#include <QWindow>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <unistd.h>

namespace {

// Lets the first paint and whatever follows it settle before a start-up run ends, so the peak
// memory of the run is that of a window at rest.
constexpr int kSettleMs = 300;
// updateEnd and its handling in the window come after hid_close; give them time to finish.
constexpr int kQuitAfterCloseMs = 200;
constexpr const char *kStartButton = "pushButton";

int reportFd()
{
    static const int fd = [] {
        const char *value = std::getenv("BENCH_HOOK_FD");
        return value ? std::atoi(value) : -1;
    }();
    return fd;
}

} // namespace

ShowWatcher::ShowWatcher(Mode mode) : m_mode(mode) {}

void ShowWatcher::report(const char *what)
{
    if (reportFd() < 0)
        return;
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, "%s %lld\n", what,
                      static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
    if (length > 0 && ::write(reportFd(), line, static_cast<size_t>(length)) < 0)
        std::perror("bench-hook");
}

void ShowWatcher::deviceClosed()
{
    report("closed");
    QCoreApplication *app = QCoreApplication::instance();
    if (!app)
        return;
    QMetaObject::invokeMethod(
        app, [app] { QTimer::singleShot(kQuitAfterCloseMs, app, &QCoreApplication::quit); },
        Qt::QueuedConnection);
}

bool ShowWatcher::eventFilter(QObject *watched, QEvent *event)
{
    if (!m_seen && event->type() == QEvent::Expose && watched->isWindowType() &&
        static_cast<QWindow *>(watched)->isExposed()) {
        m_seen = true;
        // Queued behind the expose handling, which paints the window's first frame.
        QTimer::singleShot(0, this, [this] { shown(); });
    }
    return false;
}

void ShowWatcher::shown()
{
    report("shown");
    if (m_mode == Mode::StartUp) {
        QTimer::singleShot(kSettleMs, QCoreApplication::instance(), &QCoreApplication::quit);
        return;
    }
    for (QWidget *window : QApplication::topLevelWidgets()) {
        if (auto *button = window->findChild<QPushButton *>(QLatin1String(kStartButton))) {
            button->click();
            return;
        }
    }
    report("nobutton");
    QCoreApplication::quit();
}
