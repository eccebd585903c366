/*
 * Checks an opened history file, sets its journal mode and moves an unusable file out of the way
 * under a new name. prepare() reports through a Failure, whose damaged and foreign flags are what
 * stillUnusable() looks at when it repeats the full check on a connection of its own. moveAside()
 * works on file names alone and takes SQLite's companion files along with the database.
 */
#include "historyfile.h"

#include "base/logging.h"
#include "history/historyschema.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace {

constexpr int kMaxAsideNames = 100;
// The suffixes SQLite appends to the database's name for its write-ahead log, shared memory and
// rollback journal.
constexpr const char *kCompanions[] = {"-wal", "-shm", "-journal"};

QString cannotMoveText()
{
    return QCoreApplication::translate("UpdateHistory",
                                       "the history file is damaged and could not be moved aside");
}

} // namespace

bool HistoryFile::prepare(HistoryConnection &connection, bool thorough, int *version,
                          HistoryConnection::Failure *failure)
{
    if (thorough) {
        QVariant value;
        // quick_check answers with the single row "ok" when it finds nothing; otherwise the first
        // row describes a problem and becomes the failure text. It reads through the whole file,
        // hence only on request.
        if (!connection.exec(QStringLiteral("PRAGMA quick_check"), failure, &value))
            return false;
        if (value.toString() != QLatin1String("ok")) {
            failure->text = value.toString();
            failure->damaged = true;
            return false;
        }
    }
    if (HistorySchema::ownership(connection, version, failure) != HistorySchema::Ownership::Ours)
        return false;
    // Only now, so that a file that is not ours keeps its journal mode. WAL lets readers and one
    // writer work side by side; FULL makes each finished update durable before the call returns.
    return connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"), failure) &&
           connection.exec(QStringLiteral("PRAGMA synchronous = FULL"), failure);
}

bool HistoryFile::stillUnusable(const QString &path)
{
    // Checked first because opening in ReadWrite mode would create a missing file.
    if (!QFileInfo::exists(path))
        return false;
    HistoryConnection connection(path, HistoryConnection::Mode::ReadWrite);
    int version = 0;
    HistoryConnection::Failure failure;
    if (!connection.isOpen())
        return false;
    // A busy file or another passing error gives false, as only damaged or foreign counts. A file
    // that passes has been switched to WAL by this check.
    return !prepare(connection, true, &version, &failure) && failure.unusable();
}

bool HistoryFile::moveAside(const QString &path, const QString &kind, QString *keptAs,
                            QString *error)
{
    const QFileInfo info(path);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // For history.db and a kind k the names tried are history-k-STAMP.db, then
    // history-k-STAMP-2.db and so on up to 100. Only the last suffix is split off, so a.b.db keeps
    // a.b as its base.
    const QString base = info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + kind +
                                             QLatin1Char('-') + stamp);
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString target = base + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        // A name is also taken when just a companion of it exists, since SQLite would match that
        // leftover journal to the file moved there.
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
        // Only a taken name leads to the next number; a rename that fails ends the loop in one of
        // the two returns below.
        if (QFile::rename(path, target)) {
            *keptAs = target;
            qCInfo(lcHistory).noquote() << "history file" << path << "moved aside to" << target;
            return true;
        }
        // The result is true but keptAs stays unset, because the new name is known only to the
        // process that did the move.
        if (!QFileInfo::exists(path))
            return true; // another process moved it first
        *error = cannotMoveText();
        return false;
    }
    *error = cannotMoveText();
    return false;
}
