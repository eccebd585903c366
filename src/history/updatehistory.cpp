#include "updatehistory.h"

#include "base/logging.h"
#include "history/historychain.h"
#include "history/historycolumns.h"
#include "history/historyfilehealth.h"
#include "history/historywriter.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QSet>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QStandardPaths>

namespace {

using Failure = HistoryConnection::Failure;

constexpr int kSaveAttempts = 2; // the second one after moving a damaged file aside

// The read after the restart, appended once to a row of this process that was sealed when it
// ended and waits for it: its columns, the end of the wait, and their own hash and signature.
// Nothing the row was sealed with changes.
bool appendReadBack(HistoryConnection &connection, HistoryEntry entry, const QString &rowHash,
                    const HistorySignature &signature, Failure *failure)
{
    using Id = HistoryColumns::Id;
    entry.rowHash = rowHash;
    entry.readBackHash = HistoryChain::readBackHash(entry);
    entry.readBackSignature = signature.sign(entry.readBackHash);
    QSqlQuery query(connection.db());
    if (!query.prepare(
            QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?, %4 = ?, %5 = NULL, %6 = ?, %7 = ? WHERE "
                           "%8 = ? AND %9 = ? AND %10 = ? AND %6 IS NULL AND %5 IS NOT NULL")
                .arg(QLatin1String(HistoryColumns::kTable), HistoryColumns::name(Id::FirmwareAfter),
                     HistoryColumns::name(Id::Verification), HistoryColumns::name(Id::Code),
                     HistoryColumns::name(Id::VerifyUntil), HistoryColumns::name(Id::ReadBackHash),
                     HistoryColumns::name(Id::ReadBackSignature),
                     QLatin1String(HistoryColumns::kKey), HistoryColumns::name(Id::OwnerToken))
                .arg(HistoryColumns::name(Id::RowHash)))) {
        *failure = HistoryConnection::failureOf(query.lastError());
        return false;
    }
    for (Id id : {Id::FirmwareAfter, Id::Verification, Id::Code})
        query.addBindValue(HistoryColumns::serverValue(HistoryColumns::column(id), entry));
    query.addBindValue(entry.readBackHash);
    query.addBindValue(entry.readBackSignature.isEmpty() ? QVariant()
                                                         : QVariant(entry.readBackSignature));
    query.addBindValue(entry.id);
    query.addBindValue(HistoryColumns::ownerToken());
    query.addBindValue(rowHash);
    if (!query.exec()) {
        *failure = HistoryConnection::failureOf(query.lastError());
        return false;
    }
    return true;
}

qint64 writeEntry(HistoryConnection &connection, const HistoryEntry &entry,
                  const HistorySignature &signature, Failure *failure)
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
        // A sealed row of this process stays as it was: it has its place in the chain. Only the
        // read it waited for is appended.
        if (!query.prepare(QStringLiteral("SELECT %4, %5 IS NOT NULL AND %6 IS NULL FROM %1 WHERE "
                                          "%2 = ? AND %3 = ? AND %4 IS NOT NULL")
                               .arg(QLatin1String(HistoryColumns::kTable),
                                    QLatin1String(HistoryColumns::kKey),
                                    HistoryColumns::name(HistoryColumns::Id::OwnerToken),
                                    HistoryColumns::name(HistoryColumns::Id::RowHash),
                                    HistoryColumns::name(HistoryColumns::Id::VerifyUntil),
                                    HistoryColumns::name(HistoryColumns::Id::ReadBackHash)))) {
            *failure = HistoryConnection::failureOf(query.lastError());
            return 0;
        }
        query.addBindValue(entry.id);
        query.addBindValue(HistoryColumns::ownerToken());
        if (!query.exec()) {
            *failure = HistoryConnection::failureOf(query.lastError());
            return 0;
        }
        if (query.next()) {
            const QString rowHash = query.value(0).toString();
            const bool waits = query.value(1).toBool();
            query.finish();
            if (waits && entry.hasEnded() && !entry.verifyUntil.isValid())
                return appendReadBack(connection, entry, rowHash, signature, failure) ? entry.id
                                                                                      : 0;
            qCInfo(lcHistory) << "history row" << entry.id << "is sealed; kept as it was";
            return entry.id;
        }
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

