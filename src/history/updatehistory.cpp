#include "updatehistory.h"

#include "base/logging.h"
#include "history/processidentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QStandardPaths>
#include <QUuid>
#include <QVariant>

#include <memory>

namespace {

constexpr const char *kDriver = "QSQLITE";
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;
constexpr int kSaveAttempts = 2; // the second one after moving a damaged file aside
constexpr int kMaxAsideNames = 100;
constexpr const char *kCompanions[] = {"-wal", "-shm", "-journal"};

// Each step brings the file from the version before it to `version`. A file is migrated inside one
// transaction, from its user_version up to kSchemaVersion.
struct Migration
{
    int version;
    QStringList statements;
};

const QList<Migration> &migrations()
{
    static const QList<Migration> steps = {
        {1,
         {QStringLiteral("CREATE TABLE updates ("
                         " id INTEGER PRIMARY KEY AUTOINCREMENT,"
                         " started TEXT NOT NULL,"
                         " finished TEXT,"
                         " duration_ms INTEGER,"
                         " source TEXT NOT NULL,"
                         " updater_version TEXT NOT NULL,"
                         " build_title TEXT NOT NULL,"
                         " build_hwtype INTEGER NOT NULL,"
                         " build_hwlimit INTEGER NOT NULL,"
                         " build_version TEXT NOT NULL,"
                         " build_language TEXT NOT NULL,"
                         " monitor_path TEXT,"
                         " serial TEXT,"
                         " model INTEGER,"
                         " hw_revision INTEGER,"
                         " firmware_before TEXT,"
                         " state TEXT NOT NULL CHECK (state IN ('running', 'ok', 'failed')),"
                         " code INTEGER,"
                         " message TEXT,"
                         " failed_package INTEGER,"
                         " failed_frame INTEGER,"
                         " app_bytes_sent INTEGER NOT NULL DEFAULT 0,"
                         " lang_bytes_sent INTEGER NOT NULL DEFAULT 0,"
                         " reason TEXT,"
                         " owner_host TEXT NOT NULL,"
                         " owner_pid INTEGER NOT NULL,"
                         " owner_start TEXT NOT NULL,"
                         " owner_boot TEXT NOT NULL,"
                         " owner_token TEXT NOT NULL)"),
          QStringLiteral("CREATE INDEX updates_by_started ON updates (started)"),
          QStringLiteral("CREATE INDEX updates_by_serial ON updates (serial, started)")}},
    };
    return steps;
}

// The columns save() writes and read() reads; every version from 1 on has them.
const QStringList &entryColumns()
{
    static const QStringList columns = {
        QStringLiteral("started"),
        QStringLiteral("finished"),
        QStringLiteral("duration_ms"),
        QStringLiteral("source"),
        QStringLiteral("updater_version"),
        QStringLiteral("build_title"),
        QStringLiteral("build_hwtype"),
        QStringLiteral("build_hwlimit"),
        QStringLiteral("build_version"),
        QStringLiteral("build_language"),
        QStringLiteral("monitor_path"),
        QStringLiteral("serial"),
        QStringLiteral("model"),
        QStringLiteral("hw_revision"),
        QStringLiteral("firmware_before"),
        QStringLiteral("state"),
        QStringLiteral("code"),
        QStringLiteral("message"),
        QStringLiteral("failed_package"),
        QStringLiteral("failed_frame"),
        QStringLiteral("app_bytes_sent"),
        QStringLiteral("lang_bytes_sent"),
        QStringLiteral("reason"),
    };
    return columns;
}

const QStringList &ownerColumns()
{
    static const QStringList columns = {QStringLiteral("owner_host"), QStringLiteral("owner_pid"),
                                        QStringLiteral("owner_start"), QStringLiteral("owner_boot"),
                                        QStringLiteral("owner_token")};
    return columns;
}

// Tells this process's rows apart from those of an earlier process with the same pid and start
// time (a pid namespace, a clock that could not be read).
QString processToken()
{
    static const QString token = QUuid::createUuid().toString(QUuid::WithoutBraces);
    return token;
}

QString isoUtc(const QDateTime &at)
{
    return at.isValid() ? at.toUTC().toString(Qt::ISODateWithMs) : QString();
}

QVariant orNull(bool present, const QVariant &value)
{
    return present ? value : QVariant();
}

// What went wrong with a statement, and whether it says the file is no SQLite database (any more).
struct Failure
{
    QString text;
    bool damaged = false;
    bool foreign = false;
    bool newer = false;
    bool unusable() const { return damaged || foreign; }
};

Failure failureOf(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt();
    Failure failure;
    failure.text = error.text();
    failure.damaged = code == kSqliteCorrupt || code == kSqliteNotADatabase;
    return failure;
}

// A connection of the calling thread, closed and removed when it goes out of scope.
class Connection
{
public:
    Connection(const QString &path, bool readOnly)
    {
        static std::atomic<int> counter{0};
        m_name = QStringLiteral("vantor-history-%1").arg(++counter);
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_name);
        db.setDatabaseName(path);
        if (readOnly)
            db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
        if (!db.open())
            m_failure = failureOf(db.lastError());
        m_open = db.isOpen();
    }
    ~Connection()
    {
        QSqlDatabase::database(m_name, false).close();
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_open; }
    Failure openFailure() const { return m_failure; }
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

