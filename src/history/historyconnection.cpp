/*
 * Opens a uniquely named SQLite connection through Qt's driver in one of three modes, runs single
 * statements on it and turns driver errors into a Failure that callers can branch on. The
 * constructor registers the connection, opens it and sets the lock wait; isOpen() holds once all
 * of that has worked, otherwise openFailure() has the reason. Later calls find the connection
 * again by its name, under which the destructor also closes and unregisters it.
 */
#include "historyconnection.h"

#include <QFileInfo>
#include <QSqlError>
#include <QSqlQuery>
#include <QUrl>

#include <atomic>

namespace {

constexpr int kSqliteBusy = 5;
constexpr int kSqliteLocked = 6;
constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

} // namespace

// A busy error with extended code 261 gives 261 & 0xff = 5 and sets busy. A code that is no number
// becomes 0 and sets neither flag; foreign stays false, as no SQLite code is mapped to it.
HistoryConnection::Failure HistoryConnection::failureOf(const QSqlError &error)
{
    // Extended result codes keep the primary one in the low byte.
    const int code = error.nativeErrorCode().toInt() & 0xff;
    Failure failure;
    failure.text = error.text();
    failure.damaged = code == kSqliteCorrupt || code == kSqliteNotADatabase;
    failure.busy = code == kSqliteBusy || code == kSqliteLocked;
    return failure;
}

bool HistoryConnection::driverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QLatin1String(kDriver));
}

HistoryConnection::HistoryConnection(const QString &path, Mode mode)
{
    // Qt keeps connection names process-wide and replaces an earlier connection of the same name,
    // so the counter is atomic for constructors running on several threads.
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("vantor-history-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_name);
    if (mode == Mode::ReadWrite) {
        db.setDatabaseName(path);
    } else {
        // A reader never creates a journal beside the file, nor needs to write the folder.
        const QString uri =
            QUrl::fromLocalFile(QFileInfo(path).absoluteFilePath()).toString(QUrl::FullyEncoded) +
            (mode == Mode::Snapshot ? QStringLiteral("?mode=ro&immutable=1")
                                    : QStringLiteral("?mode=ro"));
        // The full encoding keeps a '?' or '#' in the path from ending it early and being read as
        // URI options.
        db.setDatabaseName(uri);
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_OPEN_URI"));
    }
    if (!db.open()) {
        m_failure = failureOf(db.lastError());
        return;
    }
    m_open = exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyTimeoutMs), &m_failure);
}

HistoryConnection::~HistoryConnection()
{
    // The handle is a temporary that is gone before removeDatabase(), which warns while one is
    // still in use.
    QSqlDatabase::database(m_name, false).close();
    QSqlDatabase::removeDatabase(m_name);
}

bool HistoryConnection::exec(const QString &sql, Failure *failure, QVariant *firstValue)
{
    QSqlQuery query(db());
    if (!query.exec(sql)) {
        *failure = failureOf(query.lastError());
        return false;
    }
    // A statement that returns no row still succeeds and leaves a null QVariant.
    if (firstValue)
        *firstValue = query.next() ? query.value(0) : QVariant();
    return true;
}
