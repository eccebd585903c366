#include "historycommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/historyprinter.h"
#include "cli/reportcommand.h"
#include "history/historychain.h"
#include "history/historyentry.h"
#include "history/server/historyserver.h"
#include "history/server/historyserversettings.h"
#include "history/updatehistory.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <functional>
#include <limits>
#include <utility>

namespace {

// The first word after `history` that is no option or option value: push, init-server.
QString subcommand(const QStringList &arguments)
{
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (CommandTable::takesValue(CommandTable::Id::History, word)) {
            ++i;
            continue;
        }
        if (!word.startsWith(QLatin1Char('-')))
            return word;
    }
    return QString();
}

// `history push` for "push"; nullptr for a word that names no command of the history.
const CommandTable::Command *subcommandFor(const QString &word)
{
    if (word.isEmpty())
        return nullptr;
    return CommandTable::find(
        QString::fromLatin1(CommandTable::command(CommandTable::Id::History).name) +
        QLatin1Char(' ') + word);
}

// The options of a command that needs the server, and the server they name.
int parseWithServer(CommandOptions &options, const QStringList &arguments, QTextStream &out,
                    QTextStream &err, QString *connection)
{
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    return HistoryCommand::configuredServer(options, err, connection);
}

bool allowInsecure(const CommandOptions &options)
{
    return HistoryServerSettings::allowInsecure(
        options.isSet(CommandTable::Option::AllowInsecureServer));
}

// The chains and their breaks, as text or JSON.
void printChains(const QList<HistoryChain::Chain> &chains, const QList<HistoryChain::Break> &breaks,
                 bool server, bool json, QTextStream &out)
{
    if (json) {
        QJsonArray stations;
        for (const HistoryChain::Chain &chain : chains)
            stations.append(QJsonObject{{"station", chain.station},
                                        {"chained", chain.chained},
                                        {"before_chain", chain.before},
                                        {"not_sealed", chain.waiting},
                                        {"whole", chain.breaks == 0}});
        QJsonArray broken;
        for (const HistoryChain::Break &each : breaks)
            broken.append(QJsonObject{{"station", each.station},
                                      {"uid", each.uid},
                                      {"break", HistoryChain::faultName(each.fault)},
                                      {"text", HistoryChain::faultText(each.fault)}});
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{"source", server ? "server" : "file"},
                                                           {"stations", stations},
                                                           {"breaks", broken},
                                                           {"whole", breaks.isEmpty()}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
        return;
    }
    if (chains.isEmpty())
        out << HistoryCommand::tr("No updates recorded.") << '\n';
    for (const HistoryChain::Chain &chain : chains) {
        QStringList counts{HistoryCommand::tr("%1 in the chain").arg(chain.chained)};
        if (chain.before > 0)
            counts << HistoryCommand::tr("%1 before the chain").arg(chain.before);
        if (chain.waiting > 0)
            counts
                << HistoryCommand::tr("%1 not sealed yet (running or waiting)").arg(chain.waiting);
        const QString name = chain.station.isEmpty() ? HistoryCommand::tr("(no station)")
                                                     : TextEscape::printable(chain.station);
        out << HistoryCommand::tr("Station %1 (%2): %3")
                   .arg(name, counts.join(QLatin1String(", ")),
                        chain.breaks == 0 ? HistoryCommand::tr("whole")
                                          : HistoryCommand::tr("BROKEN"))
            << '\n';
    }
    for (const HistoryChain::Break &each : breaks)
        out << HistoryCommand::tr("BROKEN: station %1, row %2: %3")
                   .arg(TextEscape::printable(each.station), TextEscape::printable(each.uid),
                        HistoryChain::faultText(each.fault))
            << '\n';
}

} // namespace

int HistoryCommand::configuredServer(const CommandOptions &options, QTextStream &err,
                                     QString *server)
{
    *server =
        HistoryServerSettings::server(options.value(CommandTable::Option::HistoryServer)).value;
    if (!server->isEmpty())
        return CommandOptions::kContinue;
    err << tr("No history server is configured: give --history-server URI, set "
              "VANTOR_HISTORY_SERVER, or the setting history/server.")
        << '\n';
    return ExitCode::kUsage;
}

void HistoryCommand::noteInsecure(const HistoryServer &server, const CommandOptions &options,
                                  QTextStream &err)
{
    const QString password = HistoryServerSettings::passwordWarning(
        HistoryServerSettings::server(options.value(CommandTable::Option::HistoryServer)));
    if (!password.isEmpty())
        err << password << '\n';
    if (server.usesInsecureOverride())
        err << HistoryServer::insecureOverrideText() << '\n';
}

int HistoryCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                        QTextStream &err)
{
    QStringList rest = arguments;
    const QString word = subcommand(arguments);
    const CommandTable::Command *sub = subcommandFor(word);
    if (sub) {
        rest.removeAt(rest.indexOf(word));
        rest[0] = CommandTable::qualifiedName(sub->id);
        switch (sub->id) {
        case CommandTable::Id::HistoryPush:
            return push(rest, config, out, err);
        case CommandTable::Id::HistoryCheckServer:
            return checkServer(rest, out, err);
        case CommandTable::Id::HistoryVerify:
            return verify(rest, config, out, err);
        case CommandTable::Id::HistoryReport:
            return ReportCommand::run(rest, config, out, err);
        default:
            return initServer(rest, out, err);
        }
    }
    // Reading never writes: neither to the file nor to the server.
    RecordKeeper::Options reading;
    reading.push = false;
    RecordKeeper keeper(config, QLatin1String(RecordKeeper::kSourceCommandLine), reading);
    return list(arguments, *keeper.history(), out, err);
}

int HistoryCommand::run(const QStringList &arguments, const UpdateHistory &history,
                        QTextStream &out, QTextStream &err)
{
    return list(arguments, history, out, err);
}

int HistoryCommand::push(const QStringList &arguments, const Config &config, QTextStream &out,
                         QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryPush);
    QString connection;
    const int parsed = parseWithServer(options, arguments, out, err, &connection);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    RecordKeeper::Options record;
    // As given: the keeper finds the rest itself, and knows where it came from.
    record.server = options.value(CommandTable::Option::HistoryServer);
    record.allowInsecure = options.isSet(CommandTable::Option::AllowInsecureServer);
    RecordKeeper keeper(config, QLatin1String(RecordKeeper::kSourceCommandLine), record);
    QObject::connect(&keeper, &RecordKeeper::notice,
                     [&err](const QString &kind, const QString &, const QString &text) {
                         if (kind == QLatin1String("history-insecure") ||
                             kind == QLatin1String("history-password"))
                             err << text << '\n';
                     });
    const RecordKeeper::PushOutcome outcome = keeper.pushAndWait();
    if (options.json())
        out << QString::fromUtf8(
                   QJsonDocument(
                       QJsonObject{{"pushed", outcome.pushed},
                                   {"kept", outcome.kept},
                                   {"reason", outcome.why.isEmpty() ? QJsonValue(QJsonValue::Null)
                                                                    : QJsonValue(outcome.why)}})
                       .toJson(QJsonDocument::Compact))
            << '\n';
    else
        out << tr("Pushed: %1; left pending: %2").arg(outcome.pushed).arg(outcome.kept) << '\n';
    if (outcome.exitCode == ExitCode::kHistoryUnreadable) {
        err << tr("The update history %1 cannot be used: %2")
                   .arg(keeper.history()->filePath(), outcome.why)
            << '\n';
    } else if (outcome.exitCode != ExitCode::kOk) {
        err << tr("The history server cannot take the records: %1").arg(outcome.why) << '\n';
    }
    return outcome.exitCode;
}

int HistoryCommand::initServer(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryInitServer);
    QString connection;
    const int parsed = parseWithServer(options, arguments, out, err, &connection);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    HistoryServer target(connection, allowInsecure(options));
    noteInsecure(target, options, err);
    HistoryServer::Failure failure;
    int before = 0;
    if (!target.initSchema(&failure, &before)) {
        err << tr("The history server's schema cannot be set up: %1").arg(failure.text) << '\n';
        return failure.exitCode();
    }
    if (options.json())
        out << QString::fromUtf8(
                   QJsonDocument(
                       QJsonObject{{"before", before}, {"version", HistoryServer::kSchemaVersion}})
                       .toJson(QJsonDocument::Compact))
            << '\n';
    else if (before == HistoryServer::kSchemaVersion)
        out << tr("The history server's schema is up to date (version %1).").arg(before) << '\n';
    else
        out << tr("The history server's schema went from version %1 to %2.")
                   .arg(before)
                   .arg(HistoryServer::kSchemaVersion)
            << '\n';
    return ExitCode::kOk;
}