// The columns that a listing needs for a running row only: the long texts of the owner and
// the chain cost a long export more than the rest of a row.
bool onlyForRunningRows(const QString &name)
{
    using Id = HistoryColumns::Id;
    static const QStringList names{
        HistoryColumns::name(Id::OwnerHost),  HistoryColumns::name(Id::OwnerPid),
        HistoryColumns::name(Id::OwnerStart), HistoryColumns::name(Id::OwnerBoot),
        HistoryColumns::name(Id::OwnerToken), HistoryColumns::name(Id::PrevHash),
        HistoryColumns::name(Id::RowHash)};
    return names.contains(name);
}

// Reads the query's current record. Interrupted is set in the returned entry alone; the stored
// state stays as it is. sealWith() hashes an entry read this way, so a sealed row that is still
// stored as running must read as Interrupted again later, whatever its owner's process looks like
// by then.
HistoryEntry entryFrom(const HistoryColumns::Reader &reader, const QSqlQuery &query)
{
    HistoryColumns::Row row = reader.read(query);
    HistoryEntry entry = std::move(row.entry);
    // A running row is sealed only once its process is known to be gone.
    if (entry.outcome == HistoryEntry::Outcome::Running &&
        ((entry.sealed && !entry.rowHash.isEmpty()) ||
         row.owner.liveness() == ProcessIdentity::Liveness::Gone))
        entry.outcome = HistoryEntry::Outcome::Interrupted;
    return entry;
}

} // namespace

UpdateHistory::UpdateHistory() : UpdateHistory(defaultFilePath()) {}

UpdateHistory::UpdateHistory(const QString &filePath) : m_filePath(filePath) {}

UpdateHistory::~UpdateHistory()
{
    // The writer flushes what is pending through this object, which must still be whole.
    m_writer.reset();
}

HistoryWriter *UpdateHistory::writer()
{
    // Several threads may ask for the writer first; call_once lets one of them make it and the
    // others wait for it.
    std::call_once(m_writerMade, [this] { m_writer = std::make_unique<HistoryWriter>(this); });
    return m_writer.get();
}

bool UpdateHistory::hasPendingWrites() const
{
    return m_writer && m_writer->hasPending();
}

