#include "historyserver.h"

#include "history/server/historyserverconnection.h"
#include "history/server/historyserverstatements.h"
#include "history/server/historyservertransport.h"

#include <QDateTime>
#include <QHash>
#include <QRegularExpression>
#include <QSet>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>
#include <QVector>
#include <algorithm>

namespace {

using Kind = HistoryServerFailure::Kind;

constexpr const char *kMask = "***";
// Shorter pieces of a password that libpq could not parse are left, so that "db" or "5432" in a
// message stays readable; each is too short to say much of the password.
constexpr int kShortestMaskedPiece = 2;

// A running row, or one waiting for its verification, may still change: only a settled one goes
// to the record.
bool pushable(const HistoryEntry &row)
{
    return row.settled(QDateTime::currentDateTimeUtc());
}

// What may be a URI's password even when libpq cannot parse it (an unencoded '/' makes libpq read
// pieces of it as the host or the port): everything between "user:" and the last '@'.
QString uriSecret(const QString &connectionString)
{
    static const QRegularExpression scheme(QStringLiteral("^\\s*postgres(?:ql)?://[^:@/?#]*:"));
    const QRegularExpressionMatch match = scheme.match(connectionString);
    if (!match.hasMatch())
        return QString();
    const int start = match.capturedEnd();
    const int at = connectionString.lastIndexOf(QLatin1Char('@'));
    return connectionString.mid(start, at > start ? at - start : -1);
}

// The secret's pieces between the characters a URI splits at: long ones (masked wherever they
// stand), or the short ones.
QStringList uriSecretPieces(const QString &connectionString, bool shortOnes)
{
    const QString secret = uriSecret(connectionString);
    QStringList pieces;
    if (!shortOnes && !secret.isEmpty())
        pieces << secret;
    static const QRegularExpression separators(QStringLiteral("[/?#:@&=,]"));
    for (const QString &piece : secret.split(separators)) {
        if (piece.isEmpty())
            continue;
        if ((piece.size() >= kShortestMaskedPiece) != shortOnes)
            pieces << piece;
    }
    return pieces;
}

// The rows in the order of their stations' chains: a row whose prev_hash is the row_hash of
// another row here goes after it; otherwise they keep their order.
QList<HistoryEntry> inChainOrder(const QList<HistoryEntry> &rows)
{
    QHash<QString, int> byHash; // station + row_hash -> index
    for (int i = 0; i < rows.size(); ++i)
        if (!rows.at(i).rowHash.isEmpty())
            byHash.insert(rows.at(i).station + QLatin1Char('\n') + rows.at(i).rowHash, i);
    QList<HistoryEntry> ordered;
    QSet<int> placed;
    // Each row after the rows before it in its chain, walked back iteratively.
    for (int i = 0; i < rows.size(); ++i) {
        QVector<int> path;
        for (int at = i; at >= 0 && !placed.contains(at) && !path.contains(at);) {
            path << at;
            const HistoryEntry &row = rows.at(at);
            at = row.rowHash.isEmpty() || row.prevHash.isEmpty()
                     ? -1
                     : byHash.value(row.station + QLatin1Char('\n') + row.prevHash, -1);
        }
        for (int k = path.size() - 1; k >= 0; --k) {
            placed.insert(path.at(k));
            ordered << rows.at(path.at(k));
        }
    }
    return ordered;
}

} // namespace

HistoryServer::HistoryServer(const QString &connectionString, bool allowInsecure)
    : m_connectionString(connectionString), m_allowInsecure(allowInsecure)
{
    QString why;
    if (!HistoryServerParameters::parse(connectionString, &m_parameters, &why)) {
        // libpq's parse error may quote any piece of the string, the password included.
        m_parseFailure = Failure::of(Kind::Other, masked(why));
        return;
    }
    if (m_parameters.checked())
        return;
    if (allowInsecure) {
        m_insecureOverride = true;
        return;
    }
    m_parseFailure = Failure::of(
        Kind::Insecure,
        insecureText(tr("over TCP with sslmode=%1").arg(masked(m_parameters.sslMode()))));
}

QString HistoryServer::insecureText(const QString &how)
{
    return tr("the history server is reached %1, so nobody checks that the rows go to the real "
              "server: add sslmode=verify-full and sslrootcert=FILE (the authority that signed the "
              "server's certificate) to the connection string, or use a Unix socket "
              "(host=/run/postgresql); libpq also reads PGHOST, PGHOSTADDR, PGSSLMODE, PGSERVICE "
              "and the service file")
        .arg(how);
}

QString HistoryServer::insecureOverrideText()
{
    return tr("Warning: the history server is used without a checked TLS connection "
              "(--allow-insecure-server or history/insecure=true): the rows may go to another "
              "server, and be read on the way.");
}

QString HistoryServer::description() const
{
    if (m_parseFailure.kind == Kind::Other)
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
        if (option.first == QLatin1String("sslkey") || option.first == QLatin1String("sslpassword"))
            add(option.first.toLatin1().constData(), QLatin1String(kMask));
        else if (option.first != QLatin1String("options") &&
                 option.first != QLatin1String("fallback_application_name"))
            add(option.first.toLatin1().constData(), option.second);
    }
    // A string libpq parsed may still hold pieces of a password it read as something else.
    return masked(pairs.join(QLatin1Char(' ')));
}