int HistoryCommand::verify(const QStringList &arguments, const Config &config, QTextStream &out,
                           QTextStream &err)
{
    using Option = CommandTable::Option;
    CommandOptions options(CommandTable::Id::HistoryVerify);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const bool remote = options.isSet(Option::FromServer);
    if (options.isSet(Option::FilterStation) && !remote) {
        err << tr("--station goes with --server.") << '\n';
        return ExitCode::kUsage;
    }
    RecordKeeper::Options reading;
    reading.push = false;
    RecordKeeper keeper(config, QLatin1String(RecordKeeper::kSourceCommandLine), reading);
    const UpdateHistory &history = *keeper.history();

    // The station's own file, in the order its rows were written.
    HistoryChain::Checker local;
    UpdateHistory::Filter everyRow;
    everyRow.inWrittenOrder = true;
    QString error;
    if (!history.readEach(
            everyRow,
            [&local](const HistoryEntry &entry) {
                local.add(entry);
                return true;
            },
            &error)) {
        err << tr("The update history %1 cannot be read: %2").arg(history.filePath(), error)
            << '\n';
        return ExitCode::kHistoryUnreadable;
    }
    QList<HistoryChain::Chain> chains = local.chains();
    QList<HistoryChain::Break> breaks = local.breaks();

    if (remote) {
        QString connection;
        const int found = configuredServer(options, err, &connection);
        if (found != CommandOptions::kContinue)
            return found;
        HistoryServer source(connection, allowInsecure(options));
        noteInsecure(source, options, err);
        HistoryServer::Filter filter;
        filter.station = options.value(Option::FilterStation);
        filter.oldestFirst = true;
        HistoryChain::Checker server;
        HistoryServer::Failure failure;
        if (!source.readEach(
                filter,
                [&server](const HistoryEntry &entry) {
                    server.add(entry);
                    return true;
                },
                &failure)) {
            err << tr("The history server cannot be read: %1").arg(failure.text) << '\n';
            return failure.exitCode();
        }
        chains = server.chains();
        breaks = server.breaks();
        // This station's rows on the server must be the ones it wrote: a chain rewritten whole
        // on the server is whole there, and differs from the station's.
        const QString station = keeper.station();
        if (filter.station.isEmpty() || filter.station == station) {
            QStringList lastUids;
            for (const HistoryChain::Chain &chain : qAsConst(chains))
                if (chain.station == station)
                    lastUids = chain.lastUids;
            const QList<HistoryChain::Break> differences = HistoryChain::compare(
                station, local.rowsOf(station), server.rowsOf(station), lastUids);
            breaks += differences;
            for (HistoryChain::Chain &chain : chains)
                if (chain.station == station)
                    chain.breaks += differences.size();
        }
    }
    printChains(chains, breaks, remote, options.json(), out);
    if (breaks.isEmpty())
        return ExitCode::kOk;
    err << tr("The record is not whole: %n break(s) found.", nullptr, breaks.size()) << '\n';
    return ExitCode::kBrokenChain;
}

int HistoryCommand::checkServer(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryCheckServer);
    QString connection;
    const int parsed = parseWithServer(options, arguments, out, err, &connection);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    HistoryServer target(connection, allowInsecure(options));
    noteInsecure(target, options, err);
    HistoryServer::Failure failure;
    HistoryServer::SetUp setUp;
    if (!target.checkSetUp(&setUp, &failure)) {
        err << tr("The history server cannot be checked: %1").arg(failure.text) << '\n';
        return failure.exitCode();
    }
    if (options.json()) {
        out << QString::fromUtf8(
                   QJsonDocument(QJsonObject{{"tls", setUp.tls},
                                             {"socket", setUp.socket},
                                             {"transport", setUp.transport},
                                             {"host", setUp.host},
                                             {"address", setUp.address},
                                             {"role", setUp.role},
                                             {"version", setUp.version},
                                             {"expected_version", HistoryServer::kSchemaVersion},
                                             {"insert", setUp.insert},
                                             {"update", setUp.update},
                                             {"delete", setUp.remove},
                                             {"ok", setUp.holds()}})
                       .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        const auto mark = [](bool good) { return good ? tr("ok") : tr("NOT OK"); };
        const QString tls = setUp.tls      ? tr("in use")
                            : setUp.socket ? tr("not needed (a Unix socket)")
                                           : tr("not in use");
        out << tr("Connection: %1").arg(TextEscape::printable(setUp.transport)) << '\n';
        out << tr("TLS: %1 [%2]").arg(tls, mark(setUp.tls || setUp.socket)) << '\n';
        out << tr("Login role: %1").arg(TextEscape::printable(setUp.role)) << '\n';
        out << tr("Schema version: %1, this updater's %2 [%3]")
                   .arg(setUp.version)
                   .arg(HistoryServer::kSchemaVersion)
                   .arg(mark(setUp.version == HistoryServer::kSchemaVersion))
            << '\n';
        const auto allowed = [](bool may) { return may ? tr("allowed") : tr("refused"); };
        out << tr("INSERT: %1 [%2]").arg(allowed(setUp.insert), mark(setUp.insert)) << '\n';
        out << tr("UPDATE: %1 [%2]").arg(allowed(setUp.update), mark(!setUp.update)) << '\n';
        out << tr("DELETE: %1 [%2]").arg(allowed(setUp.remove), mark(!setUp.remove)) << '\n';
    }
    if (setUp.holds())
        return ExitCode::kOk;
    err << tr("This station's set-up for the history server does not hold: see "
              "docs/history-server.md.")
        << '\n';
    return ExitCode::kConfig;
}

