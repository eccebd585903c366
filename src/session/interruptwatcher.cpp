/*
 * Carries a signal from the handler to the watcher's event loop. On Unix the handler writes to one
 * end of a socket pair and a notifier on the other end runs drain(), which emits interrupted(); on
 * Windows the console handler queues that emission. A handler is given no object, so the
 * descriptors and the watcher pointer are globals that a second watcher would overwrite.
 */
#include "interruptwatcher.h"

#include "update/exitcode.h"

#include <QSocketNotifier>

#ifdef Q_OS_WIN
#include <QMetaObject>
#include <windows.h>
#else
#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace {

#ifdef Q_OS_WIN
InterruptWatcher *g_watcher = nullptr;

BOOL WINAPI onConsoleControl(DWORD type)
{
    // FALSE hands the close, logoff and shutdown events on to the next handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT)
        return FALSE;
    // Windows runs this on a thread of its own, so the emission is queued to the watcher's thread.
    if (g_watcher)
        QMetaObject::invokeMethod(g_watcher, "interrupted", Qt::QueuedConnection,
                                  Q_ARG(InterruptWatcher::Kind, InterruptWatcher::Interrupt));
    return TRUE;
}
#else
// A signal handler may only write to a descriptor; the notifier reads it on the event loop. Each
// byte is the number of the signal received.
int g_pipe[2] = {-1, -1};
constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void onSignal(int number)
{
    const char byte = char(number);
    [[maybe_unused]] const ssize_t written = ::write(g_pipe[0], &byte, 1);
}

// Never one of 0, 1, 2, whatever the caller left closed: a write to stdout must not reach it.
int aboveStandard(int fd)
{
    if (fd > 2)
        return fd;
    // Takes the lowest free descriptor from 3 up: with stdin closed, socketpair() may return 0,
    // which then becomes 3 or higher. The old one is closed even if this fails and -1 is returned.
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}
#endif

} // namespace

InterruptWatcher::InterruptWatcher(QObject *parent) : QObject(parent)
{
    qRegisterMetaType<InterruptWatcher::Kind>();
#ifdef Q_OS_WIN
    g_watcher = this;
    SetConsoleCtrlHandler(onConsoleControl, TRUE);
#else
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0)
        return;
    g_pipe[0] = aboveStandard(g_pipe[0]);
    g_pipe[1] = aboveStandard(g_pipe[1]);
    // No handler is installed yet, so the signals keep the action they had.
    if (g_pipe[0] < 0 || g_pipe[1] < 0)
        return;
    // A handler must never block on a full socket.
    ::fcntl(g_pipe[0], F_SETFL, ::fcntl(g_pipe[0], F_GETFL) | O_NONBLOCK);
    m_notifier = new QSocketNotifier(g_pipe[1], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &InterruptWatcher::drain);
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    // Restartable system calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    for (const int number : kSignals)
        sigaction(number, &action, nullptr);
#endif
}

InterruptWatcher::~InterruptWatcher()
{
#ifdef Q_OS_WIN
    SetConsoleCtrlHandler(onConsoleControl, FALSE);
    g_watcher = nullptr;
#else
    // The default actions come back before the descriptors close, so no handler writes to a closed
    // or reused one.
    for (const int number : kSignals)
        std::signal(number, SIG_DFL);
    for (int &fd : g_pipe) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
#endif
}

QString InterruptWatcher::name(Kind kind)
{
    switch (kind) {
    case Terminate:
        return QStringLiteral("SIGTERM");
    case HangUp:
        return QStringLiteral("SIGHUP");
    case Interrupt:
        break;
    }
    return QStringLiteral("SIGINT");
}

int InterruptWatcher::exitCode(Kind kind)
{
    switch (kind) {
    case Terminate:
        return ExitCode::kTerminated;
    case HangUp:
        return ExitCode::kHangUp;
    case Interrupt:
        break;
    }
    return ExitCode::kInterrupted;
}

void InterruptWatcher::drain()
{
#ifndef Q_OS_WIN
    char bytes[16];
    // Takes up to 16 signals at once; bytes left over make the notifier fire again. A failed read
    // gives -1 and the loop is skipped.
    const ssize_t count = ::read(g_pipe[1], bytes, sizeof bytes);
    for (ssize_t i = 0; i < count; ++i) {
        // Only the handler writes here; anything else is not a signal.
        if (bytes[i] == SIGINT)
            emit interrupted(Interrupt);
        else if (bytes[i] == SIGTERM)
            emit interrupted(Terminate);
        else if (bytes[i] == SIGHUP)
            emit interrupted(HangUp);
    }
#endif
}
