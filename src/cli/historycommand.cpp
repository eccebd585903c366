#include "historycommand.h"

#include "base/isotime.h"
#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/jsonline.h"
#include "cli/resultfields.h"
#include "history/historyentry.h"
#include "history/server/historyoutbox.h"
#include "history/server/historyserver.h"
#include "history/server/historyserversettings.h"
#include "history/updatehistory.h"
#include "update/exitcode.h"
#include "update/updatepackage.h"

#include <QFileDevice>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <functional>
#include <limits>
#include <utility>

namespace {

using Fields = ResultFields::Fields;

constexpr int kRowFields = 40; // room for every key of a row, so that it never grows

// One row in the order of the CSV columns; JSON carries the same keys. The monitor's and the
// outcome's keys are the ones an `update` result event carries.
Fields fields(const HistoryEntry &e)
{
    Fields row;
    row.reserve(kRowFields);
    row += Fields{
        {QStringLiteral("started"), IsoTime::format(e.started)},
        {QStringLiteral("finished"),
         ResultFields::text(e.finished.isValid(), IsoTime::format(e.finished))},
        {QStringLiteral("duration_ms"),
         e.durationMs != HistoryEntry::kNone ? QVariant(e.durationMs) : QVariant()},
        {QStringLiteral("source"), e.source},
        {QStringLiteral("updater_version"), e.updaterVersion},
    };
    row += ResultFields::monitor(e);
    row += Fields{
        {QStringLiteral("version_installed"),
         ResultFields::text(e.outcome == HistoryEntry::Outcome::Ok, e.buildVersion)},
        {QStringLiteral("build_title"), e.buildTitle},
        {QStringLiteral("build_version"), e.buildVersion},
        {QStringLiteral("build_hwtype"), e.buildHwType},
        {QStringLiteral("build_hwlimit"), e.buildHwLimit},
        {QStringLiteral("build_language"), e.buildLanguage},
    };
    row += ResultFields::provenance(e);
    row += Fields{{QStringLiteral("pushed"), e.pushed}};
    row += ResultFields::outcome(e); // the outcome last, as before
    return row;
}

bool isText(const QVariant &value)
{
    return value.userType() == QMetaType::QString;
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula (a serial comes from the device)
// is led by an apostrophe so that it stays text.
QString csvCell(const QVariant &value)
{
    QString cell = value.toString(); // null: empty; a bool: true or false
    if (isText(value) && !cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.at(0)))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

QString detail(const HistoryEntry &e)
{
    if (e.outcome == HistoryEntry::Outcome::Interrupted) {
        // How far it got: the last frame the monitor acknowledged.
        const int binType = e.lastFrame[1] != HistoryEntry::kNone ? 1 : 0;
        if (e.lastFrame[binType] == HistoryEntry::kNone)
            return QString();
        return HistoryCommand::tr("last acknowledged: %1 package, frame %2")
            .arg(packageName(binType))
            .arg(e.lastFrame[binType]);
    }
    if (e.outcome != HistoryEntry::Outcome::Failed && e.outcome != HistoryEntry::Outcome::Stopped)
        return e.message;
    QString where;
    if (e.failedPackage != HistoryEntry::kNone && e.failedFrame > 0)
        where = HistoryCommand::tr("%1 package, frame %2")
                    .arg(packageName(e.failedPackage))
                    .arg(e.failedFrame);
    else if (e.failedPackage != HistoryEntry::kNone)
        where = HistoryCommand::tr("%1 package").arg(packageName(e.failedPackage));
    const QString message =
        e.message.isEmpty() ? HistoryCommand::tr("code %1").arg(e.code) : e.message;
    return where.isEmpty() ? message : QStringLiteral("%1 (%2)").arg(message, where);
}

// Calls back for each row, newest first, one at a time; false with *error when reading failed.
using EachRow = std::function<bool(const std::function<bool(const HistoryEntry &)> &, QString *)>;

QStringList columnHeader(bool pushed, bool station)
{
    QStringList header{HistoryCommand::tr("STARTED (UTC)"), HistoryCommand::tr("SOURCE"),
                       HistoryCommand::tr("SERIAL"),        HistoryCommand::tr("MODEL"),
                       HistoryCommand::tr("BEFORE"),        HistoryCommand::tr("BUILD"),
                       HistoryCommand::tr("OUTCOME")};
    if (station)
        header << HistoryCommand::tr("STATION");
    if (pushed)
        header << HistoryCommand::tr("PUSHED");
    return header << HistoryCommand::tr("DETAIL");
}

QStringList columnCells(const HistoryEntry &e, bool pushed, bool station)
{
    const QString none = QStringLiteral("-");
    QStringList cells{e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      TextEscape::printable(e.source),
                      e.serial.isEmpty() ? none : TextEscape::printable(e.serial),
                      e.identityRead ? ResultFields::hex(e.model, 2) : none,
                      e.identityRead ? TextEscape::printable(e.firmwareBefore) : none,
                      TextEscape::printable(e.buildVersion),
                      HistoryEntry::outcomeName(e.outcome)};
    if (station)
        cells << (e.station.isEmpty() ? none : TextEscape::printable(e.station));
    if (pushed)
        cells << (e.pushed ? HistoryCommand::tr("yes") : HistoryCommand::tr("no"));
    return cells << TextEscape::printable(detail(e));
}

// Two passes, so that the columns line up without holding the rows: the widths, then the lines.
bool printColumns(const EachRow &each, bool pushed, bool station, QTextStream &out, int *count,
                  QString *error)
{
    const QStringList header = columnHeader(pushed, station);
    QVector<int> widths(header.size(), 0);
    const auto widen = [&widths](const QStringList &row) {
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    };
    widen(header);
    *count = 0;
    const bool measured = each(
        [&](const HistoryEntry &e) {
            widen(columnCells(e, pushed, station));
            ++*count;
            return true;
        },
        error);
    if (!measured || *count == 0)
        return measured;
    const auto print = [&](const QStringList &row) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        out << line.trimmed() << '\n';
    };
    print(header);
    int printed = 0;
    // Rows added between the passes are left out, so that the widths still hold.
    return each(
        [&](const HistoryEntry &e) {
            print(columnCells(e, pushed, station));
            return ++printed < *count;
        },
        error);
}

// UTF-8 straight to the stream's device in large writes, past the stream's own encoding; through
// the stream when it has no device (a string). A failed write marks the stream as its own would.
class ByteOutput
{
public:
    static constexpr int kChunkBytes = 64 * 1024;