bool UpdateHistory::settle(int timeoutMs)
{
    // Without a writer nothing was ever queued, so there is nothing to wait for and the answer is
    // true.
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
        if (!HistoryFileHealth::makePrivate(m_filePath, &outcome.error))
            return 0;
        Failure failure;
        qint64 id = 0;
        {
            HistoryConnection connection(m_filePath, HistoryConnection::Mode::ReadWrite);
            int version = 0;
            if (!connection.isOpen())
                failure = connection.openFailure();
            else if (HistoryFileHealth::prepare(connection, !m_checked, &version, &failure) &&
                     HistorySchema::migrate(connection, version, &failure))
                // The end of a row is where it joins the chain: its final state and its seal
                // go in one transaction, or neither does.
                id = entry.hasEnded() ? writeSealed(connection, entry, &failure)
                                      : writeEntry(connection, entry, m_signature, &failure);
        }
        if (id > 0) {
            m_checked = true;
            return id;
        }
        qCInfo(lcHistory).noquote()
            << "history not written to" << m_filePath << ":" << failure.text;
        if (!failure.unusable() || !HistoryFileHealth::stillUnusable(m_filePath)) {
            outcome.error = failure.text;
            outcome.busy = failure.busy;
            if (!failure.unusable())
                return 0;
            continue; // someone else has just replaced the file: try the new one
        }
        QString keptAs;
        if (!HistoryFileHealth::moveAside(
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
    Filter filter;
    filter.serial = serial;
    filter.limit = limit;
    const bool ok = readEach(
        filter,
        [entries](const HistoryEntry &entry) {
            entries->append(entry);
            return true;
        },
        error);
    // Rows may have been appended before the failure. The list is emptied so that the caller does
    // not take part of the history for the whole.
    if (!ok)
        entries->clear();
    return ok;
}

bool UpdateHistory::readEach(const Filter &filter,
                             const std::function<bool(const HistoryEntry &)> &onRow,
                             QString *error) const
{
    QString localError;
    QString &why = error ? *error : localError;
    if (!HistoryFileHealth::readable(m_filePath, &why))
        return why.isEmpty(); // a missing file is an empty history
    if (!HistoryConnection::driverAvailable()) {
        why = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return false;
    }
    // With a journal beside the file, its rows are read through SQLite's locks; without one, or
    // when that fails (a folder this user may not write), the file alone holds every row. Once a
    // row has gone out, a second try would repeat it.
    bool started = false;
    // The order of the two operands matters: readWith() sets started while it runs. If it fails
    // before the first row, the Snapshot read below is tried; if it fails after one, the call ends
    // here with the reason in why.
    if (QFileInfo::exists(m_filePath + QLatin1String("-wal")) &&
        (readWith(HistoryConnection::Mode::ReadOnly, filter, onRow, &started, &why) || started))
        return why.isEmpty();
    why.clear();
    return readWith(HistoryConnection::Mode::Snapshot, filter, onRow, &started, &why);
}

bool UpdateHistory::readWith(HistoryConnection::Mode mode, const Filter &filter,
                             const std::function<bool(const HistoryEntry &)> &onRow, bool *started,
                             QString *error) const
{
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
    const int known = qMin(version, kSchemaVersion);
    if (filter.pendingOnly && known < 3)
        return true; // rows without a uid cannot be pushed: upgrade() first

    using Id = HistoryColumns::Id;
    QStringList columns{QLatin1String(HistoryColumns::kKey)};
    for (const QString &name : HistoryColumns::namesUpTo(known))
        columns << (filter.forListing && onlyForRunningRows(name)
                        ? QStringLiteral("CASE WHEN %1 = '%2' THEN %3 END AS %3")
                              .arg(HistoryColumns::name(Id::State),
                                   HistoryEntry::outcomeName(HistoryEntry::Outcome::Running), name)
                        : name);
    // Each condition only when it applies, so that SQLite can use the index it names.
    const QLatin1String key(HistoryColumns::kKey);
    QStringList conditions;
    if (!filter.serial.isEmpty())
        conditions << QStringLiteral("%1 = :wanted").arg(HistoryColumns::name(Id::Serial));
    if (!filter.uid.isEmpty())
        conditions << QStringLiteral("%1 = :uid").arg(HistoryColumns::name(Id::Uid));
    if (filter.pendingOnly)
        conditions
            << QStringLiteral("%1 = 0 AND %2 > :after").arg(HistoryColumns::name(Id::Pushed), key);
    QString sql =
        QStringLiteral("SELECT %1 FROM %2")
            .arg(columns.join(QLatin1String(", ")), QLatin1String(HistoryColumns::kTable));
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QLatin1String(" AND "));
    sql += filter.pendingOnly || filter.inWrittenOrder
               ? QStringLiteral(" ORDER BY %1").arg(key)
               : QStringLiteral(" ORDER BY %1 DESC, %2 DESC")
                     .arg(HistoryColumns::name(Id::Started), key);
    sql += QStringLiteral(" LIMIT :limit");
    QSqlQuery query(connection.db());
    query.setForwardOnly(true);
    if (!query.prepare(sql)) {
        why = query.lastError().text();
        return false;
    }
    if (!filter.serial.isEmpty())
        query.bindValue(QStringLiteral(":wanted"), filter.serial);
    if (!filter.uid.isEmpty())
        query.bindValue(QStringLiteral(":uid"), filter.uid);
    if (filter.pendingOnly)
        query.bindValue(QStringLiteral(":after"), filter.after);
    query.bindValue(QStringLiteral(":limit"), filter.limit > 0 ? filter.limit : -1);
    if (!query.exec()) {
        why = query.lastError().text();
        return false;
    }
    const HistoryColumns::Reader reader(query.record());
    // A file from before the chain: every row in it is older than the chain.
    const bool beforeChain = known < 5;
    while (query.next()) {
        *started = true;
        HistoryEntry entry = entryFrom(reader, query);
        entry.sealed = entry.sealed || beforeChain;
        if (!onRow(entry))
            return true;
    }
    if (query.lastError().isValid()) {
        why = query.lastError().text();
        return false;
    }
    return true;
}

// Shared by upgrade(), seal() and markPushed(). Unlike save(), it does not move an unusable file
// aside: it reports the reason and leaves the file where it is.
bool UpdateHistory::openForWriting(HistoryConnection &connection, QString *error)
{
    Failure failure;
    int version = 0;
    if (!connection.isOpen())
        failure = connection.openFailure();
    else if (HistoryFileHealth::prepare(connection, !m_checked, &version, &failure) &&
             HistorySchema::migrate(connection, version, &failure))
        return true;
    *error = failure.text;
    return false;
}

bool UpdateHistory::upgrade(QString *error)
{
    QString localError;
    QString &why = error ? *error : localError;
    // readable() returns false for a missing file as well, but then gives no reason. An empty
    // reason therefore means that there is nothing to upgrade, and no file is created for it.
    if (!HistoryFileHealth::readable(m_filePath, &why))
        return why.isEmpty();
    if (!HistoryConnection::driverAvailable()) {
        why = UpdateHistory::tr("Qt's SQLite driver is not installed");
        return false;
    }
    HistoryConnection connection(m_filePath, HistoryConnection::Mode::ReadWrite);
    return openForWriting(connection, &why);
}

bool UpdateHistory::seal(QString *error)
{
    QString localError;
    QString &why = error ? *error : localError;
    if (!HistoryFileHealth::readable(m_filePath, &why))
        return why.isEmpty();
    HistoryConnection connection(m_filePath, HistoryConnection::Mode::ReadWrite);
    if (!openForWriting(connection, &why))
        return false;
    Failure failure;
    if (sealWith(connection, &failure))
        return true;
    why = failure.text;
    return false;
}

bool UpdateHistory::sealWith(HistoryConnection &connection, Failure *failure) const
{
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), failure))
        return false;
    if (sealRows(connection, 0, failure) && connection.exec(QStringLiteral("COMMIT"), failure))
        return true;
    Failure ignored;
    connection.exec(QStringLiteral("ROLLBACK"), &ignored);
    return false;
}