    // Runs one statement without parameters (pragmas and schema only: nothing from outside).
    bool exec(const QString &sql, Failure *failure, QVariant *firstValue = nullptr)
    {
        QSqlQuery query(db());
        if (!query.exec(sql)) {
            *failure = failureOf(query.lastError());
            return false;
        }
        if (firstValue)
            *firstValue = query.next() ? query.value(0) : QVariant();
        return true;
    }

private:
    QString m_name;
    bool m_open = false;
    Failure m_failure;
};

// Sets the connection up and looks at what the file holds. `thorough` also checks its integrity
// and the table's layout, which is worth doing once per process, not on every write.
bool prepare(Connection &connection, bool thorough, int *version, Failure *failure)
{
    QVariant value;
    if (!connection.exec(
            QStringLiteral("PRAGMA busy_timeout = %1").arg(UpdateHistory::kBusyTimeoutMs), failure))
        return false;
    if (thorough) {
        if (!connection.exec(QStringLiteral("PRAGMA quick_check"), failure, &value))
            return false;
        if (value.toString() != QLatin1String("ok")) {
            failure->text = value.toString();
            failure->damaged = true;
            return false;
        }
    }
    if (!connection.exec(QStringLiteral("PRAGMA user_version"), failure, &value))
        return false;
    *version = value.toInt();
    if (*version > UpdateHistory::kSchemaVersion) {
        failure->newer = true;
        failure->text = UpdateHistory::tr("the history file was written by a newer updater (schema "
                                          "version %1); it is left as it is")
                            .arg(*version);
        return false;
    }
    if (!connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE name NOT LIKE "
                                        "'sqlite\\_%' ESCAPE '\\'"),
                         failure, &value))
        return false;
    const bool empty = value.toInt() == 0;
    bool ours = *version == 0 ? empty : true;
    if (ours && *version > 0 && thorough) {
        QSqlQuery columns(connection.db());
        QSet<QString> found;
        if (columns.exec(QStringLiteral("PRAGMA table_info(updates)")))
            while (columns.next())
                found.insert(columns.value(1).toString());
        for (const QString &column : entryColumns() + ownerColumns())
            ours = ours && found.contains(column);
    }
    if (!ours) {
        failure->foreign = true;
        failure->text = UpdateHistory::tr("the file is another program's database");
        return false;
    }
    // Only now, so that a file that is not ours keeps its journal mode. WAL lets readers and one
    // writer work side by side; FULL makes each finished update durable before the call returns.
    return connection.exec(QStringLiteral("PRAGMA journal_mode = WAL"), failure) &&
           connection.exec(QStringLiteral("PRAGMA synchronous = FULL"), failure);
}

