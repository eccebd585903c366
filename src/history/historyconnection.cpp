#include "historyconnection.h"

#include <QSqlError>
#include <QSqlQuery>

#include <atomic>

namespace {

constexpr int kSqliteCorrupt = 11;
constexpr int kSqliteNotADatabase = 26;

} // namespace

HistoryConnection::Failure HistoryConnection::failureOf(const QSqlError &error)
{
    const int code = error.nativeErrorCode().toInt();
    Failure failure;
    failure.text = error.text();
    failure.damaged = code == kSqliteCorrupt || code == kSqliteNotADatabase;
    return failure;
}

bool HistoryConnection::driverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QLatin1String(kDriver));
}

HistoryConnection::HistoryConnection(const QString &path, Mode mode)
{
    static std::atomic<int> counter{0};
    m_name = QStringLiteral("vantor-history-%1").arg(++counter);
    QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_name);
    db.setDatabaseName(path);
    if (mode == Mode::ReadOnly)
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY"));
    if (!db.open()) {
        m_failure = failureOf(db.lastError());
        return;
    }
    m_open = exec(QStringLiteral("PRAGMA busy_timeout = %1").arg(kBusyTimeoutMs), &m_failure);
}

HistoryConnection::~HistoryConnection()
{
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
    if (firstValue)
        *firstValue = query.next() ? query.value(0) : QVariant();
    return true;
}
