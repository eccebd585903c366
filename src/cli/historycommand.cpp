/*
 * Runs the history commands from the command line: parse the options, open a RecordKeeper on the
 * configuration, ask it for the work, then print the result and turn it into an exit code. Parsing
 * comes first, and a result other than kContinue is returned at once as the exit code. Commands
 * that talk to the history server pass through needServer() before they touch it; verify, receipt
 * and the listing do so when --server is given. Results go to `out` and failures to `err`, so JSON
 * or CSV on `out` stays free of messages. The listing streams rows from the keeper into
 * HistoryPrinter instead of collecting them.
 */
#include "historycommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/historyprinter.h"
#include "config/config.h"
#include "history/historychain.h"
#include "history/historyentry.h"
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

// kContinue when the keeper knows a server; else says so (kUsage).
int needServer(const RecordKeeper &keeper, QTextStream &err)
{
    // Callers compare the result with kContinue and return anything else unchanged, so this must
    // run before the first call that reaches the server.
    if (keeper.hasServer())
        return CommandOptions::kContinue;
    err << RecordKeeper::noServerText() << '\n';
    return ExitCode::kUsage;
}

// A read that failed, said for the user: the server's or the station's file. Its exit code.
int readFailed(const RecordKeeper &keeper, const RecordKeeper::Failure &failure, QTextStream &err)
{
    // The flag picks the wording alone: the local branch names the file, which would mislead when
    // it was the server that failed. The exit code is the one the keeper set in either case.
    if (failure.server)
        err << HistoryCommand::tr("The history server cannot be read: %1").arg(failure.why) << '\n';
    else
        err << HistoryCommand::tr("The update history %1 cannot be read: %2")
                   .arg(keeper.historyFile(), failure.why)
            << '\n';
    return failure.exitCode;
}

// The chains and their breaks, as text or JSON.
void printChains(const QList<HistoryChain::Chain> &chains, const QList<HistoryChain::Break> &breaks,
                 bool server, bool json, QTextStream &out)
{
    // JSON is one compact object on one line, printed even when there are no chains; the two
    // arrays are then empty and the text form's "No updates recorded." is not used.
    if (json) {
        QJsonArray stations;
        for (const HistoryChain::Chain &chain : chains)
            stations.append(QJsonObject{{"station", chain.station},
                                        {"chained", chain.chained},
                                        {"before_chain", chain.before},
                                        {"not_sealed", chain.waiting},
                                        {"settled_later", chain.settledLater},
                                        {"unsigned", chain.unsignedRows},
                                        // Unsigned rows only their own station can vouch for.
                                        {"whole", chain.breaks == 0 && chain.unsignedRows == 0}});
        QJsonArray broken;
        for (const HistoryChain::Break &each : breaks)
            broken.append(QJsonObject{{"station", each.station},
                                      {"uid", each.uid},
                                      {"break", HistoryChain::faultName(each.fault)},
                                      {"text", HistoryChain::faultText(each.fault)}});
        // This outer "whole" looks at the breaks alone, as verify()'s exit code does, while a
        // station's own "whole" also needs zero unsigned rows. With no breaks and one station
        // holding 2 unsigned rows, that station says false and the outer value says true.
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
        // The chained count is shown even at zero; the others join it when they are above zero. A
        // station with 12 chained and 1 waiting row reads "12 in the chain, 1 not sealed yet
        // (running or waiting)".
        QStringList counts{HistoryCommand::tr("%1 in the chain").arg(chain.chained)};
        if (chain.before > 0)
            counts << HistoryCommand::tr("%1 before the chain").arg(chain.before);
        if (chain.waiting > 0)
            counts
                << HistoryCommand::tr("%1 not sealed yet (running or waiting)").arg(chain.waiting);
        if (chain.settledLater > 0)
            counts << HistoryCommand::tr("%1 left by their process (interrupted, or the read "
                                         "after the restart never came)")
                          .arg(chain.settledLater);
        // Station names are escaped before they reach the terminal, and an empty one gets a
        // placeholder so that the line still has a subject.
        const QString name = chain.station.isEmpty() ? HistoryCommand::tr("(no station)")
                                                     : TextEscape::printable(chain.station);
        if (chain.unsignedRows > 0)
            counts << HistoryCommand::tr("%1 unsigned").arg(chain.unsignedRows);
        // A break outranks unsigned rows: a station with both reads BROKEN. The three texts go
        // into one arg() call, which replaces the markers in a single pass, so a "%2" inside a
        // station's name is not taken for a marker.
        out << HistoryCommand::tr("Station %1 (%2): %3")
                   .arg(name, counts.join(QLatin1String(", ")),
                        chain.breaks > 0 ? HistoryCommand::tr("BROKEN")
                        : chain.unsignedRows > 0
                            ? HistoryCommand::tr("unsigned: only this station can tell")
                            : HistoryCommand::tr("whole"))
            << '\n';
    }
    // The breaks follow the station lines, so the summary comes first and the single rows to look
    // at come after it.
    for (const HistoryChain::Break &each : breaks)
        out << HistoryCommand::tr("BROKEN: station %1, row %2: %3")
                   .arg(TextEscape::printable(each.station), TextEscape::printable(each.uid),
                        HistoryChain::faultText(each.fault))
            << '\n';
}

} // namespace

int HistoryCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                        QTextStream &err)
{
    return list(arguments, config, QString(), out, err);
}

int HistoryCommand::run(const QStringList &arguments, const QString &historyFile, QTextStream &out,
                        QTextStream &err)
{
    // list() takes its configuration by reference, so this stand-alone one must live until the
    // call returns; as a local variable it does.
    const Config none(QString(), nullptr);
    return list(arguments, none, historyFile, out, err);
}

int HistoryCommand::push(const QStringList &arguments, const Config &config, QTextStream &out,
                         QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryPush);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    // The third argument is true here, whereas list() passes false for a read that must not write.
    const std::unique_ptr<RecordKeeper> record = options.recordKeeper(config, err, true);
    RecordKeeper &keeper = *record;
    const int found = needServer(keeper, err);
    if (found != CommandOptions::kContinue)
        return found;
    // The counts are printed before the outcome is judged, so a push that stops half way still
    // tells how far it came: with 3 rows sent and 2 left, "Pushed: 3; left pending: 2" appears on
    // `out` and the reason follows on `err`.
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
    // One exit code means that the station's own file is at fault, and the message then names that
    // file. Other codes besides kOk are put down to the server.
    if (outcome.exitCode == ExitCode::kHistoryUnreadable) {
        err << tr("The update history %1 cannot be used: %2").arg(keeper.historyFile(), outcome.why)
            << '\n';
    } else if (outcome.exitCode != ExitCode::kOk) {
        err << tr("The history server cannot take the records: %1").arg(outcome.why) << '\n';
    }
    return outcome.exitCode;
}

