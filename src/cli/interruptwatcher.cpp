/*
 * Hands Ctrl+C over to the Qt event loop. On Unix the signal handler writes one byte into a socket
 * pair, and a notifier on the other end calls drain(), which emits interrupted(); on Windows the
 * console handler queues that signal instead. The state is process-wide, so at most one watcher
 * may exist at a time.
 */
#include "interruptwatcher.h"

#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
InterruptWatcher *g_watcher = nullptr;

BOOL WINAPI onConsoleControl(DWORD type)
{
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    // Windows runs this handler on a thread of its own, hence the queued call.
    if (g_watcher)
        QMetaObject::invokeMethod(g_watcher, "interrupted", Qt::QueuedConnection);
    return TRUE;
}
#else
// A signal handler may only write to a descriptor; the notifier reads it on the event loop.
int g_pipe[2] = {-1, -1};

void onSignal(int)
{
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}
#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent)
{
#ifdef Q_OS_WIN
    g_watcher = this;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    // Without the pair no handler is installed, and the signals keep the effect they had.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, g_pipe) != 0)
        return;
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
#endif
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    g_watcher = nullptr;
#else
    // Default handling comes back first, so that later signals do not write to a closed
    // descriptor.
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
    if (g_pipe[0] >= 0) {
        ::close(g_pipe[0]);
        ::close(g_pipe[1]);
        g_pipe[0] = g_pipe[1] = -1;
    }
#endif
}

void InterruptWatcher::drain()
{
#ifndef Q_OS_WIN
    // Each byte gives one signal; beyond 16 the socket stays readable and the notifier fires
    // again.
    char bytes[16];
    const ssize_t count = ::read(g_pipe[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i)
        emit interrupted();
#endif
}
