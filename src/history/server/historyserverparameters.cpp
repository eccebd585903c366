/*
 * Turns a libpq connection string into the separate pieces a Qt database connection takes, and
 * asks libpq where that connection would really go. parse() fills the fields and options first,
 * then calls resolve(), which hands them back to libpq through keywords() and stores the hosts,
 * addresses and sslmode it settles on. overTcp() and sslMode() read those settled values alone, so
 * they speak for the connection string only after resolve() has run. Code that changes a host or
 * an option later has to resolve again.
 */
#include "historyserverparameters.h"

#include <QCoreApplication>
#include <QStringList>

#include <libpq-fe.h>

namespace {

// The session settings every connection asks for: statements bounded, times in UTC.
QString sessionOptions()
{
    return QStringLiteral("-c statement_timeout=%1 -c TimeZone=UTC -c client_min_messages=warning")
        .arg(HistoryServerParameters::kStatementTimeoutMs);
}

// Quoted as libpq's connection strings quote.
QString quoted(const QString &value)
{
    // Backslashes go first: the other way round, those put before the quotes would be doubled in
    // turn. The value a'b\c becomes a'b\\c, then a\'b\\c, and leaves as 'a\'b\\c'.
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
    // Gives, for instance, connect_timeout='5';fallback_application_name='vantor-updater'. Quoting
    // does not protect a ';' from the driver, which is why parse() refuses one in any option
    // value.
    for (const auto &option : options)
        pairs << option.first + QLatin1Char('=') + quoted(option.second);
    return pairs.join(QLatin1Char(';'));
}

int HistoryServerParameters::connectTimeoutS() const
{
    int timeoutS = kConnectTimeoutS;
    // parse() drops a connect_timeout that is not a positive number and adds the default when none
    // is left, so toInt() yields a usable value here. The constant stands alone only on an object
    // not parsed yet.
    for (const auto &option : options) {
        if (option.first == QLatin1String("connect_timeout"))
            timeoutS = option.second.toInt();
    }
    return timeoutS;
}

QString HistoryServerParameters::sslMode() const
{
    // Empty means that no sslmode was settled. "prefer" can never equal kCheckedSslMode, so over
    // TCP an unsettled mode counts as unchecked.
    return finalSslMode.isEmpty() ? QStringLiteral("prefer") : finalSslMode;
}

bool HistoryServerParameters::isTcp(const QString &host, const QString &hostAddress)
{
    // libpq dials a hostaddr whatever the host beside it says, even a socket path, so this test
    // has to come before the host is looked at.
    if (!hostAddress.trimmed().isEmpty())
        return true;
    const QString each = host.trimmed();
#ifdef Q_OS_WIN
    // No socket folder there: libpq's default host is localhost.
    return !each.startsWith(QLatin1Char('/')) || each.isEmpty();
#else
    // A path, or an abstract socket's @name: no network. An empty entry is the default host, the
    // socket folder too.
    return !each.isEmpty() && !each.startsWith(QLatin1Char('/')) &&
           !each.startsWith(QLatin1Char('@'));
#endif
}

bool HistoryServerParameters::overTcp() const
{
    // libpq pairs the lists entry by entry; one hostaddr stands for every host.
    const int count = qMax(qMax(finalHosts.size(), finalHostAddresses.size()), 1);
    for (int i = 0; i < count; ++i) {
        // value() gives an empty string past the end of a list. Hosts "/run/pg,db" without
        // addresses make two entries: the first is a socket path, the second a name, so the answer
        // is true. With both lists empty the one round tests the default host.
        const QString name = finalHosts.value(finalHosts.size() == 1 ? 0 : i);
        const QString address = finalHostAddresses.value(finalHostAddresses.size() == 1 ? 0 : i);
        if (isTcp(name, address))
            return true;
    }
    return false;
}

void HistoryServerParameters::keywords(Keywords *out) const
{
    const auto add = [out](const char *key, const QString &value) {
        if (!value.isEmpty()) {
            out->keys.emplace_back(key);
            out->values.push_back(value.toLocal8Bit());
        }
    };
    add("host", host);
    // A list such as "5432,5433" is no single number: port stays -1, nothing is added here, and
    // the list travels among the options below.
    add("port", port >= 0 ? QString::number(port) : QString());
    add("dbname", databaseName);
    add("user", userName);
    add("password", password);
    for (const auto &option : options) {
        out->keys.push_back(option.first.toLocal8Bit());
        out->values.push_back(option.second.toLocal8Bit());
    }
    // Pointers are taken once both vectors have stopped growing. They borrow from keys and values,
    // so *out must start empty, stay unchanged and outlive every use of the pointers.
    for (size_t i = 0; i < out->keys.size(); ++i) {
        out->keyPointers.push_back(out->keys[i].constData());
        out->valuePointers.push_back(out->values[i].constData());
    }
    out->keyPointers.push_back(nullptr);
    out->valuePointers.push_back(nullptr);
}

void HistoryServerParameters::resolve()
{
    Keywords probe;
    keywords(&probe);
    // A value libpq refuses after it has merged the environment and the service file, but before
    // it dials: the object then holds the final settings and never touches the network.
    for (size_t i = 0; i + 1 < probe.keyPointers.size(); ++i) {
        if (qstrcmp(probe.keyPointers[i], "target_session_attrs") == 0)
            probe.valuePointers[i] = kNeverValid;
    }
    // Overwrites the closing null with one more pair and then closes the lists again: {host, null}
    // becomes {host, target_session_attrs, null}. Without the new null libpq would read past the
    // end.
    probe.keyPointers.back() = "target_session_attrs";
    probe.valuePointers.back() = kNeverValid;
    probe.keyPointers.push_back(nullptr);
    probe.valuePointers.push_back(nullptr);
    PGconn *const conn =
        PQconnectStartParams(probe.keyPointers.data(), probe.valuePointers.data(), 0);
    if (!conn)
        return;
    // A copy of the settings that outlives the connection, hence the PQfinish() before it is read
    // and the PQconninfoFree() at the end.
    PQconninfoOption *const settled = PQconninfo(conn);
    // Should a later libpq take the value and start dialling, it goes no further than that.
    PQfinish(conn);
    if (!settled)
        return;
    // split() keeps empty entries, so "a,,b" stays three long and overTcp() still pairs each host
    // with its own address. An empty value must give an empty list, as splitting it would give one
    // empty entry.
    for (const PQconninfoOption *option = settled; option->keyword; ++option) {
        const QString value = option->val ? QString::fromLocal8Bit(option->val) : QString();
        if (qstrcmp(option->keyword, "host") == 0)
            finalHosts = value.isEmpty() ? QStringList() : value.split(QLatin1Char(','));
        else if (qstrcmp(option->keyword, "hostaddr") == 0)
            finalHostAddresses = value.isEmpty() ? QStringList() : value.split(QLatin1Char(','));
        else if (qstrcmp(option->keyword, "sslmode") == 0)
            finalSslMode = value;
    }
    PQconninfoFree(settled);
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
    HistoryServerParameters &p = *parameters;
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        // libpq lists every keyword it knows; those the string does not name have no value.
        if (!option->val)
            continue;
        const QString key = QString::fromLatin1(option->keyword);
        const QString value = QString::fromLocal8Bit(option->val);
        bool isNumber = false;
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
    for (const PQconninfoOption *option = parsed; option->keyword; ++option) {
        if (option->val && qstrcmp(option->keyword, "options") == 0)
            session += QLatin1Char(' ') + QString::fromLocal8Bit(option->val);
    }
    p.options.append({QStringLiteral("options"), session});
    PQconninfoFree(parsed);

    p.resolve();
    // Runs after resolve(), so the final settings are filled in even when this returns false. The
    // message names the keyword and not its value.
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
