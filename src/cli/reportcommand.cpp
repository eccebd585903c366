#include "reportcommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "cli/historyprinter.h"
#include "config/config.h"
#include "history/report/historyreport.h"
#include "history/report/reportpage.h"
#include "session/recordkeeper.h"
#include "update/exitcode.h"

#include <QJsonDocument>
#include <QTextStream>

namespace {

using Option = CommandTable::Option;

constexpr double kPercent = 100.0;
constexpr int kKeyWidth = 24;
constexpr int kNumberWidth = 9;

// A date option: invalid and true when not given; false when given but no date.
bool dateOption(const CommandOptions &options, Option option, QDate *date)
{
    *date = QDate();
    if (!options.isSet(option))
        return true;
    *date = QDate::fromString(options.value(option), Qt::ISODate);
    return date->isValid();
}

QString share(double value)
{
    return value < 0 ? QStringLiteral("-") : QString::number(value * kPercent, 'f', 1) + '%';
}

QString median(double seconds)
{
    return seconds < 0 ? QStringLiteral("-") : QString::number(seconds, 'f', 1);
}

QString keyText(const QString &key)
{
    return key.isEmpty() ? ReportCommand::tr("(none)") : TextEscape::printable(key);
}

void printGroups(const QString &heading, const QList<HistoryReport::Group> &groups,
                 QTextStream &out)
{
    out << heading << '\n';
    out << "  " << qSetFieldWidth(kKeyWidth) << Qt::left << QString()
        << qSetFieldWidth(kNumberWidth) << Qt::right << ReportCommand::tr("ATTEMPTS")
        << ReportCommand::tr("UNITS") << ReportCommand::tr("OK") << ReportCommand::tr("FAILED")
        << ReportCommand::tr("YIELD") << ReportCommand::tr("MEDIAN S") << qSetFieldWidth(0) << '\n';
    for (const HistoryReport::Group &group : groups)
        out << "  " << qSetFieldWidth(kKeyWidth) << Qt::left << keyText(group.key)
            << qSetFieldWidth(kNumberWidth) << Qt::right << group.attempts << group.units
            << group.ok << group.failed << share(group.firstPassYield())
            << median(group.medianSeconds) << qSetFieldWidth(0) << Qt::left << '\n';
}

} // namespace

int ReportCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                       QTextStream &err)
{
    return run(arguments, config, QString(), out, err);
}

int ReportCommand::run(const QStringList &arguments, const QString &historyFile, QTextStream &out,
                       QTextStream &err)
{
    const Config none(QString(), nullptr);
    return run(arguments, none, historyFile, out, err);
}

