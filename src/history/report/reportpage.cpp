/*
 * Turns a finished HistoryReport into one HTML string and hands it to SafeFileWriter. html()
 * writes the head, cards and footer, stops there for an empty report, and otherwise joins sections
 * made by the chart and table helpers. The helpers only read the report and return markup, but
 * some rely on the order of the report's lists or on a list not being empty. Names and messages go
 * through esc() where they enter the markup; markup that the helpers built is inserted as it is,
 * since escaping it again would show its tags as text.
 */
#include "reportpage.h"

#include "base/textescape.h"
#include "history/historyentry.h"
#include "history/report/historyreport.h"
#include "history/report/reportdefinitions.h"

#include <QDateTime>
#include <QStringList>

#include <algorithm>
#include <iterator>
#include <tuple>

namespace {

// The charts' own coordinates (SVG viewBox units); the page scales them to its width.
constexpr int kDayChartWidth = 1200;
constexpr int kDayChartHeight = 200;
constexpr double kWidestDayBar = 48;
// The margins hold the scale's figures on the left and the dates below. They leave a plot of 1152
// by 160 units in the 1200 by 200 chart.
constexpr int kDayChartLeft = 48;
constexpr int kDayChartBottom = 28;
constexpr int kDayChartTop = 12;
constexpr int kMostDayLabels = 12;
constexpr int kBarChartWidth = 580;
constexpr int kBarLabelWidth = 170;
constexpr int kBarRowHeight = 26;
constexpr int kBarHeight = 16;
// Holds the message on a line of its own with the bar under it: baseline at 14, bar from 19 to 35
// of the 40 units.
constexpr int kFailureRowHeight = 40;
constexpr int kLongestFailureLabel = 80;
constexpr int kFirmwareRowHeight = 46;
constexpr double kPercent = 100.0;
// Names longer than this (characters) end in "…" on the page; the whole name is in the tooltip.
constexpr int kLongestName = 40;
// Shorter than in the tables: the label ends 8 units left of the bars and grows towards the
// chart's left edge, where it would be cut off.
constexpr int kLongestChartName = 24;
// A run of at least this many days without an attempt is marked on the day chart.
constexpr int kLongGapDays = 7;

// Outcome colours, told apart in grey print too by their lightness.
constexpr const char *kOkColour = "#2e7d32";
constexpr const char *kFailedColour = "#c62828";
constexpr const char *kSkippedColour = "#b0b0b0";
constexpr const char *kUnfinishedColour = "#f9a825";
constexpr const char *kGapColour = "#f5f5f5";
constexpr const char *kYieldColour = "#1565c0";
// Firmware segments take these by their version's place in the list. White labels are drawn on
// them, so a colour added here has to be dark; colourOf() asks for the array's size, so it picks
// up an addition by itself.
const char *const kFirmwareColours[] = {"#1565c0", "#ef6c00", "#6a1b9a", "#00838f",
                                        "#ad1457", "#558b2f", "#4e342e", "#37474f"};

// Escaped for HTML, and every control, bidirectional or zero-width character shown as its code:
// a name cannot reorder or hide what the page says.
QString esc(const QString &text)
{
    // printable() goes first, so that whatever it puts in is HTML-escaped too. toHtmlEscaped()
    // replaces <, >, & and the double quote but not the single quote, so an attribute filled from
    // here has to stand in double quotes.
    return TextEscape::printable(text).toHtmlEscaped();
}

QString num(double value)
{
    // QString::number() ignores the user's locale and writes a point, which SVG coordinates need;
    // a decimal comma would split one number into two. 103.43 becomes "103.4".
    return QString::number(value, 'f', 1);
}

QString percent(double share)
{
    // A negative share means that there is nothing to divide by, and shows as a dash. Zero is a
    // real result: 0 gives "0.0 %", 0.875 gives "87.5 %".
    return share < 0 ? QStringLiteral("–") : num(share * kPercent) + QStringLiteral(" %");
}

QString decimal(double value)
{
    return value < 0 ? QStringLiteral("–") : num(value);
}

QString modelText(int model)
{
    // The unknown value is tested before the mask, which would otherwise turn it into some
    // ordinary model number. Only the low byte is shown, always as two digits: 10 gives "0x0a".
    return model == HistoryReport::kUnknownModel
               ? ReportPage::tr("unknown")
               : QStringLiteral("0x%1").arg(model & 0xFF, 2, 16, QLatin1Char('0'));
}

QString noneText()
{
    return ReportPage::tr("(none)");
}

QString keyText(const QString &key)
{
    // Rows without a station, operator or work order are grouped under an empty key; the word
    // keeps their line in a table or chart from looking nameless.
    return key.isEmpty() ? noneText() : key;
}

// Shortened after escaping, so that an escape is never cut in two; esc() leaves it as it is.
QString shortened(const QString &text, int longest)
{
    const QString shown = TextEscape::printable(text);
    // The ellipsis counts towards the limit: with a limit of 40, a name of 40 stays whole and one
    // of 45 becomes its first 39 characters and "…".
    return shown.size() <= longest ? shown : shown.left(longest - 1) + QStringLiteral("…");
}

QString failureText(const HistoryReport::Failure &failure)
{
    const QString what =
        !failure.message.isEmpty() ? failure.message : HistoryEntry::outcomeText(failure.outcome);
    // A negative code stands for no code and leaves the brackets out, while 0 is shown as "[0]". A
    // failure without a message is named by its outcome, so the label still says something.
    return (failure.code < 0 ? QString() : QStringLiteral("[%1] ").arg(failure.code)) + what;
}

QString rect(const char *cls, double x, double y, double w, double h, const char *colour,
             const QString &title, const QString &data = QString())
{
    // The strings go in through a single arg() call, which replaces all markers in one pass; with
    // chained calls, a "%1" inside a title would be taken for a marker. `data` is not escaped and
    // has to bring its own leading space, so callers pass just attributes made of numbers and ISO
    // dates.
    return QStringLiteral("<rect class=\"%1\" x=\"%2\" y=\"%3\" width=\"%4\" height=\"%5\" "
                          "fill=\"%6\"%7><title>%8</title></rect>")
        .arg(QLatin1String(cls), num(x), num(y), num(w), num(h), QLatin1String(colour), data,
             esc(title));
}

QString text(double x, double y, const QString &content, const char *anchor = "start",
             const char *cls = "label")
{
    // `y` is the text's baseline, not its top, hence the small offsets that callers add. The class
    // chooses the colour in kStyle: "label" is dark for the page, "inside" white for text on a
    // bar.
    return QStringLiteral("<text class=\"%1\" x=\"%2\" y=\"%3\" text-anchor=\"%4\">%5</text>")
        .arg(QLatin1String(cls), num(x), num(y), QLatin1String(anchor), esc(content));
}

QString svg(const char *id, int width, int height, const QString &body, const QString &label)
{
    // The body comes in with the last arg() call, after the numbers, so percent signs inside it
    // are not searched for markers. The label is escaped here; the body is finished markup and
    // must not be.
    return QStringLiteral("<svg id=\"%1\" class=\"chart\" viewBox=\"0 0 %2 %3\" role=\"img\" "
                          "aria-label=\"%4\" preserveAspectRatio=\"xMinYMin meet\">%5</svg>")
        .arg(QLatin1String(id))
        .arg(width)
        .arg(height)
        .arg(esc(label), body);
}

QString legend(const QList<std::pair<QString, const char *>> &entries)
{
    QString made = QStringLiteral("<p class=\"legend\">");
    for (const auto &[label, colour] : entries)
        made += QStringLiteral("<span><i style=\"background:%1\"></i>%2</span>")
                    .arg(QLatin1String(colour), esc(label));
    return made + QStringLiteral("</p>");
}

// A time axis: a slot for every day of the period, empty days empty, long runs of them marked.
QString dayChart(const HistoryReport &report)
{
    // Starts at 1 rather than 0 because the height of one attempt is the plot's height divided by
    // this.
    qint64 most = 1;
    for (const HistoryReport::Day &day : report.days)
        most = std::max(most, day.attempts);
    // An open end of the period falls back on the first or last day that has rows. That needs a
    // list with at least one day, which is why html() returns before the charts when the report is
    // empty.
    const QDate first = report.period.from.isValid() ? report.period.from : report.days.first().day;
    const QDate last = report.period.to.isValid() ? report.period.to : report.days.last().day;
    const qint64 dayCount = std::max<qint64>(1, first.daysTo(last) + 1);
    const int plotWidth = kDayChartWidth - kDayChartLeft;
    const int plotHeight = kDayChartHeight - kDayChartTop - kDayChartBottom;
    const double slot = double(plotWidth) / dayCount;
    // A bar takes 80 % of its slot: 30 days give slots of 38.4 and bars of 30.7. A single day
    // would give a bar over 900 wide, so it is held to 48. In very long periods the bar grows to 1
    // unit, or to the whole slot where that is narrower still, so that it does not fade away or
    // overlap its neighbour.
    const double bar = std::clamp(slot * 0.8, std::min(1.0, slot), kWidestDayBar);
    const double perAttempt = double(plotHeight) / most;
    const double base = kDayChartTop + plotHeight;
    const auto xOf = [&](const QDate &day) { return kDayChartLeft + first.daysTo(day) * slot; };
    QString body;
    // Runs of days without an attempt, marked before anything is drawn over them.
    QDate previous = first.addDays(-1);
    // Both arguments are days outside the gap. With attempts on the 1st and the 10th, daysTo()
    // gives 9, so 8 days are empty and the mark runs from the 2nd to the 9th.
    const auto markGap = [&](const QDate &after, const QDate &before) {
        const qint64 empty = after.daysTo(before) - 1;
        if (empty < kLongGapDays)
            return;
        body +=
            rect("gap", xOf(after.addDays(1)), kDayChartTop, empty * slot, plotHeight, kGapColour,
                 ReportPage::tr("%1 to %2: no updates (%3 days)")
                     .arg(after.addDays(1).toString(Qt::ISODate),
                          before.addDays(-1).toString(Qt::ISODate), QString::number(empty)),
                 QStringLiteral(" data-days=\"%1\"").arg(empty));
    };
    // Each day is compared with the one before it, so the list has to be in date order. Starting
    // from the day before the period lets a gap at its very beginning count in full.
    for (const HistoryReport::Day &day : report.days) {
        markGap(previous, day.day);
        previous = day.day;
    }
    // The day after the period closes the last run; without this call, empty days at the end would
    // stay unmarked.
    markGap(previous, last.addDays(1));
    // The scale: nothing, half and the most in a day.
    for (const qint64 mark : {qint64(0), most / 2, most}) {
        // SVG's y grows downwards, so heights are taken off the base at 172. With 7 attempts at
        // most, half is 3 by whole-number division and its line lies at 172 - 3 * 160 / 7 = 103.4.
        // With 1 at most, half is 0 and the line falls on the base.
        const double y = base - mark * perAttempt;
        body += QStringLiteral("<line class=\"rule\" x1=\"%1\" x2=\"%2\" y1=\"%3\" y2=\"%3\"/>")
                    .arg(kDayChartLeft)
                    .arg(kDayChartWidth)
                    .arg(num(y));
        body += text(kDayChartLeft - 6, y + 4, QString::number(mark), "end");
    }
    // Labels on the axis at even steps of days, wherever the rows are.
    const qint64 labelEvery = (dayCount + kMostDayLabels - 1) / kMostDayLabels;
    for (qint64 i = 0; i < dayCount; i += labelEvery) {
        const QDate day = first.addDays(i);
        // mid(5) cuts the year and its hyphen off the ISO date. Above 366 days the same month and
        // day can occur twice, so the year stays.
        body += text(xOf(day) + slot / 2, kDayChartHeight - 8,
                     dayCount > 366 ? day.toString(Qt::ISODate) : day.toString(Qt::ISODate).mid(5),
                     "middle");
    }
    for (const HistoryReport::Day &day : report.days) {
        const QString date = day.day.toString(Qt::ISODate);
        const double x = xOf(day.day) + (slot - bar) / 2;
        double top = base;
        // The order here is the order of the stack, from the axis upwards. The scale comes from
        // the day's attempts, so these four counts must not add up to more than that, or the stack
        // would leave the plot.
        const std::tuple<const char *, qint64, const char *, QString> parts[] = {
            {"bar ok", day.ok, kOkColour, ReportPage::tr("%1: %2 ok")},
            {"bar failed", day.failed, kFailedColour, ReportPage::tr("%1: %2 failed")},
            {"bar unfinished", day.unfinished, kUnfinishedColour,
             ReportPage::tr("%1: %2 unfinished")},
            {"bar skipped", day.skipped, kSkippedColour,
             ReportPage::tr("%1: %2 left as they were")},
        };
        for (const auto &[cls, count, colour, title] : parts) {
            if (count <= 0)
                continue;
            // Each part sits on the one before it. With 10 attempts at most, one is 16 high: 6 ok
            // reach from 172 up to 76, and 2 failed from there to 44. Parts of zero are skipped
            // and leave no empty rectangle with a tooltip.
            const double height = count * perAttempt;
            top -= height;
            body += rect(cls, x, top, bar, height, colour, title.arg(date, QString::number(count)),
                         QStringLiteral(" data-day=\"%1\" data-count=\"%2\"").arg(date).arg(count));
        }
    }
    return svg("chart-days", kDayChartWidth, kDayChartHeight, body,
               ReportPage::tr("Attempts per day")) +
           legend({{ReportPage::tr("ok"), kOkColour},
                   {ReportPage::tr("failed"), kFailedColour},
                   {ReportPage::tr("unfinished"), kUnfinishedColour},
                   {ReportPage::tr("left as they were (already current)"), kSkippedColour},
                   {ReportPage::tr("no updates for a week or more"), kGapColour}});
}

QString yieldChart(const HistoryReport &report)
{
    // The 90 units on the right are room for the percentage written behind the track, which leaves
    // 320 for the bar.
    const int plotWidth = kBarChartWidth - kBarLabelWidth - 90;
    QString body;
    int row = 0;
    for (const HistoryReport::Group &station : report.stations) {
        const double y = row * kBarRowHeight + 4;
        // A station without first attempts has a negative yield. The bar needs a width of at least
        // 0, so it is clamped here, while the text below gets the raw value and shows a dash
        // instead of 0.0 %.
        const double yield = std::max(0.0, station.firstPassYield());
        body += text(kBarLabelWidth - 8, y + kBarHeight - 3,
                     shortened(keyText(station.key), kLongestChartName), "end");
        body += rect("track", kBarLabelWidth, y, plotWidth, kBarHeight, "#eceff1", QString());
        body += rect("bar yield", kBarLabelWidth, y, plotWidth * yield, kBarHeight, kYieldColour,
                     ReportPage::tr("%1: %2 of %3 units ok at the first attempt")
                         .arg(keyText(station.key), QString::number(station.firstPassOk),
                              QString::number(station.firstAttempts)),
                     QStringLiteral(" data-yield=\"%1\"").arg(yield));
        body += text(kBarLabelWidth + plotWidth + 6, y + kBarHeight - 3,
                     percent(station.firstPassYield()));
        ++row;
    }
    // Keeps the height of one row when there are no stations, so that the viewBox still has a
    // sensible shape.
    return svg("chart-yield", kBarChartWidth, std::max(1, row) * kBarRowHeight + 4, body,
               ReportPage::tr("First-pass yield per station"));
}

QString failureChart(const HistoryReport &report)
{
    const int shown = std::min(int(report.failures.size()), ReportPage::kChartedFailures);
    if (shown == 0)
        return QStringLiteral("<p class=\"none\">%1</p>").arg(esc(ReportPage::tr("No failures.")));
    // Relies on the list being sorted by count, highest first: this one gets the full 520 units,
    // and a failure seen 5 times against 20 gets 130. In another order bars would run out of the
    // chart.
    const qint64 most = report.failures.first().count;
    const int plotWidth = kBarChartWidth - 60;
    QString body;
    for (int i = 0; i < shown; ++i) {
        const HistoryReport::Failure &failure = report.failures.at(i);
        const double y = i * kFailureRowHeight;
        const QString what = failureText(failure);
        body += text(0, y + 14, shortened(what, kLongestFailureLabel));
        body += rect("bar failure", 0, y + 19, plotWidth * double(failure.count) / most, kBarHeight,
                     kFailedColour, what, QStringLiteral(" data-count=\"%1\"").arg(failure.count));
        body += text(plotWidth * double(failure.count) / most + 6, y + 19 + kBarHeight - 3,
                     QString::number(failure.count));
    }
    return svg("chart-failures", kBarChartWidth, shown * kFailureRowHeight, body,
               ReportPage::tr("The most frequent failures"));
}

QString firmwareChart(const HistoryReport &report)
{
    if (report.firmware.isEmpty())
        return QStringLiteral("<p class=\"none\">%1</p>")
            .arg(esc(ReportPage::tr("No unit's firmware is known.")));
    QList<int> models;
    QStringList versions;
    // Models and versions are collected in the order in which they first appear, which fixes the
    // rows and the colours. An empty firmware is kept as a version too and gets its own colour and
    // legend entry.
    for (const HistoryReport::Firmware &each : report.firmware) {
        if (!models.contains(each.model))
            models << each.model;
        if (!versions.contains(each.firmware))
            versions << each.firmware;
    }
    // The same version has the same colour in every model's row. From the ninth version on the
    // colours repeat, so there the tooltip and not the colour tells versions apart.
    const auto colourOf = [&versions](const QString &firmware) {
        return kFirmwareColours[versions.indexOf(firmware) % int(std::size(kFirmwareColours))];
    };
    const int plotWidth = kDayChartWidth - kBarLabelWidth - 20;
    QString body;
    for (int row = 0; row < models.size(); ++row) {
        const int model = models.at(row);
        qint64 units = 0;
        // The segments below are shares of this sum, so each model's row fills the same 1010 units
        // however many units it has; the label gives the number that the width does not.
        for (const HistoryReport::Firmware &each : report.firmware)
            units += each.model == model ? each.units : 0;
        const double y = row * kFirmwareRowHeight + 6;
        body += text(
            kBarLabelWidth - 8, y + 20,
            ReportPage::tr("Model %1 (%2 units)").arg(modelText(model), QString::number(units)),
            "end");
        double x = kBarLabelWidth;
        for (const HistoryReport::Firmware &each : report.firmware) {
            if (each.model != model)
                continue;
            const double width = plotWidth * double(each.units) / units;
            QString name = each.firmware.isEmpty() ? ReportPage::tr("(unknown)")
                                                   : shortened(each.firmware, kLongestName);
            // Added after the name was shortened, so the release is never what gets cut off.
            // Segments that differ just in their release share a colour, as the colour goes by
            // version alone.
            if (!each.release.isEmpty())
                name += QLatin1Char(' ') + ReportPage::releaseNote(each.release);
            body += rect("bar firmware", x, y, width, 30, colourOf(each.firmware),
                         ReportPage::tr("%1: %2 units").arg(name, QString::number(each.units)),
                         QStringLiteral(" data-units=\"%1\"").arg(each.units));
            // Narrow segments carry their text in the tooltip only. In a row of 40 units, 2 units
            // are 50.5 wide and get no label, 3 are 75.8 and do.
            if (width > 70)
                body += text(x + width / 2, y + 20,
                             QStringLiteral("%1 · %2").arg(name, QString::number(each.units)),
                             "middle", "inside");
            x += width;
        }
    }
    QList<std::pair<QString, const char *>> keys;
    for (const QString &version : qAsConst(versions))
        keys.append(
            {version.isEmpty() ? ReportPage::tr("(unknown)") : shortened(version, kLongestName),
             colourOf(version)});
    return svg("chart-firmware", kDayChartWidth, int(models.size()) * kFirmwareRowHeight + 6, body,
               ReportPage::tr("The firmware each model's units run")) +
           legend(keys);
}

QString table(const char *id, const QString &keyHeader, const QList<HistoryReport::Group> &groups)
{
    QString made = QStringLiteral("<table id=\"%1\"><thead><tr><th>%2</th>")
                       .arg(QLatin1String(id), esc(keyHeader));
    // These headings and the cells in the loop below are matched by position alone, so a column
    // has to be added, moved or removed in both lists.
    for (const QString &header :
         {ReportPage::tr("Attempts"), ReportPage::tr("Units"), ReportPage::tr("OK"),
          ReportPage::tr("Failed"), ReportPage::tr("Left as they were"),
          ReportPage::tr("Unfinished"), ReportPage::tr("First attempts"),
          ReportPage::tr("First-pass yield"), ReportPage::tr("Median time (s)"),
          ReportPage::tr("Units per hour")})
        made += QStringLiteral("<th class=\"n\">%1</th>").arg(esc(header));
    made += QStringLiteral("</tr></thead><tbody>");
    for (const HistoryReport::Group &group : groups) {
        made += QStringLiteral("<tr><td class=\"name\" title=\"%1\">%2</td>")
                    .arg(esc(keyText(group.key)), esc(shortened(keyText(group.key), kLongestName)));
        // The cells are numbers or a dash made in this file, and so go in without esc(), unlike
        // the group's key above.
        for (const QString &cell :
             {QString::number(group.attempts), QString::number(group.units),
              QString::number(group.ok), QString::number(group.failed),
              QString::number(group.skipped), QString::number(group.unfinished),
              QString::number(group.firstAttempts), percent(group.firstPassYield()),
              decimal(group.medianSeconds), decimal(group.unitsPerHour())})
            made += QStringLiteral("<td class=\"n\">%1</td>").arg(cell);
        made += QStringLiteral("</tr>");
    }
    return made + QStringLiteral("</tbody></table>");
}

// The organisation's releases and their rollout; a halted one is marked.
QString rolloutTable(const HistoryReport &report)
{
    // Taken once, so that all releases are judged at the same moment; otherwise the approved
    // groups and the state of one row could fall on two sides of a change.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QString made = QStringLiteral("<table id=\"table-rollout\"><thead><tr>");
    for (const QString &header :
         {ReportPage::tr("Release"), ReportPage::tr("Groups approved"), ReportPage::tr("State")})
        made += QStringLiteral("<th>%1</th>").arg(esc(header));
    for (const QString &header : {ReportPage::tr("Attempts"), ReportPage::tr("Failed"),
                                  ReportPage::tr("Failure share"), ReportPage::tr("Units on it")})
        made += QStringLiteral("<th class=\"n\">%1</th>").arg(esc(header));
    made += QStringLiteral("</tr></thead><tbody>");
    for (const ReleasePolicy::Entry &each : report.rollout) {
        made += QStringLiteral("<tr%1><td class=\"name\" title=\"%2\">%3</td><td>%4</td>"
                               "<td>%5</td>")
                    .arg(each.halted ? QStringLiteral(" class=\"halted\"") : QString(),
                         esc(each.sha256), esc(shortened(each.version, kLongestName)),
                         esc(each.approvedGroups(now).join(QStringLiteral(", "))),
                         esc(each.halted ? ReportPage::tr("halted") : each.state(now)));
        // A release nobody has tried passes -1, which shows a dash and avoids dividing by zero. 3
        // failures in 40 attempts show "7.5 %".
        for (const QString &cell :
             {QString::number(each.attempts), QString::number(each.failures),
              percent(each.attempts > 0 ? double(each.failures) / each.attempts : -1),
              QString::number(each.units)})
            made += QStringLiteral("<td class=\"n\">%1</td>").arg(cell);
        made += QStringLiteral("</tr>");
    }
    return made + QStringLiteral("</tbody></table>");
}

QString card(const QString &label, const QString &value, const char *id)
{
    return QStringLiteral("<div class=\"card\" id=\"%1\"><b>%2</b><span>%3</span></div>")
        .arg(QLatin1String(id), esc(value), esc(label));
}

QString section(const QString &title, const QString &content, const char *cls = "")
{
    // The title is escaped, the content is not: it has to be finished markup from one of the
    // helpers.
    return QStringLiteral("<section class=\"%1\"><h2>%2</h2>%3</section>")
        .arg(QLatin1String(cls), esc(title), content);
}

// The class names used by the helpers have to match those here. Seven columns of cards answer to
// the seven cards in html(). Lengths inside a chart are in its own units, so its text grows and
// shrinks with it. In print the grid becomes plain blocks, and print-color-adjust keeps the
// backgrounds, which browsers tend to drop and on which the legend's colour squares depend.
const char *const kStyle = R"(
@page { size: A4; margin: 12mm; }
* { box-sizing: border-box; }
body { margin: 0 auto; padding: 16px 20px; max-width: 1240px; color: #212121; background: #fff;
  font: 14px/1.4 "Noto Sans", "Noto Sans CJK JP", "DejaVu Sans", sans-serif; }
header { display: flex; flex-wrap: wrap; align-items: baseline; gap: 4px 16px;
  border-bottom: 2px solid #1565c0; margin-bottom: 12px; }
h1 { font-size: 22px; margin: 0 0 6px; }
header p { margin: 0 0 6px; color: #555; }
h2 { font-size: 15px; margin: 0 0 6px; }
.cards { display: grid; grid-template-columns: repeat(7, 1fr); gap: 10px; margin-bottom: 12px; }
.card { border: 1px solid #cfd8dc; border-radius: 6px; padding: 6px 10px; }
.card b { display: block; font-size: 22px; }
.card span { color: #555; font-size: 12px; }
.grid { display: grid; grid-template-columns: 1fr 1fr; gap: 12px 20px; }
section { break-inside: avoid; page-break-inside: avoid; margin-bottom: 10px; }
section.wide { grid-column: 1 / -1; }
tr.halted td { color: #b00020; font-weight: bold; }
svg.chart { width: 100%; height: auto; display: block; }
svg .label { font-size: 12px; fill: #333; }
svg .inside { font-size: 12px; fill: #fff; }
svg .rule { stroke: #e0e0e0; stroke-width: 1; }
.legend { margin: 4px 0 0; font-size: 12px; color: #444; }
.legend span { margin-right: 14px; white-space: nowrap; }
.legend i { display: inline-block; width: 10px; height: 10px; margin-right: 4px; }
table { border-collapse: collapse; width: 100%; font-size: 13px; }
th, td { border-bottom: 1px solid #e0e0e0; padding: 3px 6px; text-align: left; }
th { background: #eceff1; }
.n { text-align: right; font-variant-numeric: tabular-nums; }
.none { color: #555; }
td.name { max-width: 24em; overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }
footer { margin-top: 12px; border-top: 1px solid #cfd8dc; color: #555; font-size: 12px; }
@media print {
  body { max-width: none; padding: 0; font-size: 10pt; }
  .cards { grid-template-columns: repeat(3, 1fr); }
  .grid { display: block; }
  th { background: none; border-bottom: 1px solid #000; }
  * { -webkit-print-color-adjust: exact; print-color-adjust: exact; }
}
)";

} // namespace

QString ReportPage::html(const HistoryReport &report, const QString &source)
{
    const QString from = report.period.from.isValid() ? report.period.from.toString(Qt::ISODate)
                                                      : QStringLiteral("…");
    const QString to =
        report.period.to.isValid() ? report.period.to.toString(Qt::ISODate) : QStringLiteral("…");
    QString scope = tr("%1 to %2").arg(from, to);
    scope +=
        QStringLiteral(" · ") +
        (report.station.isEmpty() ? tr("every station")
                                  : tr("station %1").arg(shortened(report.station, kLongestName)));
    const QString title = tr("Fleet report");
    // All four values go in with one arg() call, so that percent signs in the style sheet or in a
    // station's name are not taken for markers.
    QString page =
        QStringLiteral("<!DOCTYPE html>\n<html lang=\"%1\"><head><meta charset=\"utf-8\">"
                       "<meta name=\"viewport\" content=\"width=device-width\">"
                       "<title>%2 %3</title><style>%4</style></head><body>")
            //: The language code of the report page: that of this translation.
            .arg(tr("en"), esc(title), esc(scope), QLatin1String(kStyle));
    page += QStringLiteral("<header><h1>%1</h1><p>%2</p><p>%3</p><p>%4</p></header>")
                .arg(esc(title), esc(scope), esc(tr("From %1").arg(source)),
                     esc(tr("Made %1").arg(QDateTime::currentDateTime().toString(
                         QStringLiteral("yyyy-MM-dd HH:mm")))));
    const HistoryReport::Group &total = report.total;
    page += QStringLiteral("<div class=\"cards\">") +
            card(tr("Attempts"), QString::number(total.attempts), "total-attempts") +
            card(tr("Units"), QString::number(total.units), "total-units") +
            card(tr("OK"), QString::number(total.ok), "total-ok") +
            card(tr("Failed"), QString::number(total.failed), "total-failed") +
            card(tr("Left as they were"), QString::number(total.skipped), "total-skipped") +
            card(tr("Unfinished"), QString::number(total.unfinished), "total-unfinished") +
            card(tr("First-pass yield"), percent(total.firstPassYield()), "total-yield") +
            QStringLiteral("</div>");
    // Made before the test for an empty report because both ways out of this function end with it.
    const QString footer = QStringLiteral("<footer id=\"definitions\"><p>%1</p></footer>")
                               .arg(esc(ReportDefinitions::text()));
    // Past this point the helpers may count on there being rows; dayChart() takes the first and
    // last day without looking. The cards above have already been written, so an empty report
    // still shows its zeros.
    if (report.isEmpty()) {
        page += QStringLiteral("<p class=\"none\" id=\"empty\">%1</p>")
                    .arg(esc(tr("No updates recorded in this period.")));
        return page + footer + QStringLiteral("</body></html>\n");
    }
    page += QStringLiteral("<div class=\"grid\">");
    page += section(tr("Attempts per day"), dayChart(report), "wide");
    page += section(tr("First-pass yield per station"), yieldChart(report));
    page += section(tr("The ten most frequent failures"), failureChart(report));
    page += section(tr("The firmware each model's units run"), firmwareChart(report), "wide");
    page +=
        section(tr("Per station"), table("table-stations", tr("Station"), report.stations), "wide");
    page += section(tr("Per operator"), table("table-operators", tr("Operator"), report.operators),
                    "wide");
    // These last tables appear only if the report has something for them. They stay inside the
    // grid, which is closed in the return statement.
    if (report.hasWorkOrders())
        page += section(tr("Per work order"),
                        table("table-work-orders", tr("Work order"), report.workOrders), "wide");
    if (report.hasLoginRoles)
        page += section(tr("Per login role"),
                        table("table-login-roles", tr("Login role"), report.loginRoles), "wide");
    if (report.hasRollout)
        page += section(tr("The organisation's releases: rollout"), rolloutTable(report), "wide");
    return page + QStringLiteral("</div>") + footer + QStringLiteral("</body></html>\n");
}

QString ReportPage::releaseNote(const QString &release)
{
    // As many digits as the bench shows of a key's id: enough to tell releases apart.
    constexpr int kShownDigits = 16;
    // left() returns the whole string if it is shorter than 16. The result is printable but not
    // HTML-escaped, so a caller that puts it in the page has to pass it through esc(), as rect()
    // and text() do.
    return release.isEmpty()
               ? QString()
               : tr("(release %1)").arg(TextEscape::printable(release.left(kShownDigits)));
}

SafeFileWriter::Result ReportPage::write(const HistoryReport &report, const QString &source,
                                         const QString &path)
{
    // UTF-8 has to agree with the charset that html() declares in the page's head. The whole page
    // is built in memory first, and the writer's result goes to the caller unchanged.
    return SafeFileWriter::write(path, html(report, source).toUtf8());
}
