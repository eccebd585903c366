/*
 * Keeps history rows on a PostgreSQL server: sets up and upgrades its tables, inserts rows and
 * reads them back. The constructor has libpq split the connection string into Parameters, or
 * leaves a parse failure. An operation that needs the server opens a Connection of its own through
 * Qt's driver and closes it on return, so no session or transaction outlives the call. Errors
 * become a Failure whose kind follows from the SQLSTATE; when opening fails, diagnose() dials
 * again through libpq to learn it. initSchema() has to have run on a server before push() or
 * readEach() finds its table.
 */
#include "historyserver.h"

#include "base/logging.h"
#include "history/historycolumns.h"
#include "update/exitcode.h"

#include <QDeadlineTimer>
#include <QRegularExpression>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>
#include <QVariant>

#include <libpq-fe.h>
#include <poll.h>

#include <atomic>
#include <cerrno>
#include <memory>
#include <vector>

namespace {

using Failure = HistoryServer::Failure;
using Kind = Failure::Kind;

constexpr const char *kMask = "***";
// Serialises initSchema() across processes for the length of its transaction.
constexpr qint64 kSchemaLockKey = 0x76616e746f72; // "vantor"
// The session settings every connection asks for: statements bounded, times in UTC.
QString sessionOptions()
{
    // The constructor appends the user's own settings after these, and the last -c for a setting
    // wins: a user's "-c statement_timeout=60000" overrides the one given here.
    return QStringLiteral("-c statement_timeout=%1 -c TimeZone=UTC -c client_min_messages=warning")
        .arg(HistoryServer::kStatementTimeoutMs);
}

Failure failureOf(Kind kind, const QString &text, const QString &sqlState = QString())
{
    Failure failure;
    failure.kind = kind;
    failure.text = text;
    failure.sqlState = sqlState;
    return failure;
}

// Callers that do not want the reason pass null. Nothing is written on success, so *target then
// keeps what it held.
void report(Failure *target, const Failure &failure)
{
    if (target)
        *target = failure;
}

// SQLSTATE classes: 28 invalid authorization, 3D no such database, 42501 no privilege; 08 the
// connection, 57P0x the server shutting down or starting up, 53300 too many connections, 57014 a
// statement cancelled by the time-out.
Kind kindOfState(const QString &state)
{
    // 42501 is compared whole because the rest of its class is no refusal: 42P01, a missing table,
    // ends up as Other, while 28P01, a wrong password, matches by its class alone.
    if (state.startsWith(QLatin1String("28")) || state.startsWith(QLatin1String("3D")) ||
        state == QLatin1String("42501"))
        return Kind::Refused;
    if (state.startsWith(QLatin1String("08")) || state.startsWith(QLatin1String("57P0")) ||
        state == QLatin1String("53300") || state == QLatin1String("57014"))
        return Kind::Unreachable;
    return Kind::Other;
}

// Quoted as libpq's connection strings quote.
QString quoted(const QString &value)
{
    QString escaped = value;
    // Backslashes go first: the other way round, the backslash put before a quote would itself be
    // doubled, and the quote would end the value. a\b'c becomes a\\b'c and then a\\b\'c.
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

QString identifier(const QString &name)
{
    // A double quote inside the name is doubled, so ab"c becomes "ab""c" and stays one identifier.
    // The quotes also make the server take the name as written, without folding it to lower case.
    QString escaped = name;
    escaped.replace(QLatin1Char('"'), QLatin1String("\"\""));
    return QLatin1Char('"') + escaped + QLatin1Char('"');
}

bool isOption(const QList<QPair<QString, QString>> &options, const char *key)
{
    for (const auto &option : options) {
        if (option.first == QLatin1String(key))
            return true;
    }
    return false;
}

using Id = HistoryColumns::Id;

QString name(Id id)
{
    return HistoryColumns::name(id);
}

// The SELECT's expression for a column: times as UTC text with milliseconds and the uid as text,
// the same whatever the driver, under the column's own name.
QString selected(const HistoryColumns::Column &column)
{
    // Only the start is compared, so whatever follows the type in a declaration, such as NOT NULL,
    // does not matter. MS pads to three digits: 08:30:00.25 comes out as T08:30:00.250Z.
    if (column.server.declaration.startsWith(QLatin1String("timestamptz")))
        return QStringLiteral(
                   "to_char(%1 AT TIME ZONE 'UTC', 'YYYY-MM-DD\"T\"HH24:MI:SS.MS\"Z\"') AS %1")
            .arg(column.name);
    if (column.server.declaration.startsWith(QLatin1String("uuid")))
        return QStringLiteral("CAST(%1 AS text) AS %1").arg(column.name);
    return column.name;
}

// A running row may still change: only an ended or interrupted one goes to the record.
bool pushable(const HistoryEntry &row)
{
    return row.outcome != HistoryEntry::Outcome::Running;
}

// Where the connection failed, from libpq itself: the server's SQLSTATE when it answered (asked
// for in the verbose form of its message, the only place libpq keeps it while connecting), or
// none when it never did. Qt's driver gives only the text, in the user's language.
Kind diagnose(const HistoryServer::Parameters &parameters, int timeoutS)
{
    // These own the bytes that the pointer arrays below refer to, so they must live until
    // PQconnectStartParams() has returned. An empty field is left out, and libpq then falls back
    // on its environment variables and defaults.
    std::vector<QByteArray> keys;
    std::vector<QByteArray> values;
    const auto add = [&](const char *key, const QString &value) {
        if (!value.isEmpty()) {
            keys.emplace_back(key);
            values.push_back(value.toLocal8Bit());
        }
    };
    add("host", parameters.host);
    add("port", parameters.port >= 0 ? QString::number(parameters.port) : QString());
    add("dbname", parameters.databaseName);
    add("user", parameters.userName);
    add("password", parameters.password);
    for (const auto &option : parameters.options) {
        keys.push_back(option.first.toLocal8Bit());
        values.push_back(option.second.toLocal8Bit());
    }
    std::vector<const char *> keyPointers;
    std::vector<const char *> valuePointers;
    for (size_t i = 0; i < keys.size(); ++i) {
        keyPointers.push_back(keys[i].constData());
        valuePointers.push_back(values[i].constData());
    }
    // libpq finds the end of the list by the null keyword.
    keyPointers.push_back(nullptr);
    valuePointers.push_back(nullptr);

    // The 0 keeps libpq from reading the database name as a whole connection string. PQfinish() is
    // due even for an attempt that failed, so the pointer owns the connection on every way out.
    const std::unique_ptr<PGconn, void (*)(PGconn *)> connection(
        PQconnectStartParams(keyPointers.data(), valuePointers.data(), 0), PQfinish);
    if (!connection)
        return Kind::Unreachable;
    PGconn *const conn = connection.get();
    PQsetErrorVerbosity(conn, PQERRORS_VERBOSE);

    // PQconnectPoll() does not heed connect_timeout, so the limit is kept here, for the attempt as
    // a whole and not per round. timeoutS is above zero, since the constructor replaces any other
    // value.
    const QDeadlineTimer deadline(qint64(timeoutS) * 1000);
    // libpq's protocol: before the first PQconnectPoll() the caller waits as if it had been told
    // to wait for writing.
    PostgresPollingStatusType state =
        PQstatus(conn) == CONNECTION_BAD ? PGRES_POLLING_FAILED : PGRES_POLLING_WRITING;
    while (state != PGRES_POLLING_OK && state != PGRES_POLLING_FAILED) {
        // The socket is asked for in every round because libpq may have moved on to another one
        // since, for instance for the next address of a host.
        pollfd descriptor{PQsocket(conn), short(state == PGRES_POLLING_READING ? POLLIN : POLLOUT),
                          0};
        const int ready = ::poll(&descriptor, 1, int(deadline.remainingTime()));
        if (ready == 0)
            return Kind::Unreachable;
        if (ready < 0 && errno != EINTR)
            return Kind::Unreachable;
        state = PQconnectPoll(conn);
    }
    if (state == PGRES_POLLING_OK)
        return Kind::Other; // it works now: whatever failed before was no refusal
    // Asked before the search for a code: when the server wants a password and there is none to
    // send, libpq gives up by itself and its message need not hold an SQLSTATE.
    if (PQconnectionNeedsPassword(conn))
        return Kind::Refused;
    // In verbose form a message starts like "FATAL:  28P01: password", with two blanks before the
    // code. That yields 28P01 and so Refused; a message without a code, as when nobody listens on
    // the port, yields Unreachable.
    static const QRegularExpression sqlState(QStringLiteral(":  ([0-9A-Z]{5}): "));
    const QRegularExpressionMatch match =
        sqlState.match(QString::fromLocal8Bit(PQerrorMessage(conn)));
    return match.hasMatch() ? kindOfState(match.captured(1)) : Kind::Unreachable;
}

} // namespace

int HistoryServer::Failure::exitCode() const
{
    // Among the failures only Refused has an exit code of its own. Unreachable and Other share
    // kNotFound, and a new Kind without a case here would get it too.
    switch (kind) {
    case Kind::None:
        return ExitCode::kOk;
    case Kind::Refused:
        return ExitCode::kNoPermission;
    case Kind::Unreachable:
    case Kind::Other:
        break;
    }
    return ExitCode::kNotFound;
}

QString HistoryServer::Parameters::connectOptions() const
{
    // Qt's driver turns every ';' into a space, and leaves the quoting to the caller.
    QStringList pairs;
    // Every value is quoted because one such as the session settings holds blanks, which would
    // otherwise end it. The result has the form connect_timeout='5';options='-c a=1 -c b=2'.
    for (const auto &option : options)
        pairs << option.first + QLatin1Char('=') + quoted(option.second);
    return pairs.join(QLatin1Char(';'));
}

// One QPSQL connection of its own name on the calling thread, removed when it goes out of scope.
class HistoryServer::Connection
{
public:
    // Qt's connection names are shared by the whole process, so the atomic counter gives each
    // object a different one, whichever thread makes it. On failure m_open stays false and
    // *failure says why; the methods ask isOpen() before they touch the connection.
    Connection(const HistoryServer &server, Failure *failure)
        : m_name(QStringLiteral("vantor-server-%1").arg(++s_count))
    {
        if (!server.isValid()) {
            report(failure, server.m_parseFailure);
            return;
        }
        if (!driverAvailable()) {
            report(failure, failureOf(Kind::Other, tr("Qt's PostgreSQL driver (QPSQL) is not "
                                                      "installed.")));
            return;
        }
        const Parameters &p = server.m_parameters;
        QSqlDatabase db = QSqlDatabase::addDatabase(QLatin1String(kDriver), m_name);
        db.setHostName(p.host);
        db.setPort(p.port);
        db.setDatabaseName(p.databaseName);
        db.setUserName(p.userName);
        db.setPassword(p.password);
        db.setConnectOptions(p.connectOptions());
        m_open = db.open();
        if (m_open)
            return;
        const QSqlError error = db.lastError();
        // diagnose() waits as long as the driver was allowed to, so a server that never answers
        // can cost the time-out twice.
        int timeoutS = kConnectTimeoutS;
        for (const auto &option : p.options) {
            if (option.first == QLatin1String("connect_timeout"))
                timeoutS = option.second.toInt();
        }
        const QString text = server.masked(error.databaseText().trimmed());
        qCInfo(lcHistory).noquote()
            << "history server" << server.description() << "refused:" << text;
        report(failure, failureOf(diagnose(p, timeoutS), text));
    }
    ~Connection()
    {
        {
            // The inner block ends this handle before removeDatabase(), which wants no handle or
            // query of the connection left. For the same reason the methods below declare theirs
            // after the Connection: they are then destroyed before it. If the constructor returned
            // before addDatabase(), there is nothing of this name to close or remove.
            QSqlDatabase db = QSqlDatabase::database(m_name, false);
            if (db.isOpen())
                db.close();
        }
        QSqlDatabase::removeDatabase(m_name);
    }
    Connection(const Connection &) = delete;
    Connection &operator=(const Connection &) = delete;

