#include "historyserver.h"

#include "history/server/historyserverconnection.h"
#include "history/server/historyserverstatements.h"

#include <QDateTime>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

namespace {

using Kind = HistoryServerFailure::Kind;

constexpr const char *kMask = "***";

// A running row, or one waiting for its verification, may still change: only a settled one goes
// to the record.
bool pushable(const HistoryEntry &row)
{
    return row.settled(QDateTime::currentDateTimeUtc());
}

} // namespace

HistoryServer::HistoryServer(const QString &connectionString) : m_connectionString(connectionString)
{
    QString why;
    if (!HistoryServerParameters::parse(connectionString, &m_parameters, &why))
        m_parseFailure = Failure::of(Kind::Other, masked(why));
}

QString HistoryServer::description() const
{
    if (!isValid())
        return masked(m_connectionString);
    QStringList pairs;
    const auto add = [&pairs](const char *key, const QString &value) {
        if (!value.isEmpty())
            pairs << QLatin1String(key) + QLatin1Char('=') + value;
    };
    add("host", m_parameters.host);
    add("port", m_parameters.port >= 0 ? QString::number(m_parameters.port) : QString());
    add("dbname", m_parameters.databaseName);
    add("user", m_parameters.userName);
    add("password", m_parameters.password.isEmpty() ? QString() : QLatin1String(kMask));
    for (const auto &option : m_parameters.options) {
        if (option.first != QLatin1String("options") &&
            option.first != QLatin1String("fallback_application_name"))
            add(option.first.toLatin1().constData(), option.second);
    }
    return pairs.join(QLatin1Char(' '));
}

QString HistoryServer::masked(const QString &text) const
{
    QString result = text;
    for (const QString &secret : {m_parameters.password, qEnvironmentVariable("PGPASSWORD")}) {
        if (!secret.isEmpty())
            result.replace(secret, QLatin1String(kMask));
    }
    // user:password@ in a URI, and a password=... pair, even in a string libpq could not parse.
    static const QRegularExpression inUri(
        QStringLiteral("(postgres(?:ql)?://[^/?#@\\s:]*:)[^@/?#\\s]*@"));
    static const QRegularExpression inPair(
        QStringLiteral("(password\\s*=\\s*)('(?:[^'\\\\]|\\\\.)*'?|[^\\s&]+)"),
        QRegularExpression::CaseInsensitiveOption);
    result.replace(inUri, QStringLiteral("\\1***@"));
    result.replace(inPair, QStringLiteral("\\1***"));
    return result;
}

bool HistoryServer::driverAvailable()
{
    return QSqlDatabase::isDriverAvailable(QLatin1String(kDriver));
}

QStringList HistoryServer::schemaStep(int version)
{
    return HistoryServerSchema::step(version);
}

QStringList HistoryServer::benchGrants(const QString &role)
{
    return HistoryServerSchema::benchGrants(role);
}

bool HistoryServer::schemaVersion(int *version, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    return connection.isOpen() && HistoryServerSchema::version(connection, version, failure);
}

bool HistoryServer::initSchema(Failure *failure, int *before)
{
    HistoryServerConnection connection(*this, failure);
    return connection.isOpen() && HistoryServerSchema::init(connection, failure, before);
}

bool HistoryServer::push(const QList<HistoryEntry> &rows, QStringList *pushedUids, Failure *failure)
{
    QList<HistoryEntry> sent;
    for (const HistoryEntry &row : rows) {
        if (pushable(row))
            sent << row;
    }
    if (sent.isEmpty())
        return true;
    HistoryServerConnection connection(*this, failure);
    if (!connection.isOpen())
        return false;

    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction() || !query.prepare(HistoryServerStatements::insert())) {
        Failure::report(
            failure,
            connection.failureOf(db.lastError().isValid() ? db.lastError() : query.lastError()));
        return false;
    }
    for (const HistoryEntry &row : sent) {
        for (const QVariant &value : HistoryServerStatements::values(row))
            query.addBindValue(value);
        if (!query.exec()) {
            Failure::report(failure, connection.failureOf(query.lastError()));
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        Failure::report(failure, connection.failureOf(db.lastError()));
        return false;
    }
    if (pushedUids) {
        for (const HistoryEntry &row : sent)
            pushedUids->append(row.uid);
    }
    return true;
}

bool HistoryServer::readEach(const Filter &filter,
                             const std::function<bool(const HistoryEntry &)> &onRow,
                             Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    if (!connection.isOpen())
        return false;

    QVariantList values;
    const QString sql =
        HistoryServerStatements::select(filter.station, filter.serial, filter.limit, &values);
    QSqlQuery query(connection.db());
    // Forward only: the driver then fetches one row at a time instead of the whole result.
    query.setForwardOnly(true);
    if (!HistoryServerConnection::run(query, sql, values)) {
        Failure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    const HistoryColumns::Reader reader(query.record());
    while (query.next()) {
        HistoryEntry row = reader.read(query).entry;
        row.pushed = true;
        if (!onRow(row))
            return true;
    }
    if (query.lastError().isValid()) {
        Failure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    return true;
}

bool HistoryServer::execute(const QStringList &statements, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    if (!connection.isOpen())
        return false;
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction()) {
        Failure::report(failure, connection.failureOf(db.lastError()));
        return false;
    }
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            Failure::report(failure, connection.failureOf(query.lastError()));
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        Failure::report(failure, connection.failureOf(db.lastError()));
        return false;
    }
    return true;
}