bool migrate(Connection &connection, Failure *failure)
{
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), failure))
        return false;
    QVariant version;
    bool ok = connection.exec(QStringLiteral("PRAGMA user_version"), failure, &version);
    // Another process may have migrated the file between the look and the lock.
    for (const Migration &step : migrations()) {
        if (!ok || step.version <= version.toInt())
            continue;
        for (const QString &statement : step.statements)
            ok = ok && connection.exec(statement, failure);
    }
    ok = ok && connection.exec(
                   QStringLiteral("PRAGMA user_version = %1").arg(UpdateHistory::kSchemaVersion),
                   failure);
    ok = ok && connection.exec(QStringLiteral("COMMIT"), failure);
    if (!ok) {
        Failure ignored;
        connection.exec(QStringLiteral("ROLLBACK"), &ignored);
    }
    return ok;
}

void bindEntry(QSqlQuery &query, const HistoryEntry &entry)
{
    const bool done = entry.outcome == HistoryEntry::Outcome::Ok ||
                      entry.outcome == HistoryEntry::Outcome::Failed;
    const bool identity = entry.identityRead;
    const QVariant values[] = {
        isoUtc(entry.started),
        orNull(entry.finished.isValid(), isoUtc(entry.finished)),
        orNull(entry.durationMs != HistoryEntry::kNone, entry.durationMs),
        entry.source,
        entry.updaterVersion,
        entry.buildTitle,
        entry.buildHwType,
        entry.buildHwLimit,
        entry.buildVersion,
        entry.buildLanguage,
        orNull(!entry.path.isEmpty(), entry.path),
        orNull(identity, entry.serial),
        orNull(identity, entry.model),
        orNull(identity, entry.hwRevision),
        orNull(identity, entry.firmwareBefore),
        HistoryEntry::outcomeName(entry.outcome),
        orNull(done, entry.code),
        orNull(done, entry.message),
        orNull(done && entry.failedPackage != HistoryEntry::kNone, entry.failedPackage),
        orNull(done && entry.failedFrame != HistoryEntry::kNone, entry.failedFrame),
        entry.bytesSent[0],
        entry.bytesSent[1],
        orNull(done, entry.reason),
    };
    const QStringList &columns = entryColumns();
    for (int i = 0; i < columns.size(); ++i)
        query.bindValue(QLatin1Char(':') + columns.at(i), values[i]);
    const ProcessIdentity owner = ProcessIdentity::current();
    query.bindValue(QStringLiteral(":owner_host"), owner.host);
    query.bindValue(QStringLiteral(":owner_pid"), owner.pid);
    query.bindValue(QStringLiteral(":owner_start"), owner.startTime);
    query.bindValue(QStringLiteral(":owner_boot"), owner.bootId);
    query.bindValue(QStringLiteral(":owner_token"), processToken());
}

