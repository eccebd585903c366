#pragma once

#include "config/stationsettings.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Where the organisation's history server and this station's name come from. Each value is taken
// from the first place that names it: the command line, the environment (the server and the
// operator only), the user's configuration file, then the system's
// (`vantor-updater/vantor-updater.conf`, INI, under the XDG configuration folders).
class HistoryServerSettings
{
    Q_DECLARE_TR_FUNCTIONS(HistoryServerSettings)

public:
    static constexpr const char *kServerEnvironment = "VANTOR_HISTORY_SERVER";
    static constexpr const char *kOperatorEnvironment = "VANTOR_OPERATOR";
    static constexpr const char *kServerKey = "history/server";
    static constexpr const char *kStationKey = "history/station";
    static constexpr const char *kInsecureKey = "history/insecure";
    static constexpr const char *kRequireOperatorKey = "history/require-operator";
    static constexpr const char *kPolicyMaxAgeKey = "history/policy-max-age";
    // How long the last read of the release policy serves while the server cannot be reached.
    static constexpr qint64 kDefaultPolicyMaxAgeS = 24 * 60 * 60;
    static constexpr const char *kSigningKeyKey = "history/signing-key";
    static constexpr const char *kConfigFile = StationSettings::kConfigFile;

    enum class Origin { None, CommandLine, Environment, UserFile, SystemFile, HostName };

    struct Value
    {
        QString value; // empty when nothing names it
        Origin origin = Origin::None;
        QString file; // the configuration file it came from, for UserFile and SystemFile
    };

    // The server's libpq connection string; empty (Origin::None) when no server is configured.
    // `commandLine` is the --history-server option's value, empty when not given.
    static Value server(const QString &commandLine);
    // The station: --station, the `history/station` setting, else this machine's host name.
    static Value station(const QString &commandLine);
    // The operator: --operator, else VANTOR_OPERATOR; empty when neither names one.
    static Value operatorId(const QString &commandLine);

    // Whether a lab's server without checked TLS may be used: --allow-insecure-server
    // (`commandLine`), else the setting history/insecure=true.
    static bool allowInsecure(bool commandLine);
    // Whether this station's rows must name an operator: the setting history/require-operator.
    static bool requireOperator();
    // history/policy-max-age: seconds, or a number with s, m, h or d ("24h"); the default when
    // it is not set or does not read as one.
    static qint64 policyMaxAgeS();
    // The private key (a PEM file) that signs this station's rows, and its passphrase: the
    // setting history/signing-key, else the key of the TLS client certificate the server's
    // connection string logs in with (sslkey, PGSSLKEY, else libpq's ~/.postgresql/postgresql.key
    // when it is there). Empty: the rows go unsigned.
    static QString signingKey(const QString &server, QString *passphrase);

    // A warning when the server's connection string holds a password where others may read it:
    // on the command line (every user sees it in `ps`) or in a configuration file that is not the
    // user's alone. Empty when there is nothing to warn of.
    static QString passwordWarning(const Value &server);

    // The configuration files in the order they are asked, the user's first.
    static QStringList configFiles();

private:
    static Value fromFiles(const char *key);
    // A yes/no setting: true, 1 or yes.
    static bool flag(const char *key);
};