    bool isOpen() const { return m_open; }
    // The false keeps the lookup from trying to open a connection that is closed.
    QSqlDatabase db() const { return QSqlDatabase::database(m_name, false); }

private:
    static std::atomic<int> s_count;
    QString m_name;
    bool m_open = false;
};

std::atomic<int> HistoryServer::Connection::s_count{0};

namespace {

Failure failureOf(const HistoryServer &server, const QSqlError &error)
{
    // With this driver the native code is the SQLSTATE: 23514, a violated CHECK, becomes Other,
    // and 57014 becomes Unreachable.
    const QString state = error.nativeErrorCode();
    QString text = error.databaseText().trimmed();
    if (text.isEmpty())
        text = error.text();
    // No SQLSTATE: the connection itself broke under the statement.
    const Kind kind = state.isEmpty() ? Kind::Unreachable : kindOfState(state);
    return failureOf(kind, server.masked(text), state);
}

// Runs the statement with the values bound in order.
bool run(QSqlQuery &query, const QString &sql, const QVariantList &values)
{
    // The server prepares no schema statement; nothing to bind means nothing to prepare.
    if (values.isEmpty())
        return query.exec(sql);
    if (!query.prepare(sql))
        return false;
    // Values go by position: the first to the first question mark, and so on. The list must have
    // as many as the statement has marks.
    for (const QVariant &value : values)
        query.addBindValue(value);
    return query.exec();
}

} // namespace

HistoryServer::HistoryServer(const QString &connectionString) : m_connectionString(connectionString)
{
    // libpq allocates both results: the message is given back with PQfreemem(), the option list
    // with PQconninfoFree(). When neither is there, memory ran out.
    char *error = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(connectionString.toLocal8Bit().constData(), &error);
    if (!parsed) {
        const QString why = error ? QString::fromLocal8Bit(error).trimmed() : tr("out of memory");
        PQfreemem(error);
        m_parseFailure =
            failureOf(Kind::Other, masked(tr("Bad history server setting: %1").arg(why)));
        return;
    }
    Parameters &p = m_parameters;
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        // The parsed list holds all keywords libpq knows. Those the string did not name have no
        // value and are skipped, which leaves them to libpq's own defaults when it connects.
        if (!option->val)
            continue;
        const QString key = QString::fromLatin1(option->keyword);
        const QString value = QString::fromLocal8Bit(option->val);
        bool isNumber = false;
        const int number = value.toInt(&isNumber);
        // Five keys fill fields and the rest is kept for connectOptions(). A port that is no
        // single number, such as 5432,5433 for two hosts, falls through to the options unchanged.
        // connect_timeout=0 is dropped here and replaced after the loop, while connect_timeout=30
        // is kept.
        if (key == QLatin1String("host"))
            p.host = value;
        else if (key == QLatin1String("port") && isNumber)
            p.port = number;
        else if (key == QLatin1String("dbname"))
            p.databaseName = value;
        else if (key == QLatin1String("user"))
            p.userName = value;
        else if (key == QLatin1String("password"))
            p.password = value;
        else if (key == QLatin1String("connect_timeout") && (!isNumber || number <= 0))
            continue; // endless: ours instead
        else if (key == QLatin1String("options"))
            continue; // below, after ours
        else
            p.options.append({key, value});
    }
    if (!isOption(p.options, "connect_timeout"))
        p.options.append({QStringLiteral("connect_timeout"), QString::number(kConnectTimeoutS)});
    // libpq uses this only when no application_name is given, so a name the user sets takes
    // precedence.
    p.options.append(
        {QStringLiteral("fallback_application_name"), QStringLiteral("vantor-updater")});
    // The user's own session settings come after ours, so they may lengthen the time-out.
    QString session = sessionOptions();
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        if (option->val && qstrcmp(option->keyword, "options") == 0)
            session += QLatin1Char(' ') + QString::fromLocal8Bit(option->val);
    }
    p.options.append({QStringLiteral("options"), session});
    PQconninfoFree(parsed);

    // Qt would turn a ';' into a blank even inside quotes and so change the value unnoticed; such
    // a setting is rejected instead. Only the options are searched, because the other fields reach
    // the driver through setters of their own.
    for (const auto &option : p.options) {
        if (option.second.contains(QLatin1Char(';'))) {
            m_parseFailure = failureOf(
                Kind::Other,
                masked(tr("Bad history server setting: %1 may not contain ';'").arg(option.first)));
            return;
        }
    }
}