qint64 UpdateHistory::writeSealed(HistoryConnection &connection, const HistoryEntry &entry,
                                  Failure *failure) const
{
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), failure))
        return 0;
    const qint64 id = writeEntry(connection, entry, m_signature, failure);
    if (id > 0 && sealRows(connection, id, failure) &&
        connection.exec(QStringLiteral("COMMIT"), failure))
        return id;
    Failure ignored;
    connection.exec(QStringLiteral("ROLLBACK"), &ignored);
    return 0;
}

bool UpdateHistory::sealRows(HistoryConnection &connection, qint64 written, Failure *failure) const
{
    using Id = HistoryColumns::Id;
    const QLatin1String table(HistoryColumns::kTable);
    const QLatin1String key(HistoryColumns::kKey);
    const QString station = HistoryColumns::name(Id::Station);
    const QString prevHash = HistoryColumns::name(Id::PrevHash);
    const QString rowHash = HistoryColumns::name(Id::RowHash);
    QSqlQuery query(connection.db());
    const auto failed = [&](const QSqlError &error) {
        *failure = HistoryConnection::failureOf(error);
        query.finish();
        return false;
    };
    // The rows waiting for their place, read whole before any is changed. A run seals the row
    // it has just ended, and settles another process's row only where that process can no longer:
    // a row left running by a process that is gone (read as interrupted), or an older updater's
    // that ended unsealed to wait for the read after the restart, once its wait ran out. Any
    // other finished row without its hashes (a hand took them away) stays as it is, a break: the
    // key never vouches for an edit.
    QList<HistoryEntry> waiting;
    const QStringList columns =
        QStringList(key) + HistoryColumns::namesUpTo(HistorySchema::kVersion);
    if (!query.exec(QStringLiteral("SELECT %1 FROM %2 WHERE %3 IS NULL ORDER BY %4")
                        .arg(columns.join(QLatin1String(", ")), table, rowHash, key)))
        return failed(query.lastError());
    {
        const HistoryColumns::Reader reader(query.record());
        const QDateTime now = QDateTime::currentDateTimeUtc();
        while (query.next()) {
            HistoryEntry entry = entryFrom(reader, query);
            if ((entry.id == written && entry.hasEnded()) ||
                (entry.settled(now) && HistoryChain::settledLater(entry)))
                waiting << entry;
        }
    }
    if (query.lastError().isValid())
        return failed(query.lastError());
    query.finish();

    // Each station's last row: the one no other row of the station follows.
    QHash<QString, QString> last;
    QSqlQuery tip(connection.db());
    if (!tip.prepare(QStringLiteral("SELECT %1 FROM %2 AS row WHERE %3 IS ? AND %1 <> '' AND NOT "
                                    "EXISTS (SELECT 1 FROM %2 AS next WHERE next.%4 = row.%1 AND "
                                    "next.%3 IS row.%3) ORDER BY %5 DESC LIMIT 1")
                         .arg(rowHash, table, station, prevHash, key)) ||
        !query.prepare(
            QStringLiteral("UPDATE %1 SET %2 = ?, %3 = ?, %5 = ? WHERE %4 = ? AND %3 IS NULL")
                .arg(table, prevHash, rowHash, key, HistoryColumns::name(Id::Signature))))
        return failed(tip.lastError().isValid() ? tip.lastError() : query.lastError());
    for (HistoryEntry &entry : waiting) {
        if (!last.contains(entry.station)) {
            tip.addBindValue(entry.station);
            if (!tip.exec())
                return failed(tip.lastError());
            last.insert(entry.station, tip.next() ? tip.value(0).toString() : QString());
            tip.finish();
        }
        entry.prevHash = last.value(entry.station);
        entry.rowHash = HistoryChain::hash(entry);
        query.addBindValue(entry.prevHash.isNull() ? QString(QLatin1String("")) : entry.prevHash);
        query.addBindValue(entry.rowHash);
        // Unsigned (NULL) without a key: verify then says only this station can tell. A row
        // settled for a process that is gone is signed by the run that settles it: it vouches
        // for what it found, and the row says it was settled (HistoryChain::settledLater()).
        const QString signature = m_signature.sign(entry.rowHash);
        query.addBindValue(signature.isEmpty() ? QVariant() : QVariant(signature));
        query.addBindValue(entry.id);
        if (!query.exec())
            return failed(query.lastError());
        last.insert(entry.station, entry.rowHash);
    }
    query.finish();
    return true;
}

