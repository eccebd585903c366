#include "logging.h"

#include <QThreadStorage>

#include <atomic>
#include <cstdio>
#include <mutex>

// Info and debug messages are off unless asked for; warnings are shown as Qt shows them.
Q_LOGGING_CATEGORY(lcLink, "vantor.link", QtWarningMsg)
Q_LOGGING_CATEGORY(lcTransfer, "vantor.transfer", QtWarningMsg)
Q_LOGGING_CATEGORY(lcWorker, "vantor.worker", QtWarningMsg)
Q_LOGGING_CATEGORY(lcPackage, "vantor.package", QtWarningMsg)
Q_LOGGING_CATEGORY(lcHistory, "vantor.history", QtWarningMsg)

namespace {

#ifdef Q_OS_WIN
// MinGW frees a thread's thread_local storage before it runs their destructors, so a thread_local
// QString would free freed memory when a worker thread ends; Qt's own per-thread storage instead.
QThreadStorage<QString> g_subjects;
QString &subject()
{
    return g_subjects.localData();
}
#else
thread_local QString t_subject;
QString &subject()
{
    return t_subject;
}
#endif
// Another thread may log while the first subject installs the handler.
std::atomic<QtMessageHandler> g_next{nullptr};

void prefixingHandler(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    const bool ours = context.category && qstrncmp(context.category, "vantor.", 7) == 0;
    const QString text = ours && !subject().isEmpty()
                             ? QLatin1Char('[') + subject() + QStringLiteral("] ") + message
                             : message;
    if (const QtMessageHandler next = g_next.load())
        next(type, context, text);
    else
        std::fprintf(stderr, "%s\n", qPrintable(qFormatLogMessage(type, context, text)));
}

void installOnce()
{
    static std::once_flag once;
    std::call_once(once, [] { g_next.store(qInstallMessageHandler(prefixingHandler)); });
}

} // namespace

LogSubject::LogSubject(const QString &name) : m_outer(subject())
{
    set(name);
}

LogSubject::~LogSubject()
{
    subject() = m_outer;
}

void LogSubject::set(const QString &name)
{
    installOnce();
    subject() = name;
}

QString LogSubject::current()
{
    return subject();
}
