/*
 * Turns one update history row into a printable page: a title, a QR code, a column of labels and
 * values, and a closing note. fields() settles the wording of the values, paint() lays them out on
 * whatever paged device it is given, and pdf() runs paint() on a PDF writer in memory, whose bytes
 * write() hands to the file writer. Lengths are kept in millimetres and converted with the
 * device's resolution, so the same layout serves a printer and a PDF. Nothing is kept between
 * calls: the page depends on the row, the paper, and the locale, time zone and translation in
 * force.
 */
#include "servicerecord.h"

#include "base/textescape.h"
#include "history/historyentry.h"
#include "history/report/qrcode.h"
#include "history/resultfields.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QRegularExpression>
#include <QtGui/qtguiglobal.h>

#if QT_CONFIG(pdf)
#include <QPdfWriter>
#endif

namespace {

constexpr qreal kMmPerInch = 25.4;
constexpr qreal kPointsPerInch = 72.0;
constexpr qreal kTitlePt = 18.0;
constexpr qreal kTextPt = 10.0;
constexpr qreal kDigestPt = 8.0;
constexpr qreal kSmallPt = 8.0;
// Includes the gap before the values: a label wraps at this width less kLineGapMm, and values
// start at the full width.
constexpr qreal kLabelColumnMm = 62.0;
constexpr qreal kLineGapMm = 1.6;
constexpr qreal kRuleGapMm = 4.0;
const QChar kNone(0x2014); // an em dash: nothing known

// What the unit or the record says, with control and hidden characters made visible: a page
// shows what the row holds, never a line break or a direction change smuggled into a field.
QString orNone(const QString &text)
{
    // Only empty text becomes the dash; a field of blanks goes through the escaping like other
    // text.
    return text.isEmpty() ? QString(kNone) : TextEscape::printable(text);
}

// "2027-01-05 10:15:03 UTC+01:00 (CET)": the station's local time, and which it is.
QString localTime(const QDateTime &utc)
{
    if (!utc.isValid())
        return kNone;
    const QDateTime local = utc.toLocalTime();
    // The sign is written apart from the digits, which use absolute values. At -210 minutes that
    // gives "UTC-03:30"; at -30 the hours divide to 0 and would lose the minus otherwise.
    const int offsetMin = local.offsetFromUtc() / 60;
    const QString offset = QStringLiteral("UTC%1%2:%3")
                               .arg(offsetMin < 0 ? QLatin1Char('-') : QLatin1Char('+'))
                               .arg(qAbs(offsetMin) / 60, 2, 10, QLatin1Char('0'))
                               .arg(qAbs(offsetMin) % 60, 2, 10, QLatin1Char('0'));
    QString text =
        local.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) + QLatin1Char(' ') + offset;
    const QString zone = local.timeZoneAbbreviation();
    // A zone without a short name can be given as its offset, which is not worth printing twice.
    if (!zone.isEmpty() && zone != offset)
        text += QStringLiteral(" (%1)").arg(zone);
    return text;
}

QString verificationText(const HistoryEntry &row)
{
    // There is no default case, so a compiler can warn when a new verification value is left out
    // here. None leaves the switch for the text at the end.
    switch (row.verification) {
    case HistoryEntry::Verification::Verified:
        return ServiceRecord::tr("Verified: after its restart the unit runs %1")
            .arg(orNone(row.firmwareAfter));
    case HistoryEntry::Verification::NotTaken:
        return ServiceRecord::tr("Not taken: after its restart the unit runs %1, not %2")
            .arg(orNone(row.firmwareAfter), orNone(row.buildVersion));
    case HistoryEntry::Verification::NotBack:
        return ServiceRecord::tr("Not read: the unit did not come back from its restart in time");
    case HistoryEntry::Verification::None:
        break;
    }
    return ServiceRecord::tr("Not read again after the update");
}

// Takes the best evidence first: the version read back, then the sent version for an update that
// ended ok, then the earlier version where nothing was sent. Failed, stopped, interrupted and
// running rows without a reading get the dash, since what the unit runs is not known.
QString firmwareAfterText(const HistoryEntry &row)
{
    if (!row.firmwareAfter.isEmpty())
        return orNone(row.firmwareAfter);
    if (row.outcome == HistoryEntry::Outcome::Ok)
        return ServiceRecord::tr("%1 (installed; not read back)").arg(orNone(row.buildVersion));
    if (row.outcome == HistoryEntry::Outcome::Current ||
        row.outcome == HistoryEntry::Outcome::OlderPackage)
        return ServiceRecord::tr("%1 (unchanged)").arg(orNone(row.firmwareBefore));
    return kNone;
}