QString HistoryServer::masked(const QString &text) const
{
    QString result = text;
    QStringList secrets{m_parameters.password, qEnvironmentVariable("PGPASSWORD"),
                        qEnvironmentVariable("PGSSLKEY")};
    // Where the private key is, and its passphrase: libpq names the key's file when it refuses it.
    for (const auto &option : m_parameters.options) {
        if (option.first == QLatin1String("sslkey") || option.first == QLatin1String("sslpassword"))
            secrets << option.second;
    }
    secrets += uriSecretPieces(m_connectionString, false);
    // Longest first, so that a piece of a password never leaves the rest of it readable.
    std::sort(secrets.begin(), secrets.end(),
              [](const QString &a, const QString &b) { return a.size() > b.size(); });
    for (const QString &secret : qAsConst(secrets)) {
        if (!secret.isEmpty())
            result.replace(secret, QLatin1String(kMask));
    }
    // A short piece only where a URI's separator or the mask is its neighbour ("t@***@db" from
    // a password "t@..."): anywhere else it would blot out the message's own letters.
    for (const QString &piece : uriSecretPieces(m_connectionString, true)) {
        const QString escaped = QRegularExpression::escape(piece);
        const QRegularExpression beside(
            QStringLiteral("(?<![A-Za-z0-9])%1(?=[@/?#:&,]|\\*\\*\\*)|(?<=[@/"
                           "?#:&,]|\\*\\*\\*)%1(?![A-Za-z0-9])")
                .arg(escaped));
        result.replace(beside, QLatin1String(kMask));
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
    sent = inChainOrder(sent);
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

    // A server not yet brought to this updater's schema is still read: what it lacks is empty.
    int version = 0;
    if (!HistoryServerSchema::version(connection, &version, failure))
        return false;
    QVariantList values;
    const QString sql = HistoryServerStatements::select(filter.station, filter.serial, filter.limit,
                                                        &values, filter.oldestFirst, version);
    QSqlQuery query(connection.db());
    // Forward only: the driver then fetches one row at a time instead of the whole result.
    query.setForwardOnly(true);
    if (!HistoryServerConnection::run(query, sql, values)) {
        const QSqlError error = query.lastError();
        // The connection takes another statement only once this one is put away.
        query.finish();
        Failure::report(failure, connection.readFailureOf(error, version));
        return false;
    }
    const HistoryColumns::Reader reader(query.record());
    while (query.next()) {
        HistoryEntry row = reader.read(query).entry;
        row.pushed = true;
        row.sealed = true;
        if (!onRow(row))
            return true;
    }
    if (query.lastError().isValid()) {
        const QSqlError error = query.lastError();
        query.finish();
        Failure::report(failure, connection.readFailureOf(error, version));
        return false;
    }
    return true;
}

bool HistoryServer::checkSetUp(SetUp *setUp, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    if (!connection.isOpen())
        return false;
    const HistoryServerTransport &transport = connection.transport();
    setUp->socket = !transport.tcp;
    setUp->transport = transport.text();
    setUp->host = transport.host;
    setUp->address = transport.address;
    if (!HistoryServerSchema::checkEncoding(connection, failure))
        return false;
    if (!HistoryServerSchema::version(connection, &setUp->version, failure))
        return false;
    QSqlQuery query(connection.db());
    // The privileges only mean something once the table is there.
    const QString privileges = setUp->version > 0
                                   ? QStringLiteral("has_any_column_privilege('%1', 'INSERT'), "
                                                    "has_any_column_privilege('%1', 'UPDATE'), "
                                                    "has_table_privilege('%1', 'DELETE')")
                                         .arg(QLatin1String(kTable))
                                   : QStringLiteral("false, false, false");
    const QString sql = QStringLiteral("SELECT session_user, coalesce((SELECT ssl FROM pg_stat_ssl "
                                       "WHERE pid = pg_backend_pid()), false), ") +
                        privileges;
    if (!query.exec(sql) || !query.next()) {
        Failure::report(failure, connection.failureOf(query.lastError()));
        return false;
    }
    setUp->role = query.value(0).toString();
    setUp->tls = query.value(1).toBool();
    setUp->insert = query.value(2).toBool();
    setUp->update = query.value(3).toBool();
    setUp->remove = query.value(4).toBool();
    return true;
}

bool HistoryServer::addStation(const Station &station, StationOutcome *outcome, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    return connection.isOpen() && HistoryServerStations::add(connection, station, outcome, failure);
}

bool HistoryServer::retireStation(const QString &name, StationOutcome *outcome, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    return connection.isOpen() && HistoryServerStations::retire(connection, name, outcome, failure);
}

bool HistoryServer::stations(QList<Station> *stations, Failure *failure)
{
    HistoryServerConnection connection(*this, failure);
    return connection.isOpen() && HistoryServerStations::list(connection, stations, failure);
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
