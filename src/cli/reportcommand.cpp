/*
 * Runs `history report`: it checks the options, has a RecordKeeper build a HistoryReport for the
 * period and station, and prints it as text, CSV or JSON. Two short overloads of run lead into the
 * long one, which does the work. An HTML page, if asked for, is written to its own file before
 * anything goes to out, so a page that cannot be written leaves out empty. printText and printCsv
 * only format the finished report. Figures below zero stand for "no value" and are printed as a
 * dash or passed on as an empty cell.
 */
#include "reportcommand.h"

#include "base/terminalcells.h"
#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/historyprinter.h"
#include "config/config.h"
#include "history/historyentry.h"
#include "history/report/historyreport.h"
#include "history/report/reportdefinitions.h"
#include "history/report/reportpage.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QJsonDocument>
#include <QRegularExpression>
#include <QTextStream>

namespace {

using Option = CommandTable::Option;

// Turns a fraction into a percentage; the CSV keeps the fraction.
constexpr double kPercent = 100.0;
// Terminal cells.
constexpr int kKeyWidth = 24;
// Width of a number column including the one space before it, hence the kNumberWidth - 1 cells for
// the number itself.
constexpr int kNumberWidth = 11;
constexpr int kCountWidth = 6;
// Also in terminal cells, so a message in wide characters is cut after fewer characters.
constexpr int kLongestMessage = 100;

// A date option: invalid and true when not given; false when given but no date. The date is all
// of it: "2026-12-18T23:59" or "2026-12-18x" is not a day.
bool dateOption(const CommandOptions &options, Option option, QDate *date)
{
    *date = QDate();
    // A missing option is fine and leaves the date invalid, which later stands for an open end of
    // the period.
    if (!options.isSet(option))
        return true;
    // \z matches only at the very end, whereas $ would also accept a trailing line break.
    static const QRegularExpression day(QStringLiteral("\\A[0-9]{4}-[0-9]{2}-[0-9]{2}\\z"));
    const QString text = options.value(option);
    if (!day.match(text).hasMatch())
        return false;
    *date = QDate::fromString(text, Qt::ISODate);
    // The pattern checks only the shape. 2026-02-30 passes it but is no calendar day, so the date
    // is invalid and the option is refused.
    return date->isValid();
}

// Takes a fraction: 0.956 gives "95.6%". A negative value means there was nothing to compute from
// and gives "-", which keeps it apart from a real 0.0%.
QString share(double value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value * kPercent, 'f', 1) + '%';
}

// Same dash for a missing value as in share, but without scaling: 42.25 stays in its own unit.
QString oneDecimal(double value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value, 'f', 1);
}

// Records without a station, operator or other key form a group with an empty key; it gets a
// visible name so that its row does not look like a heading.
QString keyText(const QString &key)
{
    return key.isEmpty() ? ReportCommand::tr("(none)") : TextEscape::printable(key);
}

QString number(qint64 value)
{
    return QString::number(value);
}

// Prints one table for any kind of group, so the per-station, per-operator, per-work-order and
// per-role tables have the same columns.
void printGroups(const QString &heading, const QList<HistoryReport::Group> &groups,
                 QTextStream &out)
{
    out << heading << '\n';
    // Heading and rows go through the same lambda, which keeps them aligned. With ten number
    // columns a line takes 2 + 24 + 10 * 11 = 136 cells as long as the contents fit.
    const auto line = [&out](const QString &key, const QStringList &cells) {
        out << "  " << TerminalCells::padded(key, kKeyWidth);
        for (const QString &cell : cells)
            out << ' ' << TerminalCells::padded(cell, kNumberWidth - 1, true);
        out << '\n';
    };
    // The order of these titles has to match the cells in the loop below; nothing checks it.
    line(QString(),
         {ReportCommand::tr("ATTEMPTS"), ReportCommand::tr("UNITS"), ReportCommand::tr("OK"),
          ReportCommand::tr("FAILED"), ReportCommand::tr("AS WERE"),
          ReportCommand::tr("UNFINISHED"), ReportCommand::tr("FIRST"), ReportCommand::tr("YIELD"),
          ReportCommand::tr("MEDIAN S"), ReportCommand::tr("UNITS/H")});
    for (const HistoryReport::Group &group : groups)
        line(keyText(group.key),
             {number(group.attempts), number(group.units), number(group.ok), number(group.failed),
              number(group.skipped), number(group.unfinished), number(group.firstAttempts),
              share(group.firstPassYield()), oneDecimal(group.medianSeconds),
              oneDecimal(group.unitsPerHour())});
}