QString durationText(qint64 ms)
{
    // A negative duration means none is known; 0 is a real value and prints as "0 min 0 s".
    if (ms < 0)
        return kNone;
    // Rounds to the nearest second before splitting, so the seconds never reach 60: 59,600 ms
    // becomes 60 seconds and prints as "1 min 0 s".
    const qint64 seconds = (ms + 500) / 1000;
    return ServiceRecord::tr("%1 min %2 s").arg(seconds / 60).arg(seconds % 60);
}

// No ligatures: the page's text is copied and searched as it reads ("fi", not "ﬁ").
QFont font(qreal points, bool bold = false)
{
    QFont made;
    made.setPointSizeF(points);
    made.setBold(bold);
    made.setStyleStrategy(QFont::PreferNoShaping);
    return made;
}

QFont digestFont()
{
    QFont made(QStringLiteral("monospace"));
    // Lets Qt choose another fixed-width face where no family is called "monospace".
    made.setStyleHint(QFont::TypeWriter);
    made.setPointSizeF(kDigestPt);
    made.setStyleStrategy(QFont::PreferNoShaping);
    return made;
}

} // namespace

QString ServiceRecord::outcomeText(const HistoryEntry &row)
{
    const QString &message = row.message;
    switch (row.outcome) {
    case HistoryEntry::Outcome::Ok:
        // An ok outcome is overruled by a reading after the restart that shows the new firmware
        // was not taken. NotBack and None still read as "Updated"; the verification line tells
        // them apart.
        if (row.verification == HistoryEntry::Verification::NotTaken)
            return tr("Sent, but the unit does not run the new firmware");
        return tr("Updated");
    case HistoryEntry::Outcome::Failed:
        // The numeric code is shown only when there is no message to show.
        return message.isEmpty() ? tr("Failed (code %1)").arg(row.code)
                                 : tr("Failed: %1").arg(orNone(message));
    case HistoryEntry::Outcome::Stopped:
        return tr("Stopped before the end: the unit keeps its old firmware or must be updated "
                  "again");
    case HistoryEntry::Outcome::Interrupted:
        return tr("Interrupted: the updater ended before the update did");
    case HistoryEntry::Outcome::Current:
        return tr("Already up to date: nothing was sent");
    case HistoryEntry::Outcome::OlderPackage:
        return tr("Left alone: the unit runs a newer version than this one");
    case HistoryEntry::Outcome::Running:
        break;
    }
    return tr("Still running");
}

QList<ServiceRecord::Field> ServiceRecord::fields(const HistoryEntry &row)
{
    // The order here is the order on the page. A third value of true marks a digest, which paint()
    // sets in the fixed-width font and breaks at any character. Model, revision and earlier
    // firmware show the dash unless identityRead is set, so that an unread number is not printed
    // as if the unit had reported it.
    QList<Field> lines{
        {tr("Serial number"), orNone(row.serial)},
        {tr("Model"), row.identityRead ? ResultFields::hex(row.model, 2) : QString(kNone)},
        {tr("Hardware revision"),
         row.identityRead ? ResultFields::hex(ResultFields::revisionByte(row.hwRevision), 2)
                          : QString(kNone)},
        {tr("Firmware before"), row.identityRead ? orNone(row.firmwareBefore) : QString(kNone)},
        {tr("Firmware after"), firmwareAfterText(row)},
        {tr("Firmware sent"), orNone(row.buildVersion)},
        {tr("Verification"), verificationText(row)},
        {tr("Outcome"), outcomeText(row)},
        {tr("Application package SHA-256"), orNone(row.appSha256), true},
        {tr("Language package SHA-256"), orNone(row.langSha256), true},
    };
    // An update without a release file has no release lines at all, rather than two dashes: 19
    // lines in place of 21.
    if (!row.releaseSha256.isEmpty()) {
        lines << Field{tr("Release file SHA-256"), orNone(row.releaseSha256), true};
        lines << Field{tr("Release key"), orNone(row.releaseKey), true};
    }
    lines << Field{tr("Station"), orNone(row.station)};
    lines << Field{tr("Operator"), orNone(row.operatorId)};
    lines << Field{tr("Work order"), orNone(row.workOrder)};
    lines << Field{tr("Started"), localTime(row.started)};
    lines << Field{tr("Ended"), localTime(row.finished)};
    lines << Field{tr("Duration"), durationText(row.durationMs)};
    lines << Field{tr("Updater"),
                   QStringLiteral("%1 (%2)").arg(orNone(row.updaterVersion), orNone(row.source))};
    lines << Field{tr("Row uid"), orNone(row.uid), true};
    // An unsealed row shows words instead of a hash, so the digest flag is cleared with it and the
    // text wraps between words.
    lines << Field{tr("Row hash"),
                   row.rowHash.isEmpty() ? tr("not sealed yet") : orNone(row.rowHash),
                   !row.rowHash.isEmpty()};
    return lines;
}