    explicit ByteOutput(QTextStream &out) : m_out(out) { m_buffer.reserve(2 * kChunkBytes); }
    ~ByteOutput() { flush(); }
    ByteOutput(const ByteOutput &) = delete;
    ByteOutput &operator=(const ByteOutput &) = delete;

    QByteArray &buffer() { return m_buffer; }
    // False once output has failed: nothing more is worth producing.
    bool spill() { return m_buffer.size() < kChunkBytes ? ok() : flush(); }
    bool flush()
    {
        if (m_buffer.isEmpty())
            return ok();
        m_out.flush(); // what the stream holds goes first
        QIODevice *device = m_out.device();
        if (!device) {
            m_out << QString::fromUtf8(m_buffer);
        } else if (ok()) {
            auto *file = qobject_cast<QFileDevice *>(device);
            if (device->write(m_buffer) != m_buffer.size() || (file && !file->flush()))
                m_out.setStatus(QTextStream::WriteFailed);
        }
        m_buffer.resize(0); // keeps the reserved capacity
        return ok();
    }

private:
    bool ok() const { return m_out.status() == QTextStream::Ok; }

    QTextStream &m_out;
    QByteArray m_buffer;
};

// "[", one compact object a line, "]": one valid JSON array that a reader may also take line by
// line.
bool printJson(const EachRow &each, QTextStream &out, QString *error)
{
    const JsonLine line(fields(HistoryEntry()));
    ByteOutput bytes(out);
    bytes.buffer().append('[');
    bool first = true;
    const bool ok = each(
        [&](const HistoryEntry &entry) {
            bytes.buffer().append(first ? "\n" : ",\n");
            line.append(fields(entry), &bytes.buffer());
            first = false;
            return bytes.spill();
        },
        error);
    bytes.buffer().append(first ? "]\n" : "\n]\n");
    bytes.flush();
    return ok;
}

bool printCsv(const EachRow &each, QTextStream &out, QString *error)
{
    QStringList header;
    for (const auto &field : fields(HistoryEntry()))
        header << field.first;
    ByteOutput bytes(out);
    bytes.buffer().append(header.join(QLatin1Char(',')).toUtf8()).append("\r\n");
    const bool ok = each(
        [&](const HistoryEntry &entry) {
            QStringList cells;
            for (const auto &field : fields(entry))
                cells << csvCell(field.second);
            bytes.buffer().append(cells.join(QLatin1Char(',')).toUtf8()).append("\r\n");
            return bytes.spill();
        },
        error);
    bytes.flush();
    return ok;
}

// The first word after `history` that is no option or option value: push, init-server.
QString subcommand(const QStringList &arguments)
{
    static const QStringList withValue{
        QStringLiteral("--serial"),  QStringLiteral("--limit"),
        QStringLiteral("--station"), QStringLiteral("--history-server"),
        QStringLiteral("-serial"),   QStringLiteral("-limit"),
        QStringLiteral("-station"),  QStringLiteral("-history-server")};
    for (int i = 1; i < arguments.size(); ++i) {
        const QString &word = arguments.at(i);
        if (withValue.contains(word)) {
            ++i;
            continue;
        }
        if (!word.startsWith(QLatin1Char('-')))
            return word;
    }
    return QString();
}

QCommandLineOption serverOption()
{
    return QCommandLineOption(
        QStringLiteral("history-server"),
        HistoryCommand::tr("The history server (a libpq connection string); default: "
                           "$VANTOR_HISTORY_SERVER, then the setting history/server."),
        QStringLiteral("URI"));
}

// The server the options, the environment or the settings name; 64 with a message when none.
int configuredServer(const CommandOptions &options, const QCommandLineOption &option,
                     QTextStream &err, QString *server)
{
    *server = HistoryServerSettings::server(options.parserConst().value(option)).value;
    if (!server->isEmpty())
        return CommandOptions::kContinue;
    err << HistoryCommand::tr("No history server is configured: give --history-server URI, set "
                              "VANTOR_HISTORY_SERVER, or the setting history/server.")
        << '\n';
    return ExitCode::kUsage;
}

// The options of a command that needs the server, and the server they name.
int parseWithServer(CommandOptions &options, const QStringList &arguments, QTextStream &out,
                    QTextStream &err, QString *connection)
{
    const QCommandLineOption server = serverOption();
    options.parser().addOption(server);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    return configuredServer(options, server, err, connection);
}

} // namespace

int HistoryCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    UpdateHistory history;
    QStringList rest = arguments;
    const QString word = subcommand(arguments);
    if (word == QLatin1String("push") || word == QLatin1String("init-server")) {
        rest.removeAt(rest.indexOf(word));
        rest[0] += QLatin1Char(' ') + word;
        return word == QLatin1String("push") ? push(rest, history, out, err)
                                             : initServer(rest, out, err);
    }
    QString server;
    const int code = list(arguments, history, out, err, &server);
    // After its own work: whatever an earlier run kept for the server goes now.
    if (code == ExitCode::kOk && !server.isEmpty()) {
        out.flush();
        HistoryOutbox outbox(&history, server);
        outbox.pushPending();
        outbox.wait(HistoryOutbox::kAttemptWaitMs);
    }
    return code;
}

int HistoryCommand::run(const QStringList &arguments, const UpdateHistory &history,
                        QTextStream &out, QTextStream &err)
{
    return list(arguments, history, out, err, nullptr);
}

int HistoryCommand::push(const QStringList &arguments, UpdateHistory &history, QTextStream &out,
                         QTextStream &err)
{
    CommandOptions options(tr("Sends every update record not on the history server yet. Exit "
                              "codes: 0 none is left, 69 the server cannot be reached, 77 it "
                              "refuses the login."));
    QString connection;
    const int parsed = parseWithServer(options, arguments, out, err, &connection);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    HistoryOutbox outbox(&history, connection);
    outbox.pushPending();
    outbox.wait(std::numeric_limits<int>::max()); // each attempt is bounded by its time-outs
    const HistoryOutbox::Outcome &outcome = outbox.outcome();
    if (options.json())
        out << QString::fromUtf8(
                   QJsonDocument(
                       QJsonObject{{"pushed", outcome.pushed},
                                   {"kept", outcome.kept},
                                   {"reason", outcome.ok() ? QJsonValue(QJsonValue::Null)
                                                           : QJsonValue(outcome.failure.failed()
                                                                            ? outcome.failure.text
                                                                            : outcome.localError)}})
                       .toJson(QJsonDocument::Compact))
            << '\n';
    else
        out << tr("Pushed: %1; left pending: %2").arg(outcome.pushed).arg(outcome.kept) << '\n';
    if (outcome.failure.failed()) {
        err << tr("The history server cannot take the records: %1").arg(outcome.failure.text)
            << '\n';
        return outcome.failure.exitCode();
    }
    if (!outcome.localError.isEmpty()) {
        err << tr("The update history %1 cannot be used: %2")
                   .arg(history.filePath(), outcome.localError)
            << '\n';
        return ExitCode::kHistoryUnreadable;
    }
    return ExitCode::kOk;
}

