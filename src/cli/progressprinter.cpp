/*
 * Shows the course of an update in one of three modes: bars redrawn in place on a terminal, plain
 * lines at percentage steps, or one JSON object per line. progress() stores each report in a row
 * per monitor name and package, and the mode decides whether that report is printed, skipped or
 * drawn. Other text must not land among the bars, so the methods that print it first call
 * clearBars(), then write, then call redraw(true). The widths of the drawn bars link the two:
 * redraw() records them and clearBars() uses them to find its way back up.
 */
#include "progressprinter.h"

#include "base/textescape.h"
#include "history/historyentry.h"
#include "history/resultfields.h"
#include "update/exitcode.h"
#include "update/updatepackage.h"

#include <QJsonDocument>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
// The Windows runtime has these functions under underscored names; the mapping lets modeFor() use
// one spelling on every platform.
#define isatty _isatty
#define fileno _fileno
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

// Carriage return to the first column, then the ANSI sequence that erases the whole line. kLineUp
// moves the cursor up by one line and leaves its column alone, so the two are sent in that order.
constexpr const char *kClearLine = "\r\x1b[2K";
constexpr const char *kLineUp = "\x1b[1A";

// Rounds down, so 100 appears only once bytes reach the total: 999 of 1000 gives 99. An unknown
// total of 0 gives 0 instead of a division by zero.
int percentOf(qint64 bytes, qint64 total)
{
    return total > 0 ? int(bytes * 100 / total) : 0;
}

QString stateName(int state)
{
    switch (state) {
    case ProgressErasing:
        return QStringLiteral("erasing");
    case ProgressWriting:
        return QStringLiteral("writing");
    // Any state that is neither erasing nor writing is reported as done.
    default:
        return QStringLiteral("done");
    }
}

// Minutes are not carried into hours and seconds are padded to two digits: 75 gives "1:15", 3605
// gives "60:05".
QString duration(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// Terminal columns taken by one code point: 2 in the listed East Asian ranges, 1 for everything
// else, combining marks included.
int charWidth(uint code)
{
    const bool wide = (code >= 0x1100 && code <= 0x115F) || (code >= 0x2E80 && code <= 0xA4CF) ||
                      (code >= 0xAC00 && code <= 0xD7A3) || (code >= 0xF900 && code <= 0xFAFF) ||
                      (code >= 0xFE30 && code <= 0xFE4F) || (code >= 0xFF00 && code <= 0xFF60) ||
                      (code >= 0xFFE0 && code <= 0xFFE6) || (code >= 0x20000 && code <= 0x3FFFD);
    return wide ? 2 : 1;
}

} // namespace

ProgressPrinter::ProgressPrinter(Mode mode, QTextStream &out, QTextStream &err)
    : m_mode(mode), m_out(out), m_err(err)
{
}

// JSON wins even on a terminal. Otherwise the process's stdout is asked, not the stream handed to
// the constructor, so the two are expected to be the same output.
ProgressPrinter::Mode ProgressPrinter::modeFor(bool json)
{
    if (json)
        return Mode::Json;
    return isatty(fileno(stdout)) ? Mode::Terminal : Mode::Lines;
}

int ProgressPrinter::displayWidth(const QString &text)
{
    int width = 0;
    // Goes by code points, not QString's UTF-16 units, so a character stored as a surrogate pair
    // is measured once.
    for (const uint code : text.toUcs4())
        width += charWidth(code);
    return width;
}

QString ProgressPrinter::fitted(const QString &text, int columns)
{
    QString kept;
    int width = 0;
    for (const uint code : text.toUcs4()) {
        width += charWidth(code);
        // Stops before the character that would pass the limit, never inside one: three
        // double-width characters in 5 columns leave two, 4 columns wide.
        if (width > columns)
            break;
        const char32_t point = code;
        kept += QString::fromUcs4(&point, 1);
    }
    return kept;
}

int ProgressPrinter::columns() const
{
    // A positive m_columns overrides the terminal's own width.
    if (m_columns > 0)
        return m_columns;
#ifndef Q_OS_WIN
    // Asked before every redraw, so a resized terminal gets lines of its new width.
    winsize size = {};
    // A reported width of 0 is passed over, since clearBars() divides by the result.
    if (::ioctl(fileno(stdout), TIOCGWINSZ, &size) == 0 && size.ws_col > 0)
        return size.ws_col;
#endif
    return kDefaultColumns;
}

