/*
 * Replaces a file in one step, with one body for Windows and one for POSIX systems. Both first
 * look at what stands at the path and turn away links, folders and special files, then fill a
 * temporary file and rename it over the path. Refused comes from the stages before any byte is
 * written, IoError from the later ones, which drop the temporary. The POSIX body does by hand what
 * QSaveFile does on Windows, and turns errno values into the reason text.
 */
#include "safefilewriter.h"

#include <QDir>
#include <QFileInfo>

#ifdef Q_OS_WIN
#include <QSaveFile>
#else
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

SafeFileWriter::Result failed(SafeFileWriter::Outcome outcome, const QString &reason)
{
    return {outcome, reason};
}

} // namespace

#ifdef Q_OS_WIN

SafeFileWriter::Result SafeFileWriter::write(const QString &path, const QByteArray &bytes)
{
    const QFileInfo seen(path);
    if (seen.isSymLink())
        return failed(Outcome::Refused, tr("it is a symbolic link, which is not followed"));
    if (seen.isDir())
        return failed(Outcome::Refused, tr("it is a folder"));
    if (seen.exists() && !seen.isFile())
        return failed(Outcome::Refused,
                      tr("it is not a regular file (a device, a FIFO or a socket)"));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return failed(Outcome::Refused, file.errorString());
    if (file.write(bytes) != bytes.size()) {
        const QString reason = file.errorString();
        file.cancelWriting();
        return failed(Outcome::IoError, reason);
    }
    if (!file.commit())
        return failed(Outcome::IoError, file.errorString());
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    return {};
}

#else

namespace {

constexpr mode_t kPrivateMode = S_IRUSR | S_IWUSR; // 0600
constexpr int kTemporaryTries = 100;

QString systemText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// Writes all of `bytes`, through short writes and signals.
int writeAll(int fd, const QByteArray &bytes)
{
    const char *at = bytes.constData();
    qint64 left = bytes.size();
    while (left > 0) {
        const ssize_t written = ::write(fd, at, size_t(left));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        // No progress and no errno to report: going round again could loop forever.
        if (written == 0)
            return EIO;
        // If 4 of 10 bytes were taken, 6 are left and the next write starts at the fifth.
        at += written;
        left -= written;
    }
    return 0;
}

} // namespace

SafeFileWriter::Result SafeFileWriter::write(const QString &path, const QByteArray &bytes)
{
    const QByteArray target = QFile::encodeName(path);
    struct stat seen
    {
    };
    // lstat() describes a link itself; stat() would follow it, and the link check below could
    // never match.
    if (::lstat(target.constData(), &seen) == 0) {
        if (S_ISLNK(seen.st_mode))
            return failed(Outcome::Refused, tr("it is a symbolic link, which is not followed"));
        if (S_ISDIR(seen.st_mode))
            return failed(Outcome::Refused, tr("it is a folder"));
        if (!S_ISREG(seen.st_mode))
            return failed(Outcome::Refused,
                          tr("it is not a regular file (a device, a FIFO or a socket)"));
    } else if (errno != ENOENT) {
        // ENOENT is the one error that lets the write go on: the path is free.
        return failed(Outcome::Refused, systemText(errno));
    }

    // A file size limit must end in an error here, not in the signal's default: death.
    std::signal(SIGXFSZ, SIG_IGN);

    // The temporary goes into the target's own folder because rename() cannot move a file across
    // file systems.
    const QFileInfo info(path);
    const QString folder = info.absolutePath();
    QByteArray temporary;
    int fd = -1;
    for (int i = 0; i < kTemporaryTries && fd < 0; ++i) {
        temporary = QFile::encodeName(QDir(folder).filePath(
            QStringLiteral(".%1.%2.%3.part").arg(info.fileName()).arg(::getpid()).arg(i)));
        // O_EXCL makes a taken name fail with EEXIST, so a leftover file is never written into;
        // the loop then tries the next number, ".a.csv.42.1.part" after ".a.csv.42.0.part".
        fd = ::open(temporary.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                    kPrivateMode);
        if (fd < 0 && errno != EEXIST)
            return failed(Outcome::Refused, systemText(errno));
    }
    if (fd < 0)
        return failed(Outcome::Refused, systemText(EEXIST));
    const auto abandon = [&temporary](int error) {
        ::unlink(temporary.constData());
        return failed(Outcome::IoError, systemText(error));
    };
    // The mode asked for at creation is narrowed by the umask only: make it exactly private.
    if (::fchmod(fd, kPrivateMode) != 0) {
        // Saved first, since close() may change errno.
        const int error = errno;
        ::close(fd);
        return abandon(error);
    }
    if (const int error = writeAll(fd, bytes)) {
        ::close(fd);
        return abandon(error);
    }
    // The bytes must be stored before the rename, or a crash could leave the path naming an
    // incomplete file.
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return abandon(error);
    }
    if (::close(fd) != 0)
        return abandon(errno);
    // rename() replaces a symbolic link or a node put there since the check, never its target;
    // it refuses a folder.
    if (::rename(temporary.constData(), target.constData()) != 0)
        return abandon(errno);
    return {};
}

#endif
