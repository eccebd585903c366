/*
 * Looks after the history file on disk: creates its folder and file, tells a missing file from an
 * unreadable one, checks the contents over a connection and renames an unusable file. The steps
 * that take a path return their message in error, while prepare() fills a Failure whose flags
 * separate a damaged or foreign file from a passing error. stillUnusable() builds on prepare()
 * with a fresh connection; moveAside() uses no connection and handles the database and its
 * companions by name.
 */
#include "historyfilehealth.h"

#include "base/logging.h"
#include "history/historyschema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr int kMaxAsideNames = 100;
// SQLite finds these files by the database's name plus suffix, so they have to be renamed with the
// same suffixes to stay with it.
constexpr const char *kCompanions[] = {"-wal", "-shm", "-journal"};

QString cannotMoveText()
{
    return QCoreApplication::translate("UpdateHistory",
                                       "the history file is damaged and could not be moved aside");
}

QString folderText(const QString &dir)
{
    return QCoreApplication::translate("UpdateHistory", "the folder %1 cannot be created").arg(dir);
}

QString symlinkText(const QString &path)
{
    return QCoreApplication::translate(
               "UpdateHistory", "%1 is a symbolic link; the update history does not follow one")
        .arg(path);
}

#ifdef Q_OS_UNIX
QString systemText(int error)
{
    // strerror() answers in the locale's encoding, not necessarily UTF-8.
    return QString::fromLocal8Bit(std::strerror(error));
}

// Creates the missing folders of `dir`, each 0700 whatever the umask.
bool makeFolders(const QString &dir, QString *error)
{
    // With /a present and /a/b/c wanted, the calls go up to /a, which returns at once, and then
    // create /a/b and /a/b/c on the way back. The root is its own parent, which ends the
    // recursion.
    const QString parent = QFileInfo(dir).absolutePath();
    struct stat st;
    // Anything already under this name ends the climb and keeps its mode; only folders missing at
    // this point are set to 0700.
    if (::lstat(QFile::encodeName(dir).constData(), &st) == 0)
        return true;
    if (parent != dir && !makeFolders(parent, error))
        return false;
    const QByteArray name = QFile::encodeName(dir);
    // EEXIST means another process made the folder since the lstat() above, which is as good as
    // having made it here.
    if (::mkdir(name.constData(), 0700) != 0 && errno != EEXIST) {
        *error = folderText(dir);
        return false;
    }
    ::chmod(name.constData(), 0700);
    return true;
}
#endif

} // namespace

// On Unix, creates the file empty with mode 0600 before SQLite opens it, which SQLite accepts as a
// new database; a file already there is left as it is. Elsewhere only the folder is created and
// the link check made, and the file itself is left to whoever opens it.
bool HistoryFileHealth::makePrivate(const QString &path, QString *error)
{
#ifdef Q_OS_UNIX
    if (!makeFolders(QFileInfo(path).absolutePath(), error))
        return false;
    const QByteArray name = QFile::encodeName(path);
    // O_EXCL makes the test for an existing name and the creation one step, so of two processes
    // starting together just one creates the file. It also refuses a symbolic link in the last
    // part of the path, even a dangling one.
    const int fd =
        ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ::fchmod(fd, 0600);
        ::close(fd);
        return true;
    }
    // Saved at once, as the lstat() below may overwrite errno.
    const int created = errno;
    struct stat st;
    // Comes before the EEXIST test because open() reports EEXIST for a link too, which would
    // otherwise pass as an existing file.
    if (::lstat(name.constData(), &st) == 0 && S_ISLNK(st.st_mode)) {
        *error = symlinkText(path);
        return false;
    }
    if (created == EEXIST)
        return true;
    *error = QCoreApplication::translate("UpdateHistory", "%1 cannot be created: %2")
                 .arg(path, systemText(created));
    return false;
#else
    const QString dir = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dir)) {
        *error = folderText(dir);
        return false;
    }
    if (QFileInfo(path).isSymLink()) {
        *error = symlinkText(path);
        return false;
    }
    return true;
