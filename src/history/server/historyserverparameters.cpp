/*
 * Turns a connection string into separate login fields and a list of options, and answers
 * questions about the result. parse() has libpq split the string, sorts the keywords, then appends
 * the defaults and session settings. connectOptions() writes the list out again for Qt's driver,
 * while connectTimeoutS(), sslMode() and overTcp() search it, the last two falling back on
 * environment variables.
 */
#include "historyserverparameters.h"

#include <QCoreApplication>
#include <QStringList>

#include <libpq-fe.h>

namespace {

// The session settings every connection asks for: statements bounded, times in UTC.
QString sessionOptions()
{
    // Gives statement_timeout=10000, a bare number that PostgreSQL reads as milliseconds.
    return QStringLiteral("-c statement_timeout=%1 -c TimeZone=UTC -c client_min_messages=warning")
        .arg(HistoryServerParameters::kStatementTimeoutMs);
}

// Quoted as libpq's connection strings quote.
QString quoted(const QString &value)
{
    // Backslashes are doubled first; the other way round, the backslash put before a quote would
    // be doubled too. So it's becomes 'it\'s'.
    QString escaped = value;
    escaped.replace(QLatin1Char('\\'), QLatin1String("\\\\"));
    escaped.replace(QLatin1Char('\''), QLatin1String("\\'"));
    return QLatin1Char('\'') + escaped + QLatin1Char('\'');
}

bool isOption(const QList<QPair<QString, QString>> &options, const char *key)
{
    for (const auto &option : options) {
        if (option.first == QLatin1String(key))
            return true;
    }
    return false;
}

} // namespace

QString HistoryServerParameters::connectOptions() const
{
    // Qt's driver turns every ';' into a space, and leaves the quoting to the caller.
    QStringList pairs;
    for (const auto &option : options)
        pairs << option.first + QLatin1Char('=') + quoted(option.second);
    return pairs.join(QLatin1Char(';'));
}

int HistoryServerParameters::connectTimeoutS() const
{
    // parse() lets only positive numbers into the list, so for a parsed string toInt() does not
    // fall back to 0 here.
    int timeoutS = kConnectTimeoutS;
    for (const auto &option : options) {
        if (option.first == QLatin1String("connect_timeout"))
            timeoutS = option.second.toInt();
    }
    return timeoutS;
}

QString HistoryServerParameters::sslMode() const
{
    for (const auto &option : options) {
        if (option.first == QLatin1String("sslmode"))
            return option.second;
    }
    const QString fromEnvironment = qEnvironmentVariable("PGSSLMODE");
    return fromEnvironment.isEmpty() ? QStringLiteral("prefer") : fromEnvironment;
}

bool HistoryServerParameters::overTcp() const
{
    // libpq connects to hostaddr in place of host, so an address settles the answer even when host
    // names a socket folder.
    for (const auto &option : options) {
        if (option.first == QLatin1String("hostaddr") && !option.second.trimmed().isEmpty())
            return true;
    }
    const QString hosts = host.isEmpty() ? qEnvironmentVariable("PGHOST") : host;
    if (hosts.trimmed().isEmpty())
        return false;
    const QStringList names = hosts.split(QLatin1Char(','));
    // One network name is enough: "/run/postgresql,db1" counts as TCP, since libpq may end up at
    // db1.
    for (const QString &name : names) {
        const QString each = name.trimmed();
        // A path, or an abstract socket's @name: no network. An empty entry is the default host,
        // the socket folder too.
        if (!each.isEmpty() && !each.startsWith(QLatin1Char('/')) &&
            !each.startsWith(QLatin1Char('@')))
            return true;
    }
    return false;
}

bool HistoryServerParameters::parse(const QString &connectionString,
                                    HistoryServerParameters *parameters, QString *error)
{
    char *why = nullptr;
    PQconninfoOption *parsed = PQconninfoParse(connectionString.toLocal8Bit().constData(), &why);
    if (!parsed) {
        const QString text = why ? QString::fromLocal8Bit(why).trimmed()
                                 : QCoreApplication::translate("HistoryServer", "out of memory");
        PQfreemem(why);
        *error = QCoreApplication::translate("HistoryServer", "Bad history server setting: %1")
                     .arg(text);
        return false;
    }
    // Nothing is cleared first and the options are appended, so the caller should pass a fresh
    // object.
    HistoryServerParameters &p = *parameters;
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        // PQconninfoParse fills in no defaults: a keyword the string does not name has no value,
        // and its field keeps its initial one, such as port -1.
        if (!option->val)
            continue;
        const QString key = QString::fromLatin1(option->keyword);
        const QString value = QString::fromLocal8Bit(option->val);
        bool isNumber = false;
        // A list of ports such as "5432,5433" is not a number and so goes to the options under its
        // own keyword.
        const int number = value.toInt(&isNumber);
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
    p.options.append(
        {QStringLiteral("fallback_application_name"), QStringLiteral("vantor-updater")});
    // The user's own session settings come after ours, so they may lengthen the time-out.
    QString session = sessionOptions();
    // PostgreSQL applies the -c settings in order, so a user's "-c statement_timeout=60000" after
    // our 10000 leaves 60000 in force.
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        if (option->val && qstrcmp(option->keyword, "options") == 0)
            session += QLatin1Char(' ') + QString::fromLocal8Bit(option->val);
    }
    p.options.append({QStringLiteral("options"), session});
    PQconninfoFree(parsed);

    // The driver would replace a ';' even inside quotes and so change the value, which no quoting
    // in connectOptions() can prevent. The check stands last to cover the user's session settings
    // too.
    for (const auto &option : p.options) {
        if (option.second.contains(QLatin1Char(';'))) {
            *error = QCoreApplication::translate("HistoryServer",
                                                 "Bad history server setting: %1 may not contain "
                                                 "';'")
                         .arg(option.first);
            return false;
        }
    }
    return true;
}
