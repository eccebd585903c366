#include "historycommand.h"

#include "cli/commandoptions.h"
#include "history/historyentry.h"
#include "history/updatehistory.h"
#include "update/exitcode.h"
#include "update/updatepackage.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>
#include <QVector>

#include <algorithm>
#include <utility>

namespace {

using Fields = QVector<std::pair<QString, QJsonValue>>;

QJsonValue text(bool present, const QString &value)
{
    return present && !value.isNull() ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QJsonValue number(bool present, qint64 value)
{
    return present ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

QString hex(int value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}

// One row in the order of the CSV columns; JSON carries the same keys.
Fields fields(const HistoryEntry &e)
{
    const bool done = e.hasEnded();
    const bool id = e.identityRead;
    return {
        {QStringLiteral("started"), e.started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("finished"),
         text(e.finished.isValid(), e.finished.toString(Qt::ISODateWithMs))},
        {QStringLiteral("duration_ms"), number(e.durationMs != HistoryEntry::kNone, e.durationMs)},
        {QStringLiteral("source"), e.source},
        {QStringLiteral("updater_version"), e.updaterVersion},
        {QStringLiteral("path"), text(!e.path.isEmpty(), e.path)},
        {QStringLiteral("serial"), text(id || !e.serial.isEmpty(), e.serial)},
        {QStringLiteral("model"), text(id, hex(e.model, 2))},
        {QStringLiteral("hw_revision"), number(id, e.hwRevision)},
        {QStringLiteral("firmware_before"), text(id, e.firmwareBefore)},
        {QStringLiteral("version_installed"),
         text(e.outcome == HistoryEntry::Outcome::Ok, e.buildVersion)},
        {QStringLiteral("build_title"), e.buildTitle},
        {QStringLiteral("build_version"), e.buildVersion},
        {QStringLiteral("build_hwtype"), hex(e.buildHwType, 4)},
        {QStringLiteral("build_hwlimit"), e.buildHwLimit},
        {QStringLiteral("build_language"), e.buildLanguage},
        {QStringLiteral("code"), number(done, e.code)},
        {QStringLiteral("message"), text(done && !e.message.isEmpty(), e.message)},
        {QStringLiteral("failed_package"),
         text(done && e.failedPackage != HistoryEntry::kNone, packageName(e.failedPackage))},
        {QStringLiteral("failed_frame"),
         number(done && e.failedFrame != HistoryEntry::kNone, e.failedFrame)},
        {QStringLiteral("app_bytes_sent"), e.bytesSent[0]},
        {QStringLiteral("lang_bytes_sent"), e.bytesSent[1]},
        {QStringLiteral("app_last_frame"),
         number(e.lastFrame[0] != HistoryEntry::kNone, e.lastFrame[0])},
        {QStringLiteral("lang_last_frame"),
         number(e.lastFrame[1] != HistoryEntry::kNone, e.lastFrame[1])},
        {QStringLiteral("reason"), text(done && !e.reason.isEmpty(), e.reason)},
        {QStringLiteral("outcome"), HistoryEntry::outcomeName(e.outcome)},
    };
}

QString cellText(const QJsonValue &value)
{
    if (value.isDouble())
        return QString::number(qint64(value.toDouble()));
    return value.toString();
}

// RFC 4180 quoting; a cell a spreadsheet would take for a formula (a serial comes from the device)
// is led by an apostrophe so that it stays text.
QString csvCell(const QJsonValue &value)
{
    QString cell = cellText(value);
    if (value.isString() && !cell.isEmpty() && QStringLiteral("=+-@\t\r").contains(cell.at(0)))
        cell.prepend(QLatin1Char('\''));
    if (cell.contains(QLatin1Char(',')) || cell.contains(QLatin1Char('"')) ||
        cell.contains(QLatin1Char('\n')) || cell.contains(QLatin1Char('\r'))) {
        cell.replace(QLatin1String("\""), QLatin1String("\"\""));
        cell = QLatin1Char('"') + cell + QLatin1Char('"');
    }
    return cell;
}

// Texts from a device or a file never reach the terminal as control characters.
QString printable(const QString &value)
{
    QString shown;
    for (const QChar c : value) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            shown += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            shown += c;
    }
    return shown;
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

void printColumns(const QList<HistoryEntry> &entries, QTextStream &out)
{
    QVector<QStringList> rows;
    rows.append({HistoryCommand::tr("STARTED (UTC)"), HistoryCommand::tr("SOURCE"),
                 HistoryCommand::tr("SERIAL"), HistoryCommand::tr("MODEL"),
                 HistoryCommand::tr("BEFORE"), HistoryCommand::tr("BUILD"),
                 HistoryCommand::tr("OUTCOME"), HistoryCommand::tr("DETAIL")});
    for (const HistoryEntry &e : entries) {
        const QString none = QStringLiteral("-");
        rows.append({e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")), e.source,
                     e.serial.isEmpty() ? none : printable(e.serial),
                     e.identityRead ? hex(e.model, 2) : none,
                     e.identityRead ? e.firmwareBefore : none, e.buildVersion,
                     HistoryEntry::outcomeName(e.outcome), printable(detail(e))});
    }
    QVector<int> widths(rows.first().size(), 0);
    for (const QStringList &row : rows)
        for (int i = 0; i < row.size(); ++i)
            widths[i] = std::max(widths[i], int(row.at(i).size()));
    for (const QStringList &row : rows) {
        QString line;
        for (int i = 0; i < row.size(); ++i)
            line += i + 1 < row.size() ? row.at(i).leftJustified(widths[i] + 2) : row.at(i);
        out << line.trimmed() << '\n';
    }
}

} // namespace

int HistoryCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    const UpdateHistory history;
    return run(arguments, history, out, err);
}

int HistoryCommand::run(const QStringList &arguments, const UpdateHistory &history,
                        QTextStream &out, QTextStream &err)
{
    CommandOptions options(tr("Shows the recorded updates, newest first. A running update whose "
                              "program is gone shows as interrupted."));
    const QCommandLineOption serialOption(QStringLiteral("serial"),
                                          tr("Only the updates of this monitor."), tr("SERIAL"));
    const QCommandLineOption limitOption(QStringLiteral("limit"), tr("At most N updates."),
                                         tr("N"));
    const QCommandLineOption csvOption(QStringLiteral("csv"),
                                       tr("Print CSV with a header row instead of text."));
    options.parser().addOption(serialOption);
    options.parser().addOption(limitOption);
    options.parser().addOption(csvOption);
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
            err << tr("--limit needs a whole number of at least 1, not \"%1\".")
                       .arg(options.parser().value(limitOption))
                << '\n';
            return ExitCode::kUsage;
        }
    }
    const QString serial = options.parser().value(serialOption);

    QList<HistoryEntry> entries;
    QString error;
    if (!history.read(&entries, serial, limit, &error)) {
        err << tr("The update history %1 cannot be read: %2").arg(history.filePath(), error)
            << '\n';
        return ExitCode::kHistoryUnreadable;
    }

    if (options.json()) {
        QJsonArray array;
        for (const HistoryEntry &entry : entries) {
            QJsonObject object;
            for (const auto &field : fields(entry))
                object.insert(field.first, field.second);
            array.append(object);
        }
        out << QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented));
        return ExitCode::kOk;
    }
    if (csv) {
        QStringList header;
        for (const auto &field : fields(HistoryEntry()))
            header << field.first;
        out << header.join(QLatin1Char(',')) << "\r\n";
        for (const HistoryEntry &entry : entries) {
            QStringList cells;
            for (const auto &field : fields(entry))
                cells << csvCell(field.second);
            out << cells.join(QLatin1Char(',')) << "\r\n";
        }
        return ExitCode::kOk;
    }
    if (entries.isEmpty()) {
        out << (serial.isEmpty() ? tr("No updates recorded.")
                                 : tr("No updates recorded for %1.").arg(printable(serial)))
            << '\n';
        return ExitCode::kOk;
    }
    printColumns(entries, out);
    return ExitCode::kOk;
}