#endif
}

// False with an empty error means there is no file yet, which a caller can treat as an empty
// history; false with a text means a file is there but cannot be used. The error is cleared first
// to keep the two apart.
bool HistoryFileHealth::readable(const QString &path, QString *error)
{
    error->clear();
#ifdef Q_OS_UNIX
    struct stat st;
    // lstat() looks at the name itself; stat() would follow a link and hide it from the check
    // below.
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0) {
        if (errno == ENOENT)
            return false;
        *error = systemText(errno);
        return false;
    }
    if (S_ISLNK(st.st_mode)) {
        *error = symlinkText(path);
        return false;
    }
#else
    if (!QFileInfo::exists(path))
        return false;
    if (QFileInfo(path).isSymLink()) {
        *error = symlinkText(path);
        return false;
    }
#endif
    // Opening the file is the real test, since mode bits alone do not show the effect of access
    // lists or the user running the process. It is closed again on return.
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return false;
    }
    return true;
}

bool HistoryFileHealth::prepare(HistoryConnection &connection, bool thorough, int *version,
                                HistoryConnection::Failure *failure)
{
    // The content check runs before the ownership check, so damage is reported as damage and not
    // as somebody else's file.
    if (thorough) {
        QVariant value;
        if (!connection.exec(QStringLiteral("PRAGMA quick_check"), failure, &value))
            return false;
        if (value.toString() != QLatin1String("ok")) {
            failure->text = value.toString();
            failure->damaged = true;
            return false;
        }
    }
    // The version out-parameter is filled in by this call, so it means nothing after a failed
    // quick_check.
    if (HistorySchema::ownership(connection, version, failure) != HistorySchema::Ownership::Ours)
        return false;
    // Only now, so that a file that is not ours keeps its journal mode. WAL lets readers and one
    // writer work side by side; FULL makes each finished update durable before the call returns.
    return connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"), failure) &&
           connection.exec(QStringLiteral("PRAGMA synchronous = FULL"), failure);
}

bool HistoryFileHealth::stillUnusable(const QString &path)
{
    // A file that is gone, perhaps moved by another process, no longer needs moving; without this
    // test the ReadWrite open would create an empty one.
    if (!QFileInfo::exists(path))
        return false;
    HistoryConnection connection(path, HistoryConnection::Mode::ReadWrite);
    int version = 0;
    HistoryConnection::Failure failure;
    if (!connection.isOpen())
        return false;
    // Runs the thorough check afresh, so a verdict reached earlier on another connection is
    // confirmed against the file now under this name.
    return !prepare(connection, true, &version, &failure) && failure.unusable();
}

bool HistoryFileHealth::moveAside(const QString &path, const QString &kind, QString *keptAs,
                                  QString *error)
{
    const QFileInfo info(path);
    // UTC without colons keeps the name valid on Windows and in order when sorted. It is taken
    // once, so the tries below differ only in their number.
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + kind +
                                             QLatin1Char('-') + stamp);
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString target = base + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        // Two moves within the same second get the same stamp; the second finds the name taken and
        // goes on to "-2".
        bool taken = QFileInfo::exists(target);
        for (const char *companion : kCompanions)
            taken = taken || QFileInfo::exists(target + QLatin1String(companion));
        if (taken)
            continue;
        // The companions first, so that nobody opening the emptied name replays an old journal
        // into a new file.
        for (const char *companion : kCompanions)
            if (QFileInfo::exists(path + QLatin1String(companion)))
                QFile::rename(path + QLatin1String(companion), target + QLatin1String(companion));
        if (QFile::rename(path, target)) {
            *keptAs = target;
            qCInfo(lcHistory).noquote() << "history file" << path << "moved aside to" << target;
            return true;
        }
        // The file vanished between the caller's check and the rename. The path is free, which is
        // what the caller needs, but keptAs is not set and must not be relied on.
        if (!QFileInfo::exists(path))
            return true; // another process moved it first
        *error = cannotMoveText();
        return false;
    }
    *error = cannotMoveText();
    return false;
}
