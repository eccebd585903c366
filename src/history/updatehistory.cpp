#include "updatehistory.h"

#include "base/logging.h"
#include "history/historycolumns.h"
#include "history/historyfile.h"
#include "history/historywriter.h"

#include <QDir>
#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

namespace {

using Failure = HistoryConnection::Failure;

constexpr int kSaveAttempts = 2; // the second one after moving a damaged file aside

qint64 writeEntry(HistoryConnection &connection, const HistoryEntry &entry, Failure *failure)
{
    QSqlQuery query(connection.db());
    if (entry.id > 0) {
        if (!query.prepare(HistoryColumns::updateStatement())) {
            *failure = HistoryConnection::failureOf(query.lastError());
            return 0;
        }
        HistoryColumns::bind(&query, entry);
        query.bindValue(QLatin1Char(':') + QLatin1String(HistoryColumns::kKey), entry.id);
        if (!query.exec()) {
            *failure = HistoryConnection::failureOf(query.lastError());
            return 0;
        }
        if (query.numRowsAffected() == 1)
            return entry.id;
    }
    if (!query.prepare(HistoryColumns::insertStatement())) {
        *failure = HistoryConnection::failureOf(query.lastError());
        return 0;
    }
    HistoryColumns::bind(&query, entry);
    if (!query.exec()) {
        *failure = HistoryConnection::failureOf(query.lastError());
        return 0;
    }
    return query.lastInsertId().toLongLong();
}

HistoryEntry entryFrom(const QSqlRecord &record)
{
    const HistoryColumns::Row row = HistoryColumns::read(record);
    HistoryEntry entry = row.entry;
    if (entry.outcome == HistoryEntry::Outcome::Running &&
        row.owner.liveness() == ProcessIdentity::Liveness::Gone)
        entry.outcome = HistoryEntry::Outcome::Interrupted;
    return entry;
}

} // namespace

UpdateHistory::UpdateHistory() : UpdateHistory(defaultFilePath()) {}

UpdateHistory::UpdateHistory(const QString &filePath) : m_filePath(filePath) {}

UpdateHistory::~UpdateHistory() = default;

HistoryWriter *UpdateHistory::writer()
{
    std::call_once(m_writerMade, [this] { m_writer = std::make_unique<HistoryWriter>(this); });
    return m_writer.get();
}

bool UpdateHistory::hasPendingWrites() const
{
    return m_writer && m_writer->hasPending();
}

bool UpdateHistory::settle(int timeoutMs)
{
    return !m_writer || m_writer->settle(timeoutMs);
}

bool UpdateHistory::flush(int timeoutMs, QString *reason)
{
    return !m_writer || m_writer->flush(timeoutMs, reason);
}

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
    if (!HistoryConnection::driverAvailable()) {
        outcome.error = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return 0;
    }
    for (int attempt = 0; attempt < kSaveAttempts; ++attempt) {
        // Again after a file was moved aside: its successor is made private too.
        if (!HistoryFile::makePrivate(m_filePath, &outcome.error))
            return 0;
        Failure failure;
        qint64 id = 0;
        {
            HistoryConnection connection(m_filePath, HistoryConnection::Mode::ReadWrite);
            int version = 0;
            if (!connection.isOpen())
                failure = connection.openFailure();
            else if (HistoryFile::prepare(connection, !m_checked, &version, &failure) &&
                     HistorySchema::migrate(connection, version, &failure))
                id = writeEntry(connection, entry, &failure);
        }
        if (id > 0) {
            m_checked = true;
            return id;
        }
        qCInfo(lcHistory).noquote()
            << "history not written to" << m_filePath << ":" << failure.text;
        if (!failure.unusable() || !HistoryFile::stillUnusable(m_filePath)) {
            outcome.error = failure.text;
            outcome.busy = failure.busy;
            if (!failure.unusable())
                return 0;
            continue; // someone else has just replaced the file: try the new one
        }
        QString keptAs;
        if (!HistoryFile::moveAside(
                m_filePath, failure.damaged ? QStringLiteral("damaged") : QStringLiteral("foreign"),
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
    if (!HistoryFile::readable(m_filePath, &why))
        return why.isEmpty(); // a missing file is an empty history
    if (!HistoryConnection::driverAvailable()) {
        why = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return false;
    }
    // With a journal beside the file, its rows are read through SQLite's locks; without one, or
    // when that fails (a folder this user may not write), the file alone holds every row.
    if (QFileInfo::exists(m_filePath + QLatin1String("-wal")) &&
        readWith(HistoryConnection::Mode::ReadOnly, entries, serial, limit, &why))
        return true;
    return readWith(HistoryConnection::Mode::Snapshot, entries, serial, limit, &why);
}

bool UpdateHistory::readWith(HistoryConnection::Mode mode, QList<HistoryEntry> *entries,
                             const QString &serial, int limit, QString *error) const
{
    entries->clear();
    QString &why = *error;
    HistoryConnection connection(m_filePath, mode);
    if (!connection.isOpen()) {
        why = connection.openFailure().text;
        return false;
    }
    Failure failure;
    int version = 0;
    switch (HistorySchema::ownership(connection, &version, &failure)) {
    case HistorySchema::Ownership::Ours:
        if (version == 0)
            return true; // a file that a writer has only just created, or an empty one
        break;
    case HistorySchema::Ownership::Newer:
        break; // the columns this updater knows are still there to read
    case HistorySchema::Ownership::Foreign:
    case HistorySchema::Ownership::Unknown:
        why = failure.text;
        return false;
    }

    const QStringList columns = QStringList(QLatin1String(HistoryColumns::kKey)) +
                                HistoryColumns::namesUpTo(qMin(version, kSchemaVersion));
    QSqlQuery query(connection.db());
    query.setForwardOnly(true);
    if (!query.prepare(
            QStringLiteral("SELECT %1 FROM %2 WHERE (:every = 1 OR serial = :serial) "
                           "ORDER BY started DESC, id DESC LIMIT :limit")
                .arg(columns.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable)))) {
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
        entries->append(entryFrom(query.record()));
    if (query.lastError().isValid()) {
        why = query.lastError().text();
        entries->clear();
        return false;
    }
    return true;
}