int HistoryCommand::initServer(const QStringList &arguments, const Config &config, QTextStream &out,
                               QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryInitServer);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const std::unique_ptr<RecordKeeper> keeper = options.recordKeeper(config, err);
    const int found = needServer(*keeper, err);
    if (found != CommandOptions::kContinue)
        return found;
    // initServer() reports through `before` the schema version it found. Comparing it with this
    // program's version tells the two successes apart: 2 against 3 reads "went from version 2 to
    // 3", 3 against 3 reads "up to date". Both end in kOk.
    int before = 0;
    const RecordKeeper::Failure failure = keeper->initServer(&before);
    if (failure.failed()) {
        err << tr("The history server's schema cannot be set up: %1").arg(failure.why) << '\n';
        return failure.exitCode;
    }
    const int version = RecordKeeper::serverSchemaVersion();
    if (options.json())
        out << QString::fromUtf8(
                   QJsonDocument(QJsonObject{{"before", before}, {"version", version}})
                       .toJson(QJsonDocument::Compact))
            << '\n';
    else if (before == version)
        out << tr("The history server's schema is up to date (version %1).").arg(before) << '\n';
    else
        out << tr("The history server's schema went from version %1 to %2.")
                   .arg(before)
                   .arg(version)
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
    // A station filter makes sense where several stations' rows lie together, so without --server
    // it is refused instead of being silently ignored. The check comes before the keeper is made,
    // so a wrong call opens nothing.
    if (options.isSet(Option::FilterStation) && !remote) {
        err << tr("--station goes with --server.") << '\n';
        return ExitCode::kUsage;
    }
    const std::unique_ptr<RecordKeeper> keeper = options.recordKeeper(config, err);
    // Checking the local file needs no server, so a station without one can still verify its own
    // record.
    if (remote) {
        const int found = needServer(*keeper, err);
        if (found != CommandOptions::kContinue)
            return found;
    }
    QList<HistoryChain::Chain> chains;
    QList<HistoryChain::Break> breaks;
    const RecordKeeper::Failure failure =
        keeper->verify(remote, options.value(Option::FilterStation), &chains, &breaks);
    // Either sign of failure ends the command before printing, because the two lists may then be
    // incomplete and an empty list of breaks would read as a whole record.
    if (failure.server || failure.failed())
        return readFailed(*keeper, failure, err);
    printChains(chains, breaks, remote, options.json(), out);
    // Unsigned rows alone do not fail the command: they are shown in the output, yet the exit code
    // is kOk as long as no break was found.
    if (breaks.isEmpty())
        return ExitCode::kOk;
    // The count is passed to tr() as its number, which lets a translation choose the right plural
    // form. The line goes to `err`, so the JSON on `out` can still be parsed.
    err << tr("The record is not whole: %n break(s) found.", nullptr, breaks.size()) << '\n';
    return ExitCode::kBrokenChain;
}

int HistoryCommand::receipt(const QStringList &arguments, const Config &config, QTextStream &out,
                            QTextStream &err)
{
    using Option = CommandTable::Option;
    CommandOptions options(CommandTable::Id::HistoryReceipt);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const QString path = options.value(Option::Pdf);
    // An option left out and one given with an empty value are both caught here, before the
    // history is read.
    if (path.isEmpty()) {
        err << tr("Where to write the service record: --pdf FILE.") << '\n';
        return ExitCode::kUsage;
    }
    // ByLocale stays in force when --page-size is not given. A name that is given must be
    // recognised: paperNamed() reports that through `known`, and the returned paper is not used
    // when it is false.
    ServiceRecord::Paper paper = ServiceRecord::Paper::ByLocale;
    if (options.isSet(Option::PageSize)) {
        bool known = false;
        paper = ServiceRecord::paperNamed(options.value(Option::PageSize), &known);
        if (!known) {
            err << tr("--page-size takes A4 or Letter, not \"%1\".")
                       .arg(options.value(Option::PageSize))
                << '\n';
            return ExitCode::kUsage;
        }
    }
    // Asked before the keeper is made, so that no row is looked up for a document that could not
    // be produced.
    if (!RecordKeeper::makesServiceRecords()) {
        err << RecordKeeper::noServiceRecordsText() << '\n';
        return ExitCode::kUsage;
    }
    const bool remote = options.isSet(Option::FromServer);
    const std::unique_ptr<RecordKeeper> keeper = options.recordKeeper(config, err);
    if (remote) {
        const int found = needServer(*keeper, err);
        if (found != CommandOptions::kContinue)
            return found;
    }
    HistoryEntry row;
    RecordKeeper::Failure failure = keeper->findRow(options.argument(), remote, &row);
    // These two codes concern the UID that was asked for, not the reading, so the keeper's text is
    // printed as it is. They must be tested before the general case below, which would report them
    // as a history that cannot be read.
    if (failure.exitCode == ExitCode::kUsage || failure.exitCode == ExitCode::kNotFound) {
        err << failure.why << '\n';
        return failure.exitCode;
    }
    if (failure.server || failure.failed())
        return readFailed(*keeper, failure, err);
    // The row is already in memory at this point, so a failure here concerns the output file and
    // the message names its path.
    failure = RecordKeeper::writeServiceRecord(row, path, paper);
    if (failure.failed()) {
        err << tr("The service record cannot be written to %1: %2").arg(path, failure.why) << '\n';
        return failure.exitCode;
    }
    // The serial is escaped because it comes from the device.
    out << tr("Service record of %1 (row %2) written to %3.")
               .arg(TextEscape::printable(row.serial), row.uid, path)
        << '\n';
    return ExitCode::kOk;
}