// The uid and hash go in as stored, without the escaping or dash used for the printed fields. Both
// names are present even when a value is empty: uid "a1" in an unsealed row gives "uid=a1;hash=".
QByteArray ServiceRecord::qrText(const HistoryEntry &row)
{
    return "uid=" + row.uid.toUtf8() + ";hash=" + row.rowHash.toUtf8();
}

// `ok` must not be null. An unknown or empty word returns ByLocale with *ok false, so only *ok
// tells a mistake apart; no word selects ByLocale.
ServiceRecord::Paper ServiceRecord::paperNamed(const QString &word, bool *ok)
{
    *ok = true;
    if (word.compare(QLatin1String("a4"), Qt::CaseInsensitive) == 0)
        return Paper::A4;
    if (word.compare(QLatin1String("letter"), Qt::CaseInsensitive) == 0)
        return Paper::Letter;
    *ok = false;
    return Paper::ByLocale;
}

QPageSize ServiceRecord::pageSize(Paper paper, const QLocale &locale)
{
    // Only the US system selects Letter; the UK's imperial system, a separate value in Qt, gets
    // A4.
    if (paper == Paper::ByLocale)
        paper = locale.measurementSystem() == QLocale::ImperialUSSystem ? Paper::Letter : Paper::A4;
    return QPageSize(paper == Paper::Letter ? QPageSize::Letter : QPageSize::A4);
}

// The painter must already be active on `device`, whose size and resolution set the layout. Its
// state is saved and restored, so the caller gets its pen, brush and font back.
void ServiceRecord::paint(QPainter *painter, QPagedPaintDevice *device, const HistoryEntry &row)
{
    const qreal dpi = device->logicalDpiY();
    // At 300 dpi, 25.4 mm becomes 300 device units.
    const auto mm = [dpi](qreal millimetres) { return millimetres * dpi / kMmPerInch; };
    const QRectF page(0, 0, device->width(), device->height());
    // The device's own margins are already outside its painting area; ours come on top, so that
    // a printer's and a PDF's pages look alike.
    const QRectF area = page.adjusted(mm(kMarginMm), mm(kMarginMm), -mm(kMarginMm), -mm(kMarginMm));
    painter->save();
    painter->setPen(Qt::black);

    const QrCode code = QrCode::encode(qrText(row));
    const qreal qrSide = mm(kQrSideMm);
    // Without a valid code the square stays blank, and the rest of the page keeps its place
    // because it is laid out from qrSide.
    if (code.isValid()) {
        // The quiet zone is counted on both sides, so the code and its white border together fill
        // qrSide. Were the zone 4 modules wide, a 33-module code would be drawn in cells of qrSide
        // / 41.
        const int modules = code.width() + 2 * QrCode::kQuietZoneModules;
        const qreal cell = qrSide / modules;
        const QPointF origin(area.right() - qrSide + QrCode::kQuietZoneModules * cell,
                             area.top() + QrCode::kQuietZoneModules * cell);
        // An outline would make each dark module larger than its cell.
        painter->setPen(Qt::NoPen);
        painter->setBrush(Qt::black);
        for (int y = 0; y < code.width(); ++y)
            for (int x = 0; x < code.width(); ++x)
                if (code.dark(x, y))
                    painter->drawRect(
                        QRectF(origin.x() + x * cell, origin.y() + y * cell, cell, cell));
        // Text and rules are drawn with the pen, so it has to come back before them.
        painter->setPen(Qt::black);
        painter->setBrush(Qt::NoBrush);
    }

    qreal y = area.top();
    const QRectF titleSpace(area.left(), y, area.width() - qrSide - mm(kRuleGapMm), qrSide);
    painter->setFont(font(kTitlePt, true));
    QRectF used;
    painter->drawText(titleSpace, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      tr("Service record"), &used);
    painter->setFont(font(kTextPt));
    // Starts below the title as it was really drawn, so a translated title that wraps pushes this
    // text down.
    QRectF under(titleSpace.left(), used.bottom() + mm(kLineGapMm), titleSpace.width(),
                 titleSpace.bottom() - used.bottom());
    painter->drawText(under, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      tr("Firmware update of one monitor, as the station's update history "
                         "records it. The QR code holds the row's uid and hash."));
    // Measured from the QR square, not from the text beside it, so the rule clears the code.
    y = area.top() + qrSide + mm(kRuleGapMm);
    painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    y += mm(kRuleGapMm);

    const qreal labelWidth = mm(kLabelColumnMm);
    const qreal valueLeft = area.left() + labelWidth;
    const qreal valueWidth = area.width() - labelWidth;
    for (const Field &field : fields(row)) {
        painter->setFont(font(kTextPt, true));
        QRectF labelUsed;
        painter->drawText(QRectF(area.left(), y, labelWidth - mm(kLineGapMm), area.bottom() - y),
                          Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap, field.label, &labelUsed);
        painter->setFont(field.digest ? digestFont() : font(kTextPt));
        QRectF valueUsed;
        // Text from the unit or the history is drawn as it is: no markup is read in it.
        painter->drawText(QRectF(valueLeft, y, valueWidth, area.bottom() - y),
                          Qt::AlignLeft | Qt::AlignTop |
                              (field.digest ? Qt::TextWrapAnywhere : Qt::TextWordWrap),
                          field.value, &valueUsed);
        // The taller of the two sets the next line: if the label ends at 400 and a wrapped digest
        // at 460, the next field starts at 460 plus the gap.
        y = std::max(labelUsed.bottom(), valueUsed.bottom()) + mm(kLineGapMm);
    }

    y += mm(kRuleGapMm);
    painter->drawLine(QPointF(area.left(), y), QPointF(area.right(), y));
    y += mm(kRuleGapMm);
    painter->setFont(font(kSmallPt));
    painter->drawText(QRectF(area.left(), y, area.width(), area.bottom() - y),
                      Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                      tr("vantor-updater history verify checks that the row is unchanged; "
                         "vantor-updater history receipt %1 makes this page again.")
                          .arg(orNone(row.uid)));
    painter->restore();
}