// A negative code means there is none, and the bracket is left out. Code 5 with the message
// "timeout" gives "[5] timeout"; without a message the text of the outcome takes its place. The
// cut applies to the whole, bracket included.
QString failureText(const HistoryReport::Failure &failure)
{
    QString what = failure.code < 0 ? QString() : QStringLiteral("[%1] ").arg(failure.code);
    if (!failure.message.isEmpty())
        what += TextEscape::printable(failure.message);
    else
        what += TextEscape::printable(HistoryEntry::outcomeText(failure.outcome));
    return TerminalCells::fitted(what, kLongestMessage);
}

} // namespace

// For callers with a configuration: no history file is named here.
int ReportCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                       QTextStream &err)
{
    return run(arguments, config, QString(), out, err);
}

// For callers that name the history file themselves. The local Config lives until the inner run
// returns, and the keeper made from it is destroyed before that.
int ReportCommand::run(const QStringList &arguments, const QString &historyFile, QTextStream &out,
                       QTextStream &err)
{
    const Config none(QString(), nullptr);
    return run(arguments, none, historyFile, out, err);
}

// The options are checked before the keeper is made, so a usage error found there reads no history
// and writes no page.
int ReportCommand::run(const QStringList &arguments, const Config &config,
                       const QString &historyFile, QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryReport);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    // JSON and CSV would both go to out, so only one is allowed. --html has a file of its own and
    // combines with either.
    const bool csv = options.isSet(Option::Csv);
    if (csv && options.json()) {
        err << tr("--json and --csv cannot be combined.") << '\n';
        return ExitCode::kUsage;
    }
    HistoryReport::Period period;
    // Each option is paired with the end of the period it fills; dateOption writes through the
    // pointer.
    for (const auto &[option, date] :
         {std::make_pair(Option::Since, &period.from), std::make_pair(Option::Until, &period.to)}) {
        if (!dateOption(options, option, date)) {
            err << tr("--%1 takes a date as YYYY-MM-DD, not \"%2\".")
                       .arg(CommandTable::entry(option).names.last(),
                            TextEscape::printable(options.value(option)))
                << '\n';
            return ExitCode::kUsage;
        }
    }
    // Compared only when both ends are given, since a missing end is open. The same day for both
    // is allowed and asks for that single day.
    if (period.from.isValid() && period.to.isValid() && period.to < period.from) {
        err << tr("--until (%1) is before --since (%2).")
                   .arg(period.to.toString(Qt::ISODate), period.from.toString(Qt::ISODate))
            << '\n';
        return ExitCode::kUsage;
    }
    // An empty station stands for every station, so `--station ""` is refused; otherwise a script
    // with an unset variable would get a report on all of them unnoticed.
    const QString station = options.value(Option::ReportStation);
    if (options.isSet(Option::ReportStation) && station.isEmpty()) {
        err << tr("--station needs a value.") << '\n';
        return ExitCode::kUsage;
    }
    // An empty name means further down that no page is wanted, so an empty value that was given is
    // refused here instead of being skipped silently.
    const QString htmlFile = options.value(Option::Html);
    if (options.isSet(Option::Html) && htmlFile.isEmpty()) {
        err << tr("--html needs a file name.") << '\n';
        return ExitCode::kUsage;
    }

    // Reading never writes: neither to the file nor to the server.
    const std::unique_ptr<RecordKeeper> reader =
        options.recordKeeper(config, err, false, historyFile);
    // Only a reference; `reader` owns the keeper and has to stay alive as long as it is used.
    RecordKeeper &keeper = *reader;
    const bool server = options.isSet(Option::FromServer);
    // Asking for the server where none is configured is a usage error, not a quiet return to the
    // local file.
    if (server && !keeper.hasServer()) {
        err << RecordKeeper::noServerText() << '\n';
        return ExitCode::kUsage;
    }
    // Both are filled by keeper.report. `source` is used only for the HTML page.
    HistoryReport report;
    QString source;
    const RecordKeeper::Failure failure = keeper.report(period, station, server, &report, &source);
    // Server failures are told apart first, because the message after this one names the local
    // history file and would point to the wrong place.
    if (failure.server) {
        err << tr("The history server cannot be read: %1").arg(failure.why) << '\n';
        return failure.exitCode;
    }
    if (failure.failed()) {
        err << tr("The update history %1 cannot be read: %2").arg(keeper.historyFile(), failure.why)
            << '\n';
        return failure.exitCode;
    }

    // Written before the output below, so a failure here ends the command with nothing on out.
    if (!htmlFile.isEmpty()) {
        const RecordKeeper::Failure written =
            RecordKeeper::writeReportPage(report, source, htmlFile);
        if (written.failed()) {
            err << tr("The report cannot be written to %1: %2")
                       .arg(TextEscape::printable(htmlFile), written.why)
                << '\n';
            return written.exitCode;
        }
    }
    // One of the three forms is printed even when a page was written; text is the default.
    if (options.json())
        out << QString::fromUtf8(QJsonDocument(report.toJson()).toJson(QJsonDocument::Compact))
            << '\n';
    else if (csv)
        printCsv(report, out);
    else
        printText(report, out);
    return ExitCode::kOk;
}