int HistoryCommand::initServer(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    CommandOptions options(tr("Creates the history server's schema, or brings it up to date. Run "
                              "it as the schema's owner; it is safe to run again."));
    QString connection;
    const int parsed = parseWithServer(options, arguments, out, err, &connection);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    HistoryServer target(connection);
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

int HistoryCommand::list(const QStringList &arguments, const UpdateHistory &history,
                         QTextStream &out, QTextStream &err, QString *configured)
{
    CommandOptions options(tr("Shows the recorded updates, newest first. A running update whose "
                              "program is gone shows as interrupted. Also: history push, history "
                              "init-server."));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          tr("Only the updates of this monitor."), tr("SERIAL"));
    const QCommandLineOption limitOption(QStringLiteral("limit"), tr("At most N updates."),
                                         tr("N"));
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       tr("Print CSV with a header row instead of text."));
    const QCommandLineOption fromServer(
        QStringLiteral("server"),
        tr("Read the organisation's record on the history server: every station."));
    const QCommandLineOption stationOption(QStringLiteral("station"),
                                           tr("With --server: only the updates of this station."),
                                           tr("NAME"));
    const QCommandLineOption server = serverOption();
    options.parser().addOption(serialOption);
    options.parser().addOption(limitOption);
    options.parser().addOption(csvOption);
    options.parser().addOption(fromServer);
    options.parser().addOption(stationOption);
    options.parser().addOption(server);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    const bool csv = options.parser().isSet(csvOption);
    if (csv && options.json()) {
        err << tr("--json and --csv cannot be combined.") << '\n';
        return ExitCode::kUsage;
    }
    int limit = 0;
    if (options.parser().isSet(limitOption)) {
        bool ok = false;
        limit = options.parser().value(limitOption).toInt(&ok);
        if (!ok || limit < 1) {
            err << tr("--limit takes a whole number from 1 to %1, not \"%2\".")
                       .arg(std::numeric_limits<int>::max())
                       .arg(options.parser().value(limitOption))
                << '\n';
            return ExitCode::kUsage;
        }
    }
    const QString serial = options.parser().value(serialOption);
    if (options.parser().isSet(serialOption) && serial.isEmpty()) {
        err << tr("--serial needs a value.") << '\n';
        return ExitCode::kUsage;
    }
    const bool remote = options.parser().isSet(fromServer);
    if (options.parser().isSet(stationOption) && !remote) {
        err << tr("--station goes with --server.") << '\n';
        return ExitCode::kUsage;
    }
    const QString serverSetting =
        HistoryServerSettings::server(options.parser().value(server)).value;
    if (configured)
        *configured = remote ? QString() : serverSetting;

    EachRow each;
    std::unique_ptr<HistoryServer> source;
    HistoryServer::Failure failure;
    if (remote) {
        QString connection;
        const int found = configuredServer(options, server, err, &connection);
        if (found != CommandOptions::kContinue)
            return found;
        source = std::make_unique<HistoryServer>(connection);
        HistoryServer::Filter filter;
        filter.station = options.parser().value(stationOption);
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
        each = [&history, filter](const std::function<bool(const HistoryEntry &)> &onRow,
                                  QString *error) {
            return history.readEach(filter, onRow, error);
        };
    }

    QString error;
    int count = 0;
    bool ok = false;
    if (options.json())
        ok = printJson(each, out, &error);
    else if (csv)
        ok = printCsv(each, out, &error);
    else
        ok = printColumns(each, !remote && !serverSetting.isEmpty(), remote, out, &count, &error);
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