QString HistoryServer::description() const
{
    // Nothing usable was parsed, so the string itself is shown, and masked() has to find the
    // password in it by pattern.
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
    // The mask shows that a password is set. The two options left out below are there for every
    // valid setting, as the constructor adds them itself.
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
        // An empty search text would match between all characters and scatter masks through the
        // result.
        if (!secret.isEmpty())
            result.replace(secret, QLatin1String(kMask));
    }
    // user:password@ in a URI, and a password=... pair, even in a string libpq could not parse.
    static const QRegularExpression inUri(
        QStringLiteral("(postgres(?:ql)?://[^/?#@\\s:]*:)[^@/?#\\s]*@"));
    // The value is either quoted, where it may hold blanks and escaped characters and lack its
    // closing quote, or it runs up to the next blank or &. So "password = 'a b' user=ann" becomes
    // "password = *** user=ann".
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

// Builds the statements that lead from the version before to this one; initSchema() runs them. A
// version without a branch here yields an empty list, and initSchema() would then record it
// without changing anything, so raising kSchemaVersion calls for a step here.
QStringList HistoryServer::schemaStep(int version)
{
    const QString state = name(Id::State);
    // updates_<column>_check is the name PostgreSQL itself gives to an unnamed CHECK declared with
    // a column, which is how this finds the constraint that step 1 made.
    if (version == 2)
        return {QStringLiteral("ALTER TABLE updates DROP CONSTRAINT updates_%1_check, ADD "
                               "CONSTRAINT updates_%1_check CHECK (%1 IN ('ok', 'failed', "
                               "'stopped', 'interrupted'))")
                    .arg(state)};
    if (version != 1)
        return {};
    QStringList declarations;
    // A new server goes through all steps in turn, so step 1 takes only the columns of version 1;
    // a column with a later "since" has to be added by the step of its version.
    for (const HistoryColumns::Column &column : HistoryColumns::all())
        if (column.server.since == 1)
            declarations << column.name + QLatin1Char(' ') + column.server.declaration;
    const QString started = name(Id::Started);
    // Both places are filled by one arg() call, so a percent sign with a digit in a declaration
    // would not be taken for a place to fill.
    return {
        QStringLiteral("CREATE TABLE %1 (%2)").arg(QLatin1String(kTable), declarations.join(", ")),
        QStringLiteral("CREATE INDEX updates_%1_%2 ON updates (%1, %2 DESC)")
            .arg(name(Id::Serial), started),
        QStringLiteral("CREATE INDEX updates_%1 ON updates (%1 DESC)").arg(started),
        QStringLiteral("CREATE INDEX updates_%1_%2 ON updates (%1, %2 DESC)")
            .arg(name(Id::Station), started),
    };
}