// Marks all the uids or none of them. A uid that matches no row, or one given twice, is no error:
// its update just changes nothing new.
bool UpdateHistory::markPushed(const QStringList &uids, QString *error)
{
    QString localError;
    QString &why = error ? *error : localError;
    if (uids.isEmpty())
        return true;
    // A missing file counts as a failure here, unlike in upgrade() and seal(): the caller has rows
    // to mark, and true would claim that they were marked.
    if (!HistoryFileHealth::readable(m_filePath, &why)) {
        if (why.isEmpty())
            why = UpdateHistory::tr("the history file is gone");
        return false;
    }
    HistoryConnection connection(m_filePath, HistoryConnection::Mode::ReadWrite);
    if (!openForWriting(connection, &why))
        return false;
    Failure failure;
    if (!connection.exec(QStringLiteral("BEGIN IMMEDIATE"), &failure)) {
        why = failure.text;
        return false;
    }
    QSqlQuery query(connection.db());
    bool ok = query.prepare(QStringLiteral("UPDATE %1 SET %2 = 1 WHERE %3 = ?")
                                .arg(QLatin1String(HistoryColumns::kTable),
                                     HistoryColumns::name(HistoryColumns::Id::Pushed),
                                     HistoryColumns::name(HistoryColumns::Id::Uid)));
    // The loop stops at the first failed step, a failed prepare included, so that
    // query.lastError() still holds that step's error when it is read below.
    for (const QString &uid : uids) {
        if (!ok)
            break;
        query.addBindValue(uid);
        ok = query.exec();
    }
    if (!ok)
        why = query.lastError().text();
    // The statement is finished before the transaction is ended, and after its error text has been
    // taken.
    query.finish();
    ok = ok && connection.exec(QStringLiteral("COMMIT"), &failure);
    // When an update failed, why is already filled; when COMMIT failed, it is still empty and
    // takes the text from failure.
    if (!ok) {
        if (why.isEmpty())
            why = failure.text;
        Failure ignored;
        connection.exec(QStringLiteral("ROLLBACK"), &ignored);
    }
    return ok;
}