int HistoryCommand::list(const QStringList &arguments, const UpdateHistory &history,
                         QTextStream &out, QTextStream &err)
{
    using Option = CommandTable::Option;
    CommandOptions options(CommandTable::Id::History);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    const bool csv = options.isSet(Option::Csv);
    if (csv && options.json()) {
        err << tr("--json and --csv cannot be combined.") << '\n';
        return ExitCode::kUsage;
    }
    int limit = 0;
    if (options.isSet(Option::Limit)) {
        bool ok = false;
        limit = options.value(Option::Limit).toInt(&ok);
        if (!ok || limit < 1) {
            err << tr("--limit takes a whole number from 1 to %1, not \"%2\".")
                       .arg(std::numeric_limits<int>::max())
                       .arg(options.value(Option::Limit))
                << '\n';
            return ExitCode::kUsage;
        }
    }
    const QString serial = options.value(Option::FilterSerial);
    if (options.isSet(Option::FilterSerial) && serial.isEmpty()) {
        err << tr("--serial needs a value.") << '\n';
        return ExitCode::kUsage;
    }
    const bool remote = options.isSet(Option::FromServer);
    if (options.isSet(Option::FilterStation) && !remote) {
        err << tr("--station goes with --server.") << '\n';
        return ExitCode::kUsage;
    }
    const QString serverSetting =
        HistoryServerSettings::server(options.value(Option::HistoryServer)).value;

    HistoryPrinter::EachRow each;
    std::unique_ptr<HistoryServer> source;
    HistoryServer::Failure failure;
    if (remote) {
        QString connection;
        const int found = configuredServer(options, err, &connection);
        if (found != CommandOptions::kContinue)
            return found;
        source = std::make_unique<HistoryServer>(connection, allowInsecure(options));
        noteInsecure(*source, options, err);
        HistoryServer::Filter filter;
        filter.station = options.value(Option::FilterStation);
        filter.serial = serial;
        filter.limit = limit;
        each = [&source, &failure, filter](const std::function<bool(const HistoryEntry &)> &onRow,
                                           QString *error) {
            const bool ok = source->readEach(filter, onRow, &failure);
            if (!ok)
                *error = failure.text;
            return ok;
        };
    } else {
        UpdateHistory::Filter filter;
        filter.serial = serial;
        filter.limit = limit;
        filter.forListing = true;
        each = [&history, filter](const std::function<bool(const HistoryEntry &)> &onRow,
                                  QString *error) {
            return history.readEach(filter, onRow, error);
        };
    }

    QString error;
    int count = 0;
    bool ok = false;
    if (options.json())
        ok = HistoryPrinter::printJson(each, remote, out, &error);
    else if (csv)
        ok = HistoryPrinter::printCsv(each, remote, out, &error);
    else
        ok = HistoryPrinter::printColumns(each, !remote && !serverSetting.isEmpty(), remote, out,
                                          &count, &error);
    if (!ok) {
        if (remote) {
            err << tr("The history server cannot be read: %1").arg(error) << '\n';
            return failure.exitCode();
        }
        err << tr("The update history %1 cannot be read: %2").arg(history.filePath(), error)
            << '\n';
        return ExitCode::kHistoryUnreadable;
    }
    if (!options.json() && !csv && count == 0)
        out << (serial.isEmpty()
                    ? tr("No updates recorded.")
                    : tr("No updates recorded for %1.").arg(TextEscape::printable(serial)))
            << '\n';
    return ExitCode::kOk;
}