// Reading and adding, but neither UPDATE nor DELETE: push() never changes a row that is there. It
// needs SELECT as well as INSERT, because its ON CONFLICT names the uid column.
QStringList HistoryServer::benchGrants(const QString &role)
{
    return {
        QStringLiteral("GRANT USAGE ON SCHEMA public TO %1").arg(identifier(role)),
        QStringLiteral("GRANT SELECT, INSERT ON %1 TO %2")
            .arg(QLatin1String(kTable), identifier(role)),
    };
}

// Sets 0 both for a server without the version table and for one whose table is empty. On failure
// *version is left as it was. Changes nothing on the server, unlike initSchema().
bool HistoryServer::schemaVersion(int *version, Failure *failure)
{
    Connection connection(*this, failure);
    if (!connection.isOpen())
        return false;
    QSqlQuery query(connection.db());
    // to_regclass is NULL for a table that is not there, and needs no privilege on it.
    if (!run(query, QStringLiteral("SELECT to_regclass(?) IS NOT NULL"),
             {QLatin1String(kVersionTable)}) ||
        !query.next()) {
        report(failure, failureOf(*this, query.lastError()));
        return false;
    }
    if (!query.value(0).toBool()) {
        *version = 0;
        return true;
    }
    if (!run(query,
             QStringLiteral("SELECT coalesce(max(version), 0) FROM %1")
                 .arg(QLatin1String(kVersionTable)),
             {}) ||
        !query.next()) {
        report(failure, failureOf(*this, query.lastError()));
        return false;
    }
    *version = query.value(0).toInt();
    return true;
}