void ReportCommand::printText(const HistoryReport &report, QTextStream &out)
{
    // An open end of the period is shown as "...", for example "from 2026-12-01 to ...".
    const auto day = [](const QDate &date) {
        return date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("...");
    };
    out << tr("Updates from %1 to %2, %3")
               .arg(day(report.period.from), day(report.period.to),
                    report.station.isEmpty()
                        ? tr("every station")
                        : tr("station %1").arg(TextEscape::printable(report.station)))
        << '\n';
    // An empty report ends after two lines, without tables and without the definitions at the end.
    if (report.isEmpty()) {
        out << tr("No updates recorded in this period.") << '\n';
        return;
    }
    // The same Group type as the table rows, here holding the figures for the whole report.
    const HistoryReport::Group &total = report.total;
    out << tr("Attempts: %1 (ok %2, failed %3, left as they were %4, unfinished %5)")
               .arg(number(total.attempts), number(total.ok), number(total.failed),
                    number(total.skipped), number(total.unfinished))
        << '\n';
    out << tr("Units: %1, first attempts in the period %2, first-pass yield %3, median time of "
              "the successes %4 s")
               .arg(number(total.units), number(total.firstAttempts), share(total.firstPassYield()),
                    oneDecimal(total.medianSeconds))
        << '\n';
    printGroups(tr("Per station:"), report.stations, out);
    printGroups(tr("Per operator:"), report.operators, out);
    // Stations and operators get a table in every report that isn't empty; work orders and login
    // roles only when the report has them.
    if (report.hasWorkOrders())
        printGroups(tr("Per work order:"), report.workOrders, out);
    if (report.hasLoginRoles)
        printGroups(tr("Per login role:"), report.loginRoles, out);
    if (!report.failures.isEmpty()) {
        out << tr("Most frequent failures:") << '\n';
        // Shows the first kChartedFailures entries in the order the report holds them. Nothing is
        // sorted here, so the heading relies on that order.
        for (int i = 0; i < report.failures.size() && i < ReportPage::kChartedFailures; ++i) {
            const HistoryReport::Failure &failure = report.failures.at(i);
            out << "  " << TerminalCells::padded(number(failure.count), kCountWidth, true) << "  "
                << failureText(failure) << '\n';
        }
    }
    if (!report.firmware.isEmpty()) {
        out << tr("Firmware the units run now:") << '\n';
        // The unknown model is recognised by its own value before the mask is applied. Other
        // models are cut to their low byte and padded to two digits, so 5 reads 0x05. The release
        // note is added only when a release is recorded.
        for (const HistoryReport::Firmware &each : report.firmware)
            out << "  "
                << tr("model %1: %2, %n unit(s)", nullptr, int(each.units))
                       .arg(each.model == HistoryReport::kUnknownModel
                                ? tr("unknown")
                                : QStringLiteral("0x%1").arg(each.model & 0xFF, 2, 16,
                                                             QLatin1Char('0')),
                            (each.firmware.isEmpty()
                                 ? tr("(unknown)")
                                 : TerminalCells::fitted(TextEscape::printable(each.firmware),
                                                         kKeyWidth)) +
                                (each.release.isEmpty()
                                     ? QString()
                                     : QLatin1Char(' ') + ReportPage::releaseNote(each.release)))
                << '\n';
    }
    if (report.hasRollout) {
        // One instant for the whole list, so that groups and states are judged alike.
        const QDateTime now = QDateTime::currentDateTimeUtc();
        out << tr("The organisation's releases (since each was published or resumed):") << '\n';
        for (const ReleasePolicy::Entry &each : report.rollout) {
            // Only the groups approved at `now`. In the line below, HALTED replaces the state, and
            // the share is computed only when there are attempts, which avoids dividing by zero: 3
            // failures in 12 attempts give 25.0%.
            const QStringList groups = each.approvedGroups(now);
            out << "  "
                << tr("%1 (%2): %3, groups %4, attempts %5, failed %6, units on it %7")
                       .arg(TextEscape::printable(each.version), each.sha256.left(12),
                            each.halted ? tr("HALTED") : each.state(now),
                            groups.isEmpty() ? tr("none")
                                             : TextEscape::printable(groups.join(", ")),
                            number(each.attempts),
                            each.attempts > 0 ? share(double(each.failures) / each.attempts)
                                              : QStringLiteral("-"),
                            number(each.units))
                << '\n';
        }
    }
    out << '\n' << ReportDefinitions::text() << '\n';
}