bool ProgressPrinter::writable() const
{
    // Output that could not be written is lost, never retried: the transfer goes on regardless.
    return m_out.status() == QTextStream::Ok;
}

void ProgressPrinter::print(const QString &line)
{
    if (!writable())
        return;
    // Flushed line by line, so a reader on a pipe sees each event when it happens and not when a
    // buffer fills.
    m_out << line << '\n';
    m_out.flush();
}

void ProgressPrinter::printJson(const QJsonObject &event)
{
    if (!writable())
        return;
    m_out << QJsonDocument(event).toJson(QJsonDocument::Compact) << '\n';
    m_out.flush();
}

// Finds the row by name and package type together, or appends a new one. The reference points into
// m_rows, so it must not be kept across another call that may append.
ProgressPrinter::Row &ProgressPrinter::row(const QString &name, int binType)
{
    for (Row &existing : m_rows)
        if (existing.name == name && existing.binType == binType)
            return existing;
    Row added;
    added.name = name;
    added.binType = binType;
    m_rows.append(added);
    return m_rows.last();
}

void ProgressPrinter::identity(const Monitor &monitor, const DeviceInfo &info)
{
    if (m_mode == Mode::Json) {
        printJson({{"event", "identity"},
                   {"serial", info.serialText()},
                   {"path", monitor.path},
                   {"model", info.model},
                   {"hw_revision", ResultFields::revisionByte(info.hwRevision)},
                   {"firmware", info.firmwareText()}});
        return;
    }
    // The bars are taken away first so that the line scrolls up above them, and the forced redraw
    // puts them back underneath.
    clearBars();
    print(tr("%1: model %2, hardware revision %3, firmware %4")
              .arg(TextEscape::printable(monitor.name), ResultFields::hex(info.model, 2),
                   ResultFields::hex(ResultFields::revisionByte(info.hwRevision), 2),
                   TextEscape::printable(info.firmwareText())));
    redraw(true);
}

void ProgressPrinter::progress(const Monitor &monitor, int binType, int state, qint64 bytes,
                               qint64 total)
{
    Row &current = row(monitor.name, binType);
    // An invalid lastEmit means the row has not been reported yet, so a first report counts as a
    // state change and is shown at once.
    const bool stateChanged = current.state != state || !current.lastEmit.isValid();
    // Must run before the assignments below: current.bytes still holds the previous count here,
    // and that is the starting point for the rate in barLine().
    if (state == ProgressWriting && !current.writing.isValid()) {
        current.writing.start();
        current.writingFromBytes = current.bytes;
    }
    current.state = state;
    current.bytes = bytes;
    current.total = total;

    switch (m_mode) {
    case Mode::Json: {
        // Reports within one state are thinned out by time, while a change of state always gets
        // through. The counts are stored in the row either way.
        if (!stateChanged && current.lastEmit.elapsed() < kProgressIntervalMs)
            return;
        current.lastEmit.start();
        printJson({{"event", "progress"},
                   {"serial", monitor.serial},
                   {"path", monitor.path},
                   {"package", packageName(binType)},
                   {"state", stateName(state)},
                   {"bytes", bytes},
                   {"total", total},
                   {"percent", percentOf(bytes, total)}});
        return;
    }
    case Mode::Lines: {
        // Nothing is timed in this mode; starting the timer only marks the row as reported for the
        // next stateChanged test.
        current.lastEmit.start();
        // The integer division rounds down to a whole step: with a step of 10, 37% becomes 30, and
        // nothing is printed again until 40% or a new state.
        const int step = percentOf(bytes, total) / kLineStepPercent * kLineStepPercent;
        if (!stateChanged && step == current.lastStepPercent)
            return;
        current.lastStepPercent = step;
        const QString name = TextEscape::printable(monitor.name);
        if (state == ProgressErasing)
            print(tr("%1: %2 package: erasing flash, do not power off")
                      .arg(name, packageName(binType)));
        else if (state == ProgressDone)
            print(
                tr("%1: %2 package: all %3 bytes sent").arg(name, packageName(binType)).arg(total));
        else
            print(tr("%1: %2 package: %3% (%4 of %5 bytes)")
                      .arg(name, packageName(binType))
                      .arg(step)
                      .arg(bytes)
                      .arg(total));
        return;
    }
    case Mode::Terminal:
        current.lastEmit.start();
        // A change of state is drawn immediately; plain byte counts wait for redraw()'s interval.
        redraw(stateChanged);
        return;
    }
}