bool ServiceRecord::available()
{
#if QT_CONFIG(pdf)
    // Even with the PDF writer, the answer depends on whether QR codes can be made.
    return QrCode::available();
#else
    return false; // a Qt without its PDF writer (the Windows prefix's)
#endif
}

QByteArray ServiceRecord::pdf(const HistoryEntry &row, Paper paper)
{
    QByteArray bytes;
#if QT_CONFIG(pdf)
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    {
        // The inner block ends the painter first and then the writer, in reverse order of
        // declaration, so the PDF is completed in `bytes` before it is returned.
        QPdfWriter writer(&buffer);
        // Resolution and page layout are set before painting starts, because paint() reads the dpi
        // and page size from the writer. The layout has zero margins, as paint() adds its own.
        writer.setResolution(kPdfDpi);
        writer.setPageLayout(
            QPageLayout(pageSize(paper), QPageLayout::Portrait, QMarginsF(), QPageLayout::Point));
        writer.setTitle(tr("Service record %1").arg(row.serial));
        writer.setCreator(QStringLiteral("vantor-updater"));
        QPainter painter(&writer);
        paint(&painter, &writer, row);
    }
#else
    Q_UNUSED(row)
    Q_UNUSED(paper)
#endif
    return bytes;
}

SafeFileWriter::Result ServiceRecord::write(const HistoryEntry &row, const QString &path,
                                            Paper paper)
{
    // In a build without the PDF writer pdf() returns an empty array, which is passed on as it is;
    // available() tells this beforehand.
    return SafeFileWriter::write(path, pdf(row, paper));
}

QString ServiceRecord::fileName(const HistoryEntry &row)
{
    static const QRegularExpression unsafe(QStringLiteral("[^A-Za-z0-9.-]"));
    // Both come from the record: nothing in them may name another folder.
    QString serial = row.serial.isEmpty() ? QStringLiteral("unknown") : row.serial;
    QString uid = row.uid;
    // Each character outside letters, digits, dot and hyphen becomes one underscore: serial "A/1"
    // and uid "7:b" give "service-record_A_1_7_b.pdf". Different serials can end up alike, and the
    // uid then keeps the names apart.
    serial.replace(unsafe, QStringLiteral("_"));
    uid.replace(unsafe, QStringLiteral("_"));
    return QStringLiteral("service-record_%1_%2.pdf").arg(serial, uid);
}