qint64 writeEntry(Connection &connection, const HistoryEntry &entry, Failure *failure)
{
    const QStringList columns = entryColumns() + ownerColumns();
    QSqlQuery query(connection.db());
    if (entry.id > 0) {
        QStringList assignments;
        for (const QString &column : columns)
            assignments << column + QStringLiteral(" = :") + column;
        // Only a row of this process: after a file was moved aside the id may name another's.
        if (!query.prepare(QStringLiteral("UPDATE updates SET %1 WHERE id = :id AND owner_token "
                                          "= :owner_token")
                               .arg(assignments.join(QLatin1String(", "))))) {
            *failure = failureOf(query.lastError());
            return 0;
        }
        bindEntry(query, entry);
        query.bindValue(QStringLiteral(":id"), entry.id);
        if (!query.exec()) {
            *failure = failureOf(query.lastError());
            return 0;
        }
        if (query.numRowsAffected() == 1)
            return entry.id;
    }
    if (!query.prepare(
            QStringLiteral("INSERT INTO updates (%1) VALUES (:%2)")
                .arg(columns.join(QLatin1String(", ")), columns.join(QLatin1String(", :"))))) {
        *failure = failureOf(query.lastError());
        return 0;
    }
    bindEntry(query, entry);
    if (!query.exec()) {
        *failure = failureOf(query.lastError());
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

// Whether a fresh look still finds the file unusable: another process may have moved it aside and
// started a new one since this one looked, and that one must not be moved.
bool stillUnusable(const QString &path)
{
    if (!QFileInfo::exists(path))
        return false;
    Connection connection(path, false);
    int version = 0;
    Failure failure;
    if (!connection.isOpen())
        return false;
    return !prepare(connection, true, &version, &failure) && failure.unusable();
}

// Renames the file (and its journal companions first, so that nobody opening the emptied name
// replays an old journal into a new file) to <name>-<kind>-<UTC time stamp>.<suffix>; never
// replaces a file that is there.
bool moveAside(const QString &path, const QString &kind, QString *keptAs, QString *error)
{
    const QFileInfo info(path);
    const QString stamp =
        QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'"));
    const QString suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    const QString base = info.dir().filePath(info.completeBaseName() + QLatin1Char('-') + kind +
                                             QLatin1Char('-') + stamp);
    for (int n = 1; n <= kMaxAsideNames; ++n) {
        const QString target = base + (n > 1 ? QStringLiteral("-%1").arg(n) : QString()) + suffix;
        bool taken = QFileInfo::exists(target);
        for (const char *companion : kCompanions)
            taken = taken || QFileInfo::exists(target + QLatin1String(companion));
        if (taken)
            continue;
        for (const char *companion : kCompanions)
            if (QFileInfo::exists(path + QLatin1String(companion)))
                QFile::rename(path + QLatin1String(companion), target + QLatin1String(companion));
        if (QFile::rename(path, target)) {
            *keptAs = target;
            qCInfo(lcHistory).noquote() << "history file" << path << "moved aside to" << target;
            return true;
        }
        if (!QFileInfo::exists(path))
            return true; // another process moved it first
        *error = UpdateHistory::tr("the history file is damaged and could not be moved aside");
        return false;
    }
    *error = UpdateHistory::tr("the history file is damaged and could not be moved aside");
    return false;
}

HistoryEntry entryFrom(const QSqlQuery &query)
{
    HistoryEntry entry;
    int i = 0;
    auto next = [&query, &i] { return query.value(i++); };
    entry.id = next().toLongLong();
    entry.started = QDateTime::fromString(next().toString(), Qt::ISODateWithMs);
    entry.finished = QDateTime::fromString(next().toString(), Qt::ISODateWithMs);
    const QVariant duration = next();
    entry.durationMs = duration.isNull() ? HistoryEntry::kNone : duration.toLongLong();
    entry.source = next().toString();
    entry.updaterVersion = next().toString();
    entry.buildTitle = next().toString();
    entry.buildHwType = next().toInt();
    entry.buildHwLimit = next().toInt();
    entry.buildVersion = next().toString();
    entry.buildLanguage = next().toString();
    entry.path = next().toString();
    const QVariant serial = next();
    entry.identityRead = !serial.isNull();
    entry.serial = serial.toString();
    entry.model = next().toInt();
    entry.hwRevision = next().toInt();
    entry.firmwareBefore = next().toString();
    const QString state = next().toString();
    entry.outcome = state == QLatin1String("ok")       ? HistoryEntry::Outcome::Ok
                    : state == QLatin1String("failed") ? HistoryEntry::Outcome::Failed
                                                       : HistoryEntry::Outcome::Running;
    const QVariant code = next();
    entry.code = code.isNull() ? HistoryEntry::kNone : code.toInt();
    entry.message = next().toString();
    const QVariant failedPackage = next();
    entry.failedPackage = failedPackage.isNull() ? HistoryEntry::kNone : failedPackage.toInt();
    const QVariant failedFrame = next();
    entry.failedFrame = failedFrame.isNull() ? HistoryEntry::kNone : failedFrame.toInt();
    entry.bytesSent[0] = next().toLongLong();
    entry.bytesSent[1] = next().toLongLong();
    entry.reason = next().toString();

    if (entry.outcome == HistoryEntry::Outcome::Running) {
        ProcessIdentity owner;
        owner.host = next().toString();
        owner.pid = next().toLongLong();
        owner.startTime = next().toString();
        owner.bootId = next().toString();
        if (owner.liveness() == ProcessIdentity::Liveness::Gone)
            entry.outcome = HistoryEntry::Outcome::Interrupted;
    }
    return entry;
}

} // namespace

UpdateHistory::UpdateHistory() : UpdateHistory(defaultFilePath()) {}

UpdateHistory::UpdateHistory(const QString &filePath) : m_filePath(filePath) {}

QString UpdateHistory::defaultFilePath()
{
    return QDir(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation))
        .filePath(QLatin1String(kFileName));
}