int ReportCommand::run(const QStringList &arguments, const Config &config,
                       const QString &historyFile, QTextStream &out, QTextStream &err)
{
    CommandOptions options(CommandTable::Id::HistoryReport);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;
    const bool csv = options.isSet(Option::Csv);
    if (csv && options.json()) {
        err << tr("--json and --csv cannot be combined.") << '\n';
        return ExitCode::kUsage;
    }
    HistoryReport::Period period;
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
    if (period.from.isValid() && period.to.isValid() && period.to < period.from) {
        err << tr("--until (%1) is before --since (%2).")
                   .arg(period.to.toString(Qt::ISODate), period.from.toString(Qt::ISODate))
            << '\n';
        return ExitCode::kUsage;
    }
    const QString station = options.value(Option::ReportStation);
    if (options.isSet(Option::ReportStation) && station.isEmpty()) {
        err << tr("--station needs a value.") << '\n';
        return ExitCode::kUsage;
    }
    const QString htmlFile = options.value(Option::Html);
    if (options.isSet(Option::Html) && htmlFile.isEmpty()) {
        err << tr("--html needs a file name.") << '\n';
        return ExitCode::kUsage;
    }

    // Reading never writes: neither to the file nor to the server.
    RecordKeeper::Options reading;
    reading.push = false;
    reading.server = options.value(Option::HistoryServer);
    reading.allowInsecure = options.isSet(Option::AllowInsecureServer);
    reading.historyPath = historyFile;
    RecordKeeper keeper(config, QLatin1String(RecordKeeper::kSourceCommandLine), reading);
    QObject::connect(
        &keeper, &RecordKeeper::notice,
        [&err](const QString &, const QString &, const QString &text) { err << text << '\n'; });
    const bool server = options.isSet(Option::FromServer);
    if (server && !keeper.hasServer()) {
        err << RecordKeeper::noServerText() << '\n';
        return ExitCode::kUsage;
    }
    HistoryReport report;
    QString source;
    const RecordKeeper::Failure failure = keeper.report(period, station, server, &report, &source);
    if (failure.server) {
        err << tr("The history server cannot be read: %1").arg(failure.why) << '\n';
        return failure.exitCode;
    }
    if (failure.failed()) {
        err << tr("The update history %1 cannot be read: %2").arg(keeper.historyFile(), failure.why)
            << '\n';
        return failure.exitCode;
    }

    if (!htmlFile.isEmpty()) {
        const RecordKeeper::Failure written =
            RecordKeeper::writeReportPage(report, source, htmlFile);
        if (written.failed()) {
            err << tr("The report cannot be written to %1: %2").arg(htmlFile, written.why) << '\n';
            return written.exitCode;
        }
    }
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
    const auto day = [](const QDate &date) {
        return date.isValid() ? date.toString(Qt::ISODate) : QStringLiteral("...");
    };
    out << tr("Updates from %1 to %2, %3")
               .arg(day(report.period.from), day(report.period.to),
                    report.station.isEmpty()
                        ? tr("every station")
                        : tr("station %1").arg(TextEscape::printable(report.station)))
        << '\n';
    if (report.isEmpty()) {
        out << tr("No updates recorded in this period.") << '\n';
        return;
    }
    const HistoryReport::Group &total = report.total;
    out << tr("Attempts: %1 (ok %2, failed %3, left as they were %4)")
               .arg(QString::number(total.attempts), QString::number(total.ok),
                    QString::number(total.failed), QString::number(total.skipped()))
        << '\n';
    out << tr("Units: %1, first-pass yield %2")
               .arg(QString::number(total.units), share(total.firstPassYield()))
        << '\n';
    printGroups(tr("Per station:"), report.stations, out);
    printGroups(tr("Per operator:"), report.operators, out);
    if (report.hasLoginRoles)
        printGroups(tr("Per login role:"), report.loginRoles, out);
    if (!report.failures.isEmpty()) {
        out << tr("Most frequent failures:") << '\n';
        for (int i = 0; i < report.failures.size() && i < ReportPage::kChartedFailures; ++i) {
            const HistoryReport::Failure &failure = report.failures.at(i);
            out << "  " << qSetFieldWidth(6) << Qt::right << failure.count << qSetFieldWidth(0)
                << Qt::left << "  "
                << (failure.code < 0 ? QString() : QStringLiteral("[%1] ").arg(failure.code))
                << TextEscape::printable(failure.message) << '\n';
        }
    }
    if (!report.firmware.isEmpty()) {
        out << tr("Firmware the units run now:") << '\n';
        for (const HistoryReport::Firmware &each : report.firmware)
            out << "  "
                << tr("model 0x%1: %2, %n unit(s)", nullptr, int(each.units))
                       .arg(each.model & 0xFF, 2, 16, QLatin1Char('0'))
                       .arg(each.firmware.isEmpty() ? tr("(unknown)")
                                                    : TextEscape::printable(each.firmware))
                << '\n';
    }
}

void ReportCommand::printCsv(const HistoryReport &report, QTextStream &out)
{
    out << "station,attempts,units,ok,failed,first_pass_yield,median_seconds\r\n";
    for (const HistoryReport::Group &group : report.stations) {
        const QVariantList cells{
            group.key,
            group.attempts,
            group.units,
            group.ok,
            group.failed,
            group.firstPassYield() < 0 ? QVariant() : QVariant(group.firstPassYield()),
            group.medianSeconds < 0 ? QVariant() : QVariant(group.medianSeconds)};
        QStringList fields;
        for (const QVariant &cell : cells)
            fields << HistoryPrinter::csvField(cell);
        out << fields.join(QLatin1Char(',')) << "\r\n";
    }
}
