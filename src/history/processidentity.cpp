#include "processidentity.h"

#include <QCoreApplication>
#include <QFile>
#include <QSysInfo>

#ifdef Q_OS_WIN
#include <windows.h>
#endif
#ifdef Q_OS_UNIX
#include <cerrno>
#include <csignal>
#include <pwd.h>
#include <unistd.h>
#endif

namespace {

constexpr int kStartTimeField = 22; // of /proc/<pid>/stat, counted from 1
constexpr int kStateField = 3;

QByteArray readSmallFile(const QString &path, bool *ok)
{
    QFile file(path);
    *ok = file.open(QIODevice::ReadOnly);
    return *ok ? file.read(4096) : QByteArray();
}

// Fields of /proc/<pid>/stat from the state on; the command name before it may hold spaces and
// parentheses, so the split starts after its last ')'.
QList<QByteArray> statFields(qint64 pid, bool *exists)
{
    const QByteArray stat =
        readSmallFile(QStringLiteral("/proc/%1/stat").arg(pid), exists).trimmed();
    const int nameEnd = stat.lastIndexOf(')');
    if (!*exists || nameEnd < 0)
        return {};
    return stat.mid(nameEnd + 1).simplified().split(' ');
}

QString bootIdNow()
{
    bool ok = false;
    return QString::fromLatin1(
        readSmallFile(QStringLiteral("/proc/sys/kernel/random/boot_id"), &ok).trimmed());
}

#ifdef Q_OS_WIN
// When the process was made, in 100 ns steps since 1601: with the pid it names one process.
QString creationTime(HANDLE process)
{
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return QString();
    return QString::number((quint64(created.dwHighDateTime) << 32) | created.dwLowDateTime);
}
#endif

} // namespace

ProcessIdentity ProcessIdentity::current()
{
    static const ProcessIdentity self = [] {
        ProcessIdentity identity;
        identity.host = QSysInfo::machineHostName();
        identity.pid = QCoreApplication::applicationPid();
#ifdef Q_OS_WIN
        identity.startTime = creationTime(GetCurrentProcess());
        return identity;
#endif
        bool exists = false;
        const QList<QByteArray> fields = statFields(identity.pid, &exists);
        if (fields.size() > kStartTimeField - kStateField)
            identity.startTime = QString::fromLatin1(fields.at(kStartTimeField - kStateField));
        identity.bootId = bootIdNow();
        return identity;
    }();
    return self;
}

ProcessIdentity::Liveness ProcessIdentity::liveness() const
{
    const ProcessIdentity self = current();
    if (host != self.host)
        return Liveness::Unknown;
#ifdef Q_OS_WIN
    if (startTime.isEmpty())
        return Liveness::Unknown;
    const HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, DWORD(pid));
    if (!process) // no such process, or one this user may not look at
        return GetLastError() == ERROR_INVALID_PARAMETER ? Liveness::Gone : Liveness::Unknown;
    DWORD exitCode = 0;
    const bool running = GetExitCodeProcess(process, &exitCode) && exitCode == STILL_ACTIVE;
    const QString created = creationTime(process);
    CloseHandle(process);
    return running && created == startTime ? Liveness::Alive : Liveness::Gone;
#endif
    if (!bootId.isEmpty() && !self.bootId.isEmpty()) {
        // Linux: boot, pid and start time name one process for good.
        if (bootId != self.bootId)
            return Liveness::Gone;
        bool exists = false;
        const QList<QByteArray> fields = statFields(pid, &exists);
        if (!exists || fields.size() <= kStartTimeField - kStateField)
            return Liveness::Gone;
        if (fields.at(0) == "Z" || fields.at(0) == "X") // killed, not yet reaped
            return Liveness::Gone;
        return QString::fromLatin1(fields.at(kStartTimeField - kStateField)) == startTime
                   ? Liveness::Alive
                   : Liveness::Gone;
    }
#ifdef Q_OS_UNIX
    // Without /proc a vanished pid is certain, a live one may have been reused.
    if (pid > 0 && ::kill(pid_t(pid), 0) != 0 && errno == ESRCH)
        return Liveness::Gone;
#endif
    return Liveness::Unknown;
}

QString ProcessIdentity::osUser()
{
    static const QString user = [] {
#ifdef Q_OS_WIN
        return qEnvironmentVariable("USERNAME");
#else
#ifdef Q_OS_UNIX
        // The effective user owns the file and the lock, whatever the environment says.
        if (const passwd *entry = ::getpwuid(::geteuid()))
            return QString::fromLocal8Bit(entry->pw_name);
#endif
        const QString name = qEnvironmentVariable("USER");
        return name.isEmpty() ? qEnvironmentVariable("LOGNAME") : name;
#endif
    }();
    return user;
}