// Works in one transaction, and PostgreSQL rolls back table changes too: if any step fails, the
// server stays at the version it had. *before gets the version found, also when the schema turns
// out to be newer or a later step fails.
bool HistoryServer::initSchema(Failure *failure, int *before)
{
    Connection connection(*this, failure);
    if (!connection.isOpen())
        return false;
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    // The error arrives as a finished copy and is reported before the rollback, which could
    // otherwise replace the connection's last error.
    const auto fail = [&](const QSqlError &error) {
        report(failure, failureOf(*this, error));
        db.rollback();
        return false;
    };
    if (!db.transaction())
        return fail(db.lastError());
    // The lock comes before the version is read: a second process waits here, then finds the first
    // one's steps recorded and runs none of them again. The end of the transaction releases it,
    // whichever way it ends. Waiting counts against the statement time-out, so a long wait fails
    // with 57014.
    if (!run(query, QStringLiteral("SELECT pg_advisory_xact_lock(?)"), {kSchemaLockKey}) ||
        !run(query,
             QStringLiteral("CREATE TABLE IF NOT EXISTS %1 (version integer PRIMARY KEY, "
                            "applied timestamptz NOT NULL DEFAULT now())")
                 .arg(QLatin1String(kVersionTable)),
             {}) ||
        !run(query,
             QStringLiteral("SELECT coalesce(max(version), 0) FROM %1")
                 .arg(QLatin1String(kVersionTable)),
             {}) ||
        !query.next())
        return fail(query.lastError());
    const int version = query.value(0).toInt();
    if (before)
        *before = version;
    if (version > kSchemaVersion) {
        db.rollback();
        report(failure,
               failureOf(Kind::Other, tr("The history server's schema (version %1) is newer than "
                                         "this updater's (version %2).")
                                          .arg(version)
                                          .arg(kSchemaVersion)));
        return false;
    }
    // From version 0 this runs step 1, then 2 and on up to kSchemaVersion; a server already there
    // runs none. Each step leaves its own row in the version table, and max(version) reads the
    // last.
    for (int step = version + 1; step <= kSchemaVersion; ++step) {
        for (const QString &statement : schemaStep(step)) {
            if (!run(query, statement, {}))
                return fail(query.lastError());
        }
        if (!run(query,
                 QStringLiteral("INSERT INTO %1 (version) VALUES (?)")
                     .arg(QLatin1String(kVersionTable)),
                 {step}))
            return fail(query.lastError());
    }
    if (!db.commit())
        return fail(db.lastError());
    return true;
}