// Writes the stations and, if present, the rollout; operators, work orders, failures and firmware
// are left out. Lines end in CR LF, as is usual for CSV.
void ReportCommand::printCsv(const HistoryReport &report, QTextStream &out)
{
    // Column names are fixed and not translated, so scripts can rely on them. The cells below have
    // to follow this order, 13 in each row.
    out << "station,attempts,units,ok,failed,skipped,unfinished,first_attempts,first_pass_ok,"
           "first_pass_yield,median_seconds,hours_at_work,units_per_hour\r\n";
    for (const HistoryReport::Group &group : report.stations) {
        // A missing figure becomes an empty QVariant, so that no negative number reaches a
        // spreadsheet. The yield stays a fraction here: 0.956 where the text shows 95.6%.
        const QVariantList cells{
            TextEscape::printable(group.key),
            group.attempts,
            group.units,
            group.ok,
            group.failed,
            group.skipped,
            group.unfinished,
            group.firstAttempts,
            group.firstPassOk,
            group.firstPassYield() < 0 ? QVariant() : QVariant(group.firstPassYield()),
            group.medianSeconds < 0 ? QVariant() : QVariant(group.medianSeconds),
            group.hours,
            group.unitsPerHour() < 0 ? QVariant() : QVariant(group.unitsPerHour())};
        QStringList fields;
        for (const QVariant &cell : cells)
            fields << HistoryPrinter::csvField(cell);
        out << fields.join(QLatin1Char(',')) << "\r\n";
    }
    // Without a rollout the output ends after the stations table.
    if (!report.hasRollout)
        return;
    // The rollout is a table of its own, after an empty line.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    // A heading for nine columns that differ from the first table's, so a reader has to split the
    // output at the empty line.
    out << "\r\nrelease,version,groups,state,attempts,failures,failure_share,units,halted\r\n";
    for (const ReleasePolicy::Entry &each : report.rollout) {
        // Unlike the text, this gives the full digest and keeps `halted` apart from the state.
        // Groups are joined with spaces, so the separator adds no comma to the field. The share is
        // empty when there were no attempts.
        const QVariantList cells{
            each.sha256,
            TextEscape::printable(each.version),
            TextEscape::printable(each.approvedGroups(now).join(QLatin1Char(' '))),
            each.state(now),
            each.attempts,
            each.failures,
            each.attempts > 0 ? QVariant(double(each.failures) / each.attempts) : QVariant(),
            each.units,
            each.halted ? QStringLiteral("true") : QStringLiteral("false")};
        QStringList fields;
        for (const QVariant &cell : cells)
            fields << HistoryPrinter::csvField(cell);
        out << fields.join(QLatin1Char(',')) << "\r\n";
    }
}