int HistoryCommand::checkServer(const QStringList &arguments, const Config &config,
                                QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryCheckServer);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const std::unique_ptr<RecordKeeper> keeper = options.recordKeeper(config, err);
    const int found = needServer(*keeper, err);
    if (found != CommandOptions::kContinue)
        return found;
    // Two results are kept apart here: a check that could not be carried out returns the keeper's
    // own code, while one that ran and found a wrong set-up prints the full report first and then
    // returns kConfig.
    RecordKeeper::ServerSetUp setUp;
    const RecordKeeper::Failure failure = keeper->checkServer(&setUp);
    if (failure.failed()) {
        err << tr("The history server cannot be checked: %1").arg(failure.why) << '\n';
        return failure.exitCode;
    }
    const int version = RecordKeeper::serverSchemaVersion();
    // JSON carries the plain findings, so "update": true means that the role may update, which
    // counts against the set-up; the verdict is in "ok". The text form puts a mark next to the
    // findings instead.
    if (options.json()) {
        out << QString::fromUtf8(QJsonDocument(QJsonObject{{"tls", setUp.tls},
                                                           {"socket", setUp.socket},
                                                           {"transport", setUp.transport},
                                                           {"host", setUp.host},
                                                           {"address", setUp.address},
                                                           {"role", setUp.role},
                                                           {"version", setUp.version},
                                                           {"expected_version", version},
                                                           {"insert", setUp.insert},
                                                           {"update", setUp.update},
                                                           {"delete", setUp.remove},
                                                           {"ok", setUp.holds}})
                                     .toJson(QJsonDocument::Compact))
            << '\n';
    } else {
        const auto mark = [](bool good) { return good ? tr("ok") : tr("NOT OK"); };
        // TLS is looked at first, then the socket. A Unix socket without TLS is marked ok because
        // the traffic stays on the machine; a connection with neither reads "not in use [NOT OK]".
        const QString tls = setUp.tls      ? tr("in use")
                            : setUp.socket ? tr("not needed (a Unix socket)")
                                           : tr("not in use");
        out << tr("Connection: %1").arg(TextEscape::printable(setUp.transport)) << '\n';
        out << tr("TLS: %1 [%2]").arg(tls, mark(setUp.tls || setUp.socket)) << '\n';
        out << tr("Login role: %1").arg(TextEscape::printable(setUp.role)) << '\n';
        out << tr("Schema version: %1, this updater's %2 [%3]")
                   .arg(setUp.version)
                   .arg(version)
                   .arg(mark(setUp.version == version))
            << '\n';
        const auto allowed = [](bool may) { return may ? tr("allowed") : tr("refused"); };
        out << tr("INSERT: %1 [%2]").arg(allowed(setUp.insert), mark(setUp.insert)) << '\n';
        // The marks for UPDATE and DELETE are inverted: a station may add rows but must not change
        // or remove them. A role that may update therefore reads "allowed [NOT OK]", and one that
        // may not reads "refused [ok]".
        out << tr("UPDATE: %1 [%2]").arg(allowed(setUp.update), mark(!setUp.update)) << '\n';
        out << tr("DELETE: %1 [%2]").arg(allowed(setUp.remove), mark(!setUp.remove)) << '\n';
    }
    // The verdict is the keeper's and is not worked out again from the marks above, so a new
    // condition belongs in the keeper's check as well as in this report.
    if (setUp.holds)
        return ExitCode::kOk;
    err << tr("This station's set-up for the history server does not hold: see "
              "docs/history-server.md.")
        << '\n';
    return ExitCode::kConfig;
}