qint64 UpdateHistory::save(const HistoryEntry &entry, WriteResult *result)
{
    WriteResult local;
    WriteResult &outcome = result ? *result : local;
    outcome = WriteResult();
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kDriver))) {
        outcome.error = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return 0;
    }
    const QString directory = QFileInfo(m_filePath).absolutePath();
    if (!QDir().mkpath(directory)) {
        outcome.error = UpdateHistory::tr("the folder %1 cannot be created").arg(directory);
        return 0;
    }

    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        Failure failure;
        qint64 id = 0;
        {
            Connection connection(m_filePath, false);
            int version = 0;
            if (!connection.isOpen())
                failure = connection.openFailure();
            else if (prepare(connection, !m_checked, &version, &failure) &&
                     (version == kSchemaVersion || migrate(connection, &failure)))
                id = writeEntry(connection, entry, &failure);
        }
        if (id > 0) {
            m_checked = true;
            return id;
        }
        qCInfo(lcHistory).noquote()
            << "history not written to" << m_filePath << ":" << failure.text;
        if (!failure.unusable() || !stillUnusable(m_filePath)) {
            outcome.error = failure.text;
            if (!failure.unusable())
                return 0;
            continue; // someone else has just replaced the file: try the new one
        }
        QString keptAs;
        if (!moveAside(m_filePath,
                       failure.damaged ? QStringLiteral("damaged") : QStringLiteral("foreign"),
                       &keptAs, &outcome.error))
            return 0;
        if (!keptAs.isEmpty())
            outcome.movedAside = keptAs;
        m_checked = false;
    }
    if (outcome.error.isEmpty())
        outcome.error =
            UpdateHistory::tr("the history file stays unusable after it was moved aside");
    return 0;
}

bool UpdateHistory::read(QList<HistoryEntry> *entries, const QString &serial, int limit,
                         QString *error) const
{
    entries->clear();
    QString localError;
    QString &why = error ? *error : localError;
    if (!QFileInfo::exists(m_filePath))
        return true;
    if (!QSqlDatabase::isDriverAvailable(QLatin1String(kDriver))) {
        why = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return false;
    }

    Connection connection(m_filePath, true);
    Failure failure;
    QVariant version;
    QVariant tables;
    if (!connection.isOpen() ||
        !connection.exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyTimeoutMs),
                         &failure) ||
        !connection.exec(QStringLiteral("PRAGMA user_version"), &failure, &version) ||
        !connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master WHERE type = 'table' "
                                        "AND name = 'updates'"),
                         &failure, &tables)) {
        why = connection.isOpen() ? failure.text : connection.openFailure().text;
        return false;
    }
    if (tables.toInt() == 0) {
        if (version.toInt() == 0) {
            // A file that a writer has only just created, or an empty one.
            Failure ignored;
            QVariant objects;
            if (connection.exec(QStringLiteral("SELECT count(*) FROM sqlite_master"), &ignored,
                                &objects) &&
                objects.toInt() == 0)
                return true;
        }
        why = UpdateHistory::tr("the file is another program's database");
        return false;
    }

    const QStringList columns = QStringList(QStringLiteral("id")) + entryColumns() +
                                ownerColumns().mid(0, ownerColumns().size() - 1);
    QSqlQuery query(connection.db());
    query.setForwardOnly(true);
    if (!query.prepare(QStringLiteral("SELECT %1 FROM updates WHERE (:every = 1 OR serial = "
                                      ":serial) ORDER BY started DESC, id DESC LIMIT :limit")
                           .arg(columns.join(QLatin1String(", "))))) {
        why = query.lastError().text();
        return false;
    }
    query.bindValue(QStringLiteral(":every"), serial.isEmpty() ? 1 : 0);
    query.bindValue(QStringLiteral(":serial"), serial);
    query.bindValue(QStringLiteral(":limit"), limit > 0 ? limit : -1);
    if (!query.exec()) {
        why = query.lastError().text();
        return false;
    }
    while (query.next())
        entries->append(entryFrom(query));
    if (query.lastError().isValid()) {
        why = query.lastError().text();
        entries->clear();
        return false;
    }
    return true;
}