void ProgressPrinter::result(const Monitor &monitor, const HistoryEntry &entry)
{
    const bool transferred = entry.outcome == HistoryEntry::Outcome::Ok;
    const QString read =
        verificationText(entry.verification, entry.firmwareAfter, entry.buildVersion);
    if (m_mode == Mode::Json) {
        QJsonObject event{{"event", "result"}};
        event = ResultFields::object(ResultFields::monitor(entry), event);
        event = ResultFields::object(ResultFields::provenance(entry), event);
        printJson(ResultFields::object(ResultFields::outcome(entry), event));
        return;
    }
    // Separate from transferred: a transfer can succeed and the entry still carry a failing code.
    // In that case the line below explains it with the verification text, not with the entry's
    // message.
    const bool failed = entry.code != ExitCode::kOk;
    if (failed)
        for (Row &each : m_rows)
            each.failed = each.failed || each.name == monitor.name;
    if (m_mode == Mode::Terminal)
        redraw(true);
    const QString name = TextEscape::printable(monitor.name);
    QString line;
    if (transferred && !failed)
        line = tr("%1: %2").arg(name, read.isEmpty() ? updateResultText(ResultOk) : read);
    else if (transferred)
        line = tr("%1: failed (%2): %3").arg(name).arg(entry.code).arg(read);
    else if (!failed)
        line = tr("%1: %2").arg(name, entry.message);
    else
        line = tr("%1: failed (%2): %3").arg(name).arg(entry.code).arg(entry.message);
    if (!entry.reason.isEmpty())
        line += QLatin1Char(' ') + tr("[%1]").arg(TextEscape::printable(entry.reason));
    // Outcomes go to stdout in every mode: they are what a script reads.
    clearBars();
    print(line);
    redraw(true);
}

// Returns an empty string when there was no verification; result() relies on that to fall back to
// the general success text.
QString ProgressPrinter::verificationText(HistoryEntry::Verification verification,
                                          const QString &firmwareAfter, const QString &buildVersion)
{
    switch (verification) {
    case HistoryEntry::Verification::Verified:
        return tr("updated; after its restart it runs %1.")
            .arg(TextEscape::printable(firmwareAfter));
    case HistoryEntry::Verification::NotTaken:
        return tr("the update did not take: after its restart it runs %1, not %2.")
            .arg(TextEscape::printable(firmwareAfter), TextEscape::printable(buildVersion));
    case HistoryEntry::Verification::NotBack:
        return tr("the monitor did not come back from its restart in time.");
    case HistoryEntry::Verification::None:
        break;
    }
    return QString();
}

void ProgressPrinter::verification(const Monitor &monitor, HistoryEntry::Verification verification,
                                   const QString &firmwareAfter, const QString &buildVersion,
                                   bool notBackFails)
{
    // A monitor that was not seen again counts as a failure only if the caller says so through
    // notBackFails; otherwise it gets the milder "no restart seen" wording.
    const bool notBack = verification == HistoryEntry::Verification::NotBack;
    const QString read = notBack && !notBackFails
                             ? tr("updated; no restart seen, not read again.")
                             : verificationText(verification, firmwareAfter, buildVersion);
    const QString name = TextEscape::printable(monitor.name);
    const bool failed =
        verification != HistoryEntry::Verification::Verified && (!notBack || notBackFails);
    const QString line =
        failed ? tr("%1: failed: %2").arg(name, read) : tr("%1: %2").arg(name, read);
    if (m_mode == Mode::Json) {
        printJson(QJsonObject{
            {"event", "verification"},
            {"serial", monitor.serial},
            {"path", monitor.path},
            {ResultFields::firmwareAfterKey(),
             firmwareAfter.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(firmwareAfter)},
            {ResultFields::verificationKey(), HistoryEntry::verificationName(verification)},
            {"message", line}});
        return;
    }
    clearBars();
    print(line);
    redraw(true);
}

void ProgressPrinter::note(const QString &text)
{
    // Both streams may end on the same terminal. The sequences that erase the bars have to be
    // flushed from m_out before the text goes to m_err, or they would arrive later and wipe out
    // the note.
    clearBars();
    if (writable())
        m_out.flush();
    m_err << text << '\n';
    m_err.flush();
    redraw(true);
}

