#include "historycommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/resultfields.h"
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
#include <limits>
#include <utility>

namespace {

using Fields = ResultFields::Fields;

QJsonValue text(bool present, const QString &value)
{
    return present && !value.isNull() ? QJsonValue(value) : QJsonValue(QJsonValue::Null);
}

// One row in the order of the CSV columns; JSON carries the same keys. The monitor's and the
// outcome's keys are the ones an `update` result event carries.
Fields fields(const HistoryEntry &e)
{
    Fields row{
        {QStringLiteral("started"), e.started.toString(Qt::ISODateWithMs)},
        {QStringLiteral("finished"),
         text(e.finished.isValid(), e.finished.toString(Qt::ISODateWithMs))},
        {QStringLiteral("duration_ms"), e.durationMs != HistoryEntry::kNone
                                            ? QJsonValue(e.durationMs)
                                            : QJsonValue(QJsonValue::Null)},
        {QStringLiteral("source"), e.source},
        {QStringLiteral("updater_version"), e.updaterVersion},
    };
    row += ResultFields::monitor(e);
    row += Fields{
        {QStringLiteral("version_installed"),
         text(e.outcome == HistoryEntry::Outcome::Ok, e.buildVersion)},
        {QStringLiteral("build_title"), e.buildTitle},
        {QStringLiteral("build_version"), e.buildVersion},
        {QStringLiteral("build_hwtype"), e.buildHwType},
        {QStringLiteral("build_hwlimit"), e.buildHwLimit},
        {QStringLiteral("build_language"), e.buildLanguage},
    };
    row += ResultFields::outcome(e);
    return row;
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
        rows.append({e.started.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                     TextEscape::printable(e.source),
                     e.serial.isEmpty() ? none : TextEscape::printable(e.serial),
                     e.identityRead ? ResultFields::hex(e.model, 2) : none,
                     e.identityRead ? TextEscape::printable(e.firmwareBefore) : none,
                     TextEscape::printable(e.buildVersion), HistoryEntry::outcomeName(e.outcome),
                     TextEscape::printable(detail(e))});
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
        out << (serial.isEmpty()
                    ? tr("No updates recorded.")
                    : tr("No updates recorded for %1.").arg(TextEscape::printable(serial)))
            << '\n';
        return ExitCode::kOk;
    }
    printColumns(entries, out);
    return ExitCode::kOk;
}