// All rows go in one transaction, and pushedUids grows only after the commit, so a failure reports
// no row as pushed. A uid the server already has counts as pushed: of three rows, one running and
// one already there, two uids are appended though one row is inserted.
bool HistoryServer::push(const QList<HistoryEntry> &rows, QStringList *pushedUids, Failure *failure)
{
    QList<HistoryEntry> sent;
    for (const HistoryEntry &row : rows) {
        if (pushable(row))
            sent << row;
    }
    // Nothing to send is a success and needs no connection, so it holds even while the server is
    // down.
    if (sent.isEmpty())
        return true;
    Connection connection(*this, failure);
    if (!connection.isOpen())
        return false;

    // This one list gives the names, the marks and, below, the bound values, which keeps all three
    // in the same order.
    const QList<HistoryColumns::Column> columns = HistoryColumns::serverColumns();
    QStringList names;
    QStringList marks;
    for (const HistoryColumns::Column &column : columns) {
        names << column.name;
        marks << QStringLiteral("?");
    }
    const QString sql =
        QStringLiteral("INSERT INTO %1 (%2) VALUES (%3) ON CONFLICT (%4) DO NOTHING")
            .arg(QLatin1String(kTable), names.join(", "), marks.join(", "), name(Id::Uid));
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction() || !query.prepare(sql)) {
        // A failed transaction() leaves its error on the connection, a failed prepare() on the
        // query; the first valid one is reported. Closing the connection on return ends a
        // transaction that was begun.
        report(failure,
               failureOf(*this, db.lastError().isValid() ? db.lastError() : query.lastError()));
        return false;
    }
    // Prepared once and run for each row: binding starts again at the first mark after every
    // exec().
    for (const HistoryEntry &row : sent) {
        for (const HistoryColumns::Column &column : columns)
            query.addBindValue(HistoryColumns::serverValue(column, row));
        if (!query.exec()) {
            report(failure, failureOf(*this, query.lastError()));
            db.rollback();
            return false;
        }
    }
    // After a lost connection it may be unknown whether the commit took effect. Sending the same
    // rows again is harmless, as ON CONFLICT skips those that arrived.
    if (!db.commit()) {
        report(failure, failureOf(*this, db.lastError()));
        return false;
    }
    if (pushedUids) {
        for (const HistoryEntry &row : sent)
            pushedUids->append(row.uid);
    }
    return true;
}