void ProgressPrinter::event(const QString &kind, const QJsonObject &fields, const QString &text)
{
    // The text reaches m_err in every mode; JSON mode adds the object on m_out.
    note(text);
    if (m_mode != Mode::Json)
        return;
    // The caller's fields go in first, so "event" and "message" set here replace fields of the
    // same name.
    QJsonObject event = fields;
    event.insert(QStringLiteral("event"), kind);
    event.insert(QStringLiteral("message"), text);
    printJson(event);
}

// Builds a line from label, bar and tail. The bar is the part that gives way: it shrinks and then
// disappears as the terminal gets narrower, and only after that is the text itself cut.
QString ProgressPrinter::barLine(const Row &row, int columns) const
{
    const int percent = percentOf(row.bytes, row.total);
    const QString label = QStringLiteral("%1 %2 ")
                              .arg(TextEscape::printable(row.name), -12)
                              .arg(packageName(row.binType), -11);
    QString tail = tr("%1% %2/%3 KiB").arg(percent, 3).arg(row.bytes / 1024).arg(row.total / 1024);
    if (row.failed) {
        tail += QLatin1Char(' ') + tr("failed");
    } else if (row.state == ProgressErasing) {
        tail += QLatin1Char(' ') + tr("erasing flash");
    } else if (row.state == ProgressDone) {
        tail += QLatin1Char(' ') + tr("done");
    } else if (row.writing.isValid() && row.writing.elapsed() > 0) {
        // Bytes per second since writing began, without those counted earlier. For example 204800
        // bytes in 4000 ms are 51200 bytes/s, shown as 50.0 KiB/s; with 512000 bytes to go, 10
        // seconds or "0:10" are left.
        const double rate =
            double(row.bytes - row.writingFromBytes) * 1000.0 / row.writing.elapsed();
        // While no byte has been added since writing began there is no rate to divide by, so no
        // estimate is shown.
        if (rate > 0) {
            const qint64 left = qint64(double(row.total - row.bytes) / rate);
            tail += QLatin1Char(' ') +
                    tr("%1 KiB/s, %2 left").arg(rate / 1024.0, 0, 'f', 1).arg(duration(left));
        }
    }
    // The last column stays free: a line that fills it makes some terminals wrap.
    const int usable = columns - 1;
    const int room = usable - displayWidth(label) - displayWidth(tail) - 3; // "[", "] "
    QString bar;
    if (room >= kMinBarWidth) {
        const int width = qMin(kBarWidth, room);
        // With a width of 20 and 45%, 9 cells are "#" and the other 11 are ".".
        const int filled = percent * width / 100;
        bar = QLatin1Char('[') + QString(filled, QLatin1Char('#')) +
              QString(width - filled, QLatin1Char('.')) + QStringLiteral("] ");
    }
    return fitted(label + bar + tail, usable);
}

// Relies on the cursor standing on the line below the last bar, so each step goes up one line and
// then erases it. It does not flush; the caller's next write does. With no recorded widths it does
// nothing, which makes repeated calls harmless.
void ProgressPrinter::clearBars()
{
    if (m_mode != Mode::Terminal || m_drawnWidths.isEmpty())
        return;
    if (!writable()) {
        // The recorded widths are dropped, since bars can no longer be erased through a failed
        // stream.
        m_drawnWidths.clear();
        return;
    }
    // A terminal made narrower since the bars were drawn has wrapped them onto more lines.
    const int width = columns();
    for (const int drawn : m_drawnWidths) {
        // Lines the bar takes at the present width, rounded up: 79 columns on a terminal now 40
        // wide give (79 + 39) / 40 = 2. The minimum of 1 covers an empty bar, whose line break
        // still used a line.
        const int lines = qMax(1, (drawn + width - 1) / width);
        for (int i = 0; i < lines; ++i)
            m_out << kLineUp << kClearLine;
    }
    m_drawnWidths.clear();
}

void ProgressPrinter::redraw(bool force)
{
    if (m_mode != Mode::Terminal || !writable())
        return;
    // One timer serves all rows, so several monitors reporting at once still share a single redraw
    // per interval. Callers that have just cleared the bars pass force, or the bars would stay
    // away until a later report.
    if (!force && m_lastRedraw.isValid() && m_lastRedraw.elapsed() < kProgressIntervalMs)
        return;
    m_lastRedraw.start();
    clearBars();
    const int width = columns();
    for (const Row &row : m_rows) {
        const QString line = barLine(row, width);
        m_out << kClearLine << line << '\n';
        // Measured from the line as cut by barLine(), because clearBars() needs the width that was
        // really drawn.
        m_drawnWidths.append(displayWidth(line));
    }
    m_out.flush();
}