int HistoryCommand::list(const QStringList &arguments, const Config &config,
                         const QString &historyFile, QTextStream &out, QTextStream &err)
{
    using Option = CommandTable::Option;
    CommandOptions options(CommandTable::Id::History);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    const bool csv = options.isSet(Option::Csv);
    // Both forms write to the same stream, so one has to be chosen; neither takes precedence.
    if (csv && options.json()) {
        err << tr("--json and --csv cannot be combined.") << '\n';
        return ExitCode::kUsage;
    }
    // Zero stands for "no --limit given", which is why a typed 0 must be refused: it converts
    // without error but falls below 1. "abc", "2.5" and 2147483648, one above the largest int,
    // fail in toInt() and get the same message.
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
    // An empty serial means "no filter" further down, so --serial with an empty value, such as
    // from an unset shell variable, would otherwise look like a request for the whole history.
    if (options.isSet(Option::FilterSerial) && serial.isEmpty()) {
        err << tr("--serial needs a value.") << '\n';
        return ExitCode::kUsage;
    }
    const bool remote = options.isSet(Option::FromServer);
    if (options.isSet(Option::FilterStation) && !remote) {
        err << tr("--station goes with --server.") << '\n';
        return ExitCode::kUsage;
    }
    // Reading never writes: neither to the file nor to the server.
    const std::unique_ptr<RecordKeeper> keeper =
        options.recordKeeper(config, err, false, historyFile);
    if (remote) {
        const int found = needServer(*keeper, err);
        if (found != CommandOptions::kContinue)
            return found;
    }
    RecordKeeper::ReadFilter filter;
    filter.server = remote;
    filter.station = options.value(Option::FilterStation);
    filter.serial = serial;
    filter.limit = limit;
    filter.forListing = !remote;
    RecordKeeper::Failure failure;
    // Adapts the keeper's reading to the callback the printers expect. The filter is copied in, so
    // repeated calls ask for the same rows; printColumns() relies on this, as it reads once for
    // the widths and once for the lines. `failure` is captured by reference because the printers
    // hand back just a bool and a text, and the exit code is needed afterwards.
    const HistoryPrinter::EachRow each =
        [&keeper, &failure, filter](const RecordKeeper::EachRow &onRow, QString *error) {
            failure = keeper->readEach(filter, onRow);
            *error = failure.why;
            return !failure.failed();
        };

    QString error;
    // Filled by printColumns() alone; it stays 0 for JSON and CSV, so the test for an empty
    // listing below must rule those out.
    int count = 0;
    bool ok = false;
    // The PUSHED column appears for a local listing on a station that has a server. Without a
    // server nothing could be pushed, and rows read from the server are there already.
    if (options.json())
        ok = HistoryPrinter::printJson(each, remote, out, &error);
    else if (csv)
        ok = HistoryPrinter::printCsv(each, remote, out, &error);
    else
        ok = HistoryPrinter::printColumns(each, !remote && keeper->hasServer(), remote, out, &count,
                                          &error);
    // Rows may already be on `out` when a read fails midway, so the exit code is what tells a
    // script that the listing is incomplete. A server failure keeps its own code; a local one is
    // reported as kHistoryUnreadable.
    if (!ok) {
        if (remote) {
            err << tr("The history server cannot be read: %1").arg(error) << '\n';
            return failure.exitCode;
        }
        err << tr("The update history %1 cannot be read: %2").arg(keeper->historyFile(), error)
            << '\n';
        return ExitCode::kHistoryUnreadable;
    }
    // printColumns() prints nothing for an empty history, not even the header, so this line says
    // so in words. JSON gives "[]" and CSV its header line, which programs can read without an
    // extra sentence.
    if (!options.json() && !csv && count == 0)
        out << (serial.isEmpty()
                    ? tr("No updates recorded.")
                    : tr("No updates recorded for %1.").arg(TextEscape::printable(serial)))
            << '\n';
    return ExitCode::kOk;
}
