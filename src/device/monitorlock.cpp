#include "monitorlock.h"

#include "base/logging.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <QLockFile>
#else
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

#ifndef Q_OS_WIN
constexpr const char *kSystemLockDir = "/run/lock";
#endif
constexpr const char *kFilePrefix = "vantor-updater-";
constexpr int kMaxNameBytes = 200; // well under NAME_MAX once prefixed
#ifndef Q_OS_WIN
// Readable and writable by every user: another user's updater must be able to take the same file.
constexpr mode_t kLockFileMode = 0666;
#endif

#ifndef Q_OS_WIN
QString commandOf(qint64 pid)
{
    QFile file(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    QByteArray raw = file.read(4096);
    while (raw.endsWith('\0'))
        raw.chop(1);
    return QString::fromLocal8Bit(raw.replace('\0', ' '));
}

// The holder from the kernel's own table, for a file whose holder wrote nothing in it.
qint64 pidFromKernel(const struct stat &st)
{
    QFile locks(QStringLiteral("/proc/locks"));
    if (!locks.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray inode = ':' + QByteArray::number(qulonglong(st.st_ino));
    for (const QByteArray &line : locks.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // "1: FLOCK ADVISORY WRITE <pid> <maj>:<min>:<inode> 0 EOF"
        if (fields.size() >= 6 && fields.at(1) == "FLOCK" && fields.at(5).endsWith(inode))
            return fields.at(4).toLongLong();
    }
    return 0;
}
#endif

} // namespace

QString MonitorLock::Holder::describe() const
{
    if (pid <= 0)
        return QCoreApplication::translate("MonitorLock", "another process");
    if (command.isEmpty())
        return QCoreApplication::translate("MonitorLock", "process %1").arg(pid);
    return QCoreApplication::translate("MonitorLock", "process %1 (%2)").arg(pid).arg(command);
}

MonitorLock::~MonitorLock()
{
    release();
}

QString MonitorLock::directory()
{
    const QByteArray chosen = qgetenv(kDirectoryVariable);
    if (!chosen.isEmpty())
        return QString::fromLocal8Bit(chosen);
#ifdef Q_OS_WIN
    // Windows has no folder that every user may write and share; one user's updaters meet here.
    return QDir::tempPath();
#else
    if (::access(kSystemLockDir, W_OK | X_OK) == 0)
        return QLatin1String(kSystemLockDir);
    // Seen by this user's processes only; better than no lock where /run/lock is missing.
    return QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
#endif
}

QString MonitorLock::filePathFor(const QByteArray &path)
{
    // Named after the path, readably; a path too long for a file name goes by its hash.
    QByteArray name = path.toPercentEncoding("-_.:", "");
    if (name.size() > kMaxNameBytes)
        name = QByteArray::number(qHash(path), 16) + '-' + name.right(kMaxNameBytes - 20);
    return QDir(directory())
        .filePath(QLatin1String(kFilePrefix) + QString::fromLatin1(name) + QStringLiteral(".lock"));
}

#ifndef Q_OS_WIN

bool MonitorLock::acquire(const QByteArray &path)
{
    release();
    m_heldElsewhere = false;
    m_holder = Holder();
    m_error.clear();

    const QString dir = directory();
    if (qEnvironmentVariableIsSet(kDirectoryVariable))
        QDir().mkpath(dir);
    const QByteArray file = QFile::encodeName(filePathFor(path));
    // Never through a link someone planted in the shared folder, never blocking on a FIFO.
    const int flags = O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK;
    int fd = ::open(file.constData(), O_RDWR | O_CREAT | flags, kLockFileMode);
    if (fd < 0 && errno == EACCES)
        fd = ::open(file.constData(), O_RDONLY | flags); // another user's file: locking still works
    if (fd < 0) {
        m_error = QStringLiteral("%1: %2").arg(QFile::decodeName(file),
                                               QString::fromLocal8Bit(std::strerror(errno)));
        qCInfo(lcLink).noquote() << "monitor lock:" << m_error;
        return false;
    }
    struct stat st = {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        m_error = QStringLiteral("%1 is not a regular file").arg(QFile::decodeName(file));
        ::close(fd);
        return false;
    }
    if (st.st_uid == ::geteuid())
        ::fchmod(fd, kLockFileMode); // past the umask, so other users can open it too

    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int why = errno;
        if (why == EWOULDBLOCK) {
            m_heldElsewhere = true;
            char buffer[16] = {};
            const ssize_t read = ::pread(fd, buffer, sizeof buffer - 1, 0);
            m_holder.pid = read > 0 ? QByteArray(buffer, int(read)).trimmed().toLongLong() : 0;
            if (m_holder.pid <= 0)
                m_holder.pid = pidFromKernel(st);
            if (m_holder.pid > 0)
                m_holder.command = commandOf(m_holder.pid);
            m_error = QStringLiteral("held by %1").arg(m_holder.describe());
        } else {
            m_error = QStringLiteral("flock: %1").arg(QString::fromLocal8Bit(std::strerror(why)));
        }
        qCInfo(lcLink).noquote() << "monitor lock" << path << ":" << m_error;
        ::close(fd);
        return false;
    }
    // Who holds it, for the next one who asks; a read-only descriptor leaves that to /proc/locks.
    if (::ftruncate(fd, 0) == 0) {
        const QByteArray pid = QByteArray::number(qint64(::getpid())) + '\n';
        if (::pwrite(fd, pid.constData(), size_t(pid.size()), 0) != pid.size())
            qCDebug(lcLink) << "monitor lock: holder not written";
    }
    m_fd = fd;
    qCDebug(lcLink) << "monitor lock taken for" << path;
    return true;
}

void MonitorLock::release()
{
    if (m_fd < 0)
        return;
    // Emptied first: a stale pid must not name an innocent process later.
    if (::ftruncate(m_fd, 0) != 0)
        qCDebug(lcLink) << "monitor lock: holder not cleared";
    ::flock(m_fd, LOCK_UN);
    ::close(m_fd);
    m_fd = -1;
}

#else

// Windows releases a lock file's exclusive handle when its process dies, and QLockFile holds one.
bool MonitorLock::acquire(const QByteArray &path)
{
    release();
    m_heldElsewhere = false;
    m_holder = Holder();
    m_error.clear();
    QDir().mkpath(directory());
    // QLockFile would take anything already there for another holder's file.
    const QFileInfo planted(filePathFor(path));
    if (planted.exists() && !planted.isFile()) {
        m_error = QStringLiteral("%1 is not a regular file").arg(planted.filePath());
        return false;
    }
    m_file = std::make_unique<QLockFile>(filePathFor(path));
    m_file->setStaleLockTime(0);
    if (m_file->tryLock(0)) {
        m_fd = 0;
        return true;
    }
    if (m_file->error() == QLockFile::LockFailedError) {
        m_heldElsewhere = true;
        m_file->getLockInfo(&m_holder.pid, nullptr, &m_holder.command);
        m_error = QStringLiteral("held by %1").arg(m_holder.describe());
    } else {
        m_error = QStringLiteral("%1 cannot be used").arg(filePathFor(path));
    }
    m_file.reset();
    return false;
}

void MonitorLock::release()
{
    m_file.reset();
    m_fd = -1;
}

#endif