// Hands over the newest rows first, one by one, while the connection is still open. onRow returns
// false to stop early, which counts as success. After a failure midway, the rows already handed
// over are not taken back.
bool HistoryServer::readEach(const Filter &filter,
                             const std::function<bool(const HistoryEntry &)> &onRow,
                             Failure *failure)
{
    Connection connection(*this, failure);
    if (!connection.isOpen())
        return false;

    QStringList expressions;
    for (const HistoryColumns::Column &column : HistoryColumns::serverColumns())
        expressions << selected(column);
    QString sql =
        QStringLiteral("SELECT %1 FROM %2").arg(expressions.join(", "), QLatin1String(kTable));
    QStringList conditions;
    // Values are added in the order of their marks: station, serial, limit. A filter with station
    // B2 and limit 5 gives one condition, a LIMIT and the values B2, 5.
    QVariantList values;
    if (!filter.station.isEmpty()) {
        conditions << QStringLiteral("%1 = ?").arg(name(Id::Station));
        values << filter.station;
    }
    if (!filter.serial.isEmpty()) {
        conditions << QStringLiteral("%1 = ?").arg(name(Id::Serial));
        values << filter.serial;
    }
    if (!conditions.isEmpty())
        sql += QStringLiteral(" WHERE ") + conditions.join(QStringLiteral(" AND "));
    // The uid settles the order of rows that started at the same moment, so a limit cuts at the
    // same place each time.
    sql += QStringLiteral(" ORDER BY %1 DESC, %2 DESC").arg(name(Id::Started), name(Id::Uid));
    // Zero or less means no limit.
    if (filter.limit > 0) {
        sql += QStringLiteral(" LIMIT ?");
        values << filter.limit;
    }

    QSqlQuery query(connection.db());
    // Forward only: the driver then fetches one row at a time instead of the whole result.
    query.setForwardOnly(true);
    if (!run(query, sql, values)) {
        report(failure, failureOf(*this, query.lastError()));
        return false;
    }
    const HistoryColumns::Reader reader(query.record());
    while (query.next()) {
        HistoryEntry row = reader.read(query).entry;
        // Set here because a row that comes from the server has, by that fact, been pushed.
        row.pushed = true;
        if (!onRow(row))
            return true;
    }
    // next() returns false at the end of the rows and on an error alike, and with rows fetched one
    // at a time an error can come after some of them; only lastError() tells the two apart.
    if (query.lastError().isValid()) {
        report(failure, failureOf(*this, query.lastError()));
        return false;
    }
    return true;
}

// Runs statements as they are, with no values bound, and keeps all or none of them. As they share
// a transaction, one that PostgreSQL refuses inside a transaction block, such as CREATE DATABASE,
// fails here.
bool HistoryServer::execute(const QStringList &statements, Failure *failure)
{
    Connection connection(*this, failure);
    if (!connection.isOpen())
        return false;
    QSqlDatabase db = connection.db();
    QSqlQuery query(db);
    if (!db.transaction()) {
        report(failure, failureOf(*this, db.lastError()));
        return false;
    }
    for (const QString &statement : statements) {
        if (!query.exec(statement)) {
            report(failure, failureOf(*this, query.lastError()));
            db.rollback();
            return false;
        }
    }
    if (!db.commit()) {
        report(failure, failureOf(*this, db.lastError()));
        return false;
    }
    return true;
}
