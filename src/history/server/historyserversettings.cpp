/*
 * Finds each setting by asking its possible sources in turn. Every source answers with a Value,
 * and Origin::None in it means that the next one is to be asked; given() alone decides what counts
 * as empty, so the sources agree on it. The yes/no settings and the policy's age come through
 * fromFiles(), while signingKey() and passwordWarning() also parse the server's connection string.
 * Nothing is held here between calls.
 */
#include "historyserversettings.h"

#include "config/stationsettings.h"
#include "history/server/historyserverparameters.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QSysInfo>

namespace {

using Value = HistoryServerSettings::Value;
using Origin = HistoryServerSettings::Origin;

// An empty value names nothing, so that `VAR= vantor-updater ...` falls through to the files.
Value given(const QString &value, Origin origin)
{
    Value result;
    // Blanks alone count as empty too: the result keeps Origin::None, which the callers test
    // before they go on.
    if (!value.trimmed().isEmpty()) {
        result.value = value.trimmed();
        result.origin = origin;
    }
    return result;
}

Value fromEnvironment(const char *name)
{
    return given(qEnvironmentVariable(name), Origin::Environment);
}

} // namespace

QStringList HistoryServerSettings::configFiles()
{
    return StationSettings::files();
}

// The search is per key, not per file: a user's file that sets only the station leaves the server
// to the system's file, and a blank value in the first does not hide one in the second.
Value HistoryServerSettings::fromFiles(const char *key)
{
    const QStringList files = configFiles();
    for (int i = 0; i < files.size(); ++i) {
        // QSettings would create nothing, but it would read a folder's name as an empty file.
        if (!QFileInfo(files.at(i)).isFile())
            continue;
        const QSettings settings(files.at(i), QSettings::IniFormat);
        // An unquoted value with commas (a list of hosts) reads as a list.
        const QVariant setting = settings.value(QLatin1String(key));
        // toString() on a list of several strings gives an empty string, which would pass for a
        // key that is not set. Joined again, "host=a,b" is whole.
        const QString text = setting.userType() == QMetaType::QStringList
                                 ? setting.toStringList().join(QLatin1Char(','))
                                 : setting.toString();
        // The origin goes by the place in configFiles(), and a skipped file still counts: without
        // a user's file the system's is still at index 1.
        Value value = given(text, i == 0 ? Origin::UserFile : Origin::SystemFile);
        if (value.origin != Origin::None) {
            value.file = files.at(i);
            return value;
        }
    }
    return {};
}

Value HistoryServerSettings::server(const QString &commandLine)
{
    Value value = given(commandLine, Origin::CommandLine);
    if (value.origin == Origin::None)
        value = fromEnvironment(kServerEnvironment);
    if (value.origin == Origin::None)
        value = fromFiles(kServerKey);
    return value;
}

// The environment is not asked here, unlike for the server and the operator. The host name comes
// last, so the origin is None only when the machine has no name either.
Value HistoryServerSettings::station(const QString &commandLine)
{
    Value value = given(commandLine, Origin::CommandLine);
    if (value.origin == Origin::None)
        value = fromFiles(kStationKey);
    if (value.origin == Origin::None)
        value = given(QSysInfo::machineHostName(), Origin::HostName);
    return value;
}

Value HistoryServerSettings::operatorId(const QString &commandLine)
{
    Value value = given(commandLine, Origin::CommandLine);
    if (value.origin == Origin::None)
        value = fromEnvironment(kOperatorEnvironment);
    return value;
}

// The option can only add the permission: false does not override a setting that grants it.
bool HistoryServerSettings::allowInsecure(bool commandLine)
{
    return commandLine || flag(kInsecureKey);
}

bool HistoryServerSettings::requireOperator()
{
    return flag(kRequireOperatorKey);
}

// "24h" gives the unit 3600 and the text "24", so 86400 seconds. A plain "90" keeps the unit 1,
// and "0" is valid and gives 0. A negative number, a fraction or an empty text gives the default.
qint64 HistoryServerSettings::policyMaxAgeS()
{
    QString text = fromFiles(kPolicyMaxAgeKey).value.trimmed().toLower();
    qint64 unit = 1;
    const struct
    {
        char suffix;
        qint64 seconds;
    } units[] = {{'s', 1}, {'m', 60}, {'h', 60 * 60}, {'d', 24 * 60 * 60}};
    for (const auto &each : units)
        if (text.endsWith(QLatin1Char(each.suffix))) {
            unit = each.seconds;
            text.chop(1);
        }
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok && value >= 0 ? value * unit : kDefaultPolicyMaxAgeS;
}

// *passphrase is written only when the connection string is read and has an sslpassword; otherwise
// it keeps what the caller put there.
QString HistoryServerSettings::signingKey(const QString &server, QString *passphrase)
{
    const QString configured = fromFiles(kSigningKeyKey).value;
    if (!configured.isEmpty())
        return configured;
    if (server.isEmpty())
        return QString();
    HistoryServerParameters parameters;
    QString ignored;
    // The environment's key is only the starting value: an sslkey in the connection string
    // replaces it, as in libpq. It also stands when the string does not parse.
    QString key = qEnvironmentVariable("PGSSLKEY");
    if (HistoryServerParameters::parse(server, &parameters, &ignored)) {
        for (const auto &option : parameters.options) {
            if (option.first == QLatin1String("sslkey"))
                key = option.second;
            else if (option.first == QLatin1String("sslpassword"))
                *passphrase = option.second;
        }
    }
    if (!key.isEmpty())
        return key;
    // A key that was named is returned without a look at the disk. Only this default is tested,
    // since its absence simply means that there is no key.
    const QString fallback = QDir::homePath() + QStringLiteral("/.postgresql/postgresql.key");
    return QFileInfo::exists(fallback) ? fallback : QString();
}

// Case does not matter, and whatever is not one of the three words, "on" included, reads as no,
// like a key that is not set.
bool HistoryServerSettings::flag(const char *key)
{
    const QString setting = fromFiles(key).value.toLower();
    return setting == QLatin1String("true") || setting == QLatin1String("1") ||
           setting == QLatin1String("yes");
}

QString HistoryServerSettings::passwordWarning(const Value &server)
{
    HistoryServerParameters parameters;
    QString ignored;
    HistoryServerParameters::parse(server.value, &parameters, &ignored);
    if (parameters.password.isEmpty())
        return QString();
    if (server.origin == Origin::CommandLine)
        return tr("Warning: the history server's password is on the command line, where every "
                  "user of this machine can read it (ps); keep it in ~/.pgpass (mode 0600) "
                  "instead.");
    // A server named by the environment matches neither case and gives no warning.
    const bool ownFile = server.origin == Origin::UserFile || server.origin == Origin::SystemFile;
    const QFileDevice::Permissions othersRead = QFileDevice::ReadGroup | QFileDevice::ReadOther;
    // Either bit is enough: a file of mode 0640 gives the warning, one of 0600 does not.
    if (ownFile && (QFileInfo(server.file).permissions() & othersRead))
        return tr("Warning: %1 holds the history server's password and others can read it; keep "
                  "the password in ~/.pgpass (mode 0600) instead.")
            .arg(server.file);
    return QString();
}
