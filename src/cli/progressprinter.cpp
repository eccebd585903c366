#include "progressprinter.h"

#include "update/exitcode.h"
#include "update/updatepackage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

#include <cstdio>

#ifdef Q_OS_WIN
#include <io.h>
#define isatty _isatty
#define fileno _fileno
#else
#include <unistd.h>
#endif

namespace {

constexpr const char *kClearLine = "\r\x1b[2K";
constexpr const char *kLineUp = "\x1b[1A";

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
    default:
        return QStringLiteral("done");
    }
}

QString duration(qint64 seconds)
{
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

} // namespace

ProgressPrinter::ProgressPrinter(Mode mode, QTextStream &out, QTextStream &err)
    : m_mode(mode), m_out(out), m_err(err)
{
}

ProgressPrinter::Mode ProgressPrinter::modeFor(bool json)
{
    if (json)
        return Mode::Json;
    return isatty(fileno(stdout)) ? Mode::Terminal : Mode::Lines;
}

ProgressPrinter::Row &ProgressPrinter::row(const QString &serial, int binType)
{
    for (Row &existing : m_rows)
        if (existing.serial == serial && existing.binType == binType)
            return existing;
    Row added;
    added.serial = serial;
    added.binType = binType;
    m_rows.append(added);
    return m_rows.last();
}

void ProgressPrinter::identity(const QString &serial, const QString &path, const DeviceInfo &info)
{
    if (m_mode == Mode::Json) {
        const QJsonObject event{{"event", "identity"},
                                {"serial", serial},
                                {"path", path},
                                {"model", info.model},
                                {"hw_revision", info.hwRevision},
                                {"firmware", info.firmwareText()}};
        m_out << QJsonDocument(event).toJson(QJsonDocument::Compact) << '\n';
        m_out.flush();
        return;
    }
    clearBars();
    m_out << tr("%1: model %2, hardware revision %3, firmware %4")
                 .arg(serial, info.modelText())
                 .arg(info.hwRevision)
                 .arg(info.firmwareText())
          << '\n';
    m_out.flush();
    redraw(true);
}

void ProgressPrinter::progress(const QString &serial, int binType, int state, qint64 bytes,
                               qint64 total)
{
    Row &current = row(serial, binType);
    const bool stateChanged = current.state != state || !current.lastEmit.isValid();
    if (state == ProgressWriting && !current.writing.isValid()) {
        current.writing.start();
        current.writingFromBytes = current.bytes;
    }
    current.state = state;
    current.bytes = bytes;
    current.total = total;

    switch (m_mode) {
    case Mode::Json: {
        if (!stateChanged && current.lastEmit.elapsed() < kProgressIntervalMs)
            return;
        current.lastEmit.start();
        const QJsonObject event{{"event", "progress"},
                                {"serial", serial},
                                {"package", packageName(binType)},
                                {"state", stateName(state)},
                                {"bytes", bytes},
                                {"total", total},
                                {"percent", percentOf(bytes, total)}};
        m_out << QJsonDocument(event).toJson(QJsonDocument::Compact) << '\n';
        m_out.flush();
        return;
    }
    case Mode::Lines: {
        current.lastEmit.start();
        const int step = percentOf(bytes, total) / kLineStepPercent * kLineStepPercent;
        if (!stateChanged && step == current.lastStepPercent)
            return;
        current.lastStepPercent = step;
        if (state == ProgressErasing)
            m_out << tr("%1: %2 package: erasing flash, do not power off")
                         .arg(serial, packageName(binType))
                  << '\n';
        else if (state == ProgressDone)
            m_out << tr("%1: %2 package: all %3 bytes sent")
                         .arg(serial, packageName(binType))
                         .arg(total)
                  << '\n';
        else
            m_out << tr("%1: %2 package: %3% (%4 of %5 bytes)")
                         .arg(serial, packageName(binType))
                         .arg(step)
                         .arg(bytes)
                         .arg(total)
                  << '\n';
        m_out.flush();
        return;
    }
    case Mode::Terminal:
        current.lastEmit.start();
        redraw(stateChanged);
        return;
    }
}

void ProgressPrinter::result(const QString &serial, const QString &path, const UpdateReport &report)
{
    const int code = ExitCode::forResult(report.code);
    const QString message = updateResultText(report.code);
    if (m_mode == Mode::Json) {
        QJsonObject event{{"event", "result"},
                          {"serial", serial},
                          {"path", path},
                          {"code", code},
                          {"message", message}};
        if (!report.reason.isEmpty())
            event.insert("reason", report.reason);
        if (report.failedPackage != UpdateReport::kNoPackage) {
            event.insert("failed_package", packageName(report.failedPackage));
            event.insert("failed_frame", report.failedFrame);
        }
        m_out << QJsonDocument(event).toJson(QJsonDocument::Compact) << '\n';
        m_out.flush();
        return;
    }
    if (m_mode == Mode::Terminal)
        redraw(true);
    QString line = code == ExitCode::kOk
                       ? tr("%1: %2").arg(serial, message)
                       : tr("%1: failed (%2): %3").arg(serial).arg(code).arg(message);
    if (!report.reason.isEmpty())
        line += QLatin1Char(' ') + tr("[%1]").arg(report.reason);
    // Outcomes go to stdout in every mode: they are what a script reads.
    clearBars();
    m_out << line << '\n';
    m_out.flush();
    redraw(true);
}

void ProgressPrinter::note(const QString &text)
{
    clearBars();
    m_out.flush();
    m_err << text << '\n';
    m_err.flush();
    redraw(true);
}

QString ProgressPrinter::barLine(const Row &row) const
{
    const int percent = percentOf(row.bytes, row.total);
    const int filled = percent * kBarWidth / 100;
    QString line = tr("%1 %2 [%3%4] %5% %6/%7 KiB")
                       .arg(row.serial, -12)
                       .arg(packageName(row.binType), -11)
                       .arg(QString(filled, QLatin1Char('#')))
                       .arg(QString(kBarWidth - filled, QLatin1Char('.')))
                       .arg(percent, 3)
                       .arg(row.bytes / 1024)
                       .arg(row.total / 1024);
    if (row.state == ProgressErasing) {
        line += QLatin1Char(' ') + tr("erasing flash");
    } else if (row.state == ProgressDone) {
        line += QLatin1Char(' ') + tr("done");
    } else if (row.writing.isValid() && row.writing.elapsed() > 0) {
        const double rate =
            double(row.bytes - row.writingFromBytes) * 1000.0 / row.writing.elapsed();
        if (rate > 0) {
            const qint64 left = qint64(double(row.total - row.bytes) / rate);
            line += QLatin1Char(' ') +
                    tr("%1 KiB/s, %2 left").arg(rate / 1024.0, 0, 'f', 1).arg(duration(left));
        }
    }
    return line;
}

void ProgressPrinter::clearBars()
{
    if (m_mode != Mode::Terminal)
        return;
    for (int i = 0; i < m_barsDrawn; ++i)
        m_out << kLineUp << kClearLine;
    m_barsDrawn = 0;
}

void ProgressPrinter::redraw(bool force)
{
    if (m_mode != Mode::Terminal)
        return;
    if (!force && m_lastRedraw.isValid() && m_lastRedraw.elapsed() < kProgressIntervalMs)
        return;
    m_lastRedraw.start();
    clearBars();
    for (const Row &row : m_rows)
        m_out << kClearLine << barLine(row) << '\n';
    m_barsDrawn = m_rows.size();
    m_out.flush();
}
