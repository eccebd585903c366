#pragma once

#include "base/safefilewriter.h"

#include <QCoreApplication>
#include <QList>
#include <QLocale>
#include <QPageSize>
#include <QString>

class QPagedPaintDevice;
class QPainter;
struct HistoryEntry;

// One unit's service record: a page that says which monitor was serviced (serial, model,
// revision), what was done (firmware before and after, the read after the restart, the digests
// of what was sent), where, by whom, when (with the time zone) and with what result, and names
// its history row by uid and hash, also as a QR code. In the user's language.
class ServiceRecord
{
    Q_DECLARE_TR_FUNCTIONS(ServiceRecord)

public:
    // A4, or Letter where the locale measures in inches (the US).
    enum class Paper { ByLocale, A4, Letter };

    static constexpr int kPdfDpi = 300;
    static constexpr qreal kMarginMm = 15.0;
    static constexpr qreal kQrSideMm = 32.0;

    struct Field
    {
        QString label;
        QString value;
        bool digest = false; // a long hexadecimal value, set in a fixed-width font
    };
    // The page's lines after its title, in order.
    static QList<Field> fields(const HistoryEntry &row);
    // What the QR code holds: "uid=<uid>;hash=<row hash>".
    static QByteArray qrText(const HistoryEntry &row);
    // The outcome in words.
    static QString outcomeText(const HistoryEntry &row);

    // "A4" or "Letter" from a word the user typed (any case); ok false for another one.
    static Paper paperNamed(const QString &word, bool *ok);
    static QPageSize pageSize(Paper paper, const QLocale &locale = QLocale());

    // Draws the record on a page of `device` (a PDF writer, a printer) that is being painted.
    static void paint(QPainter *painter, QPagedPaintDevice *device, const HistoryEntry &row);
    // Whether this build makes the PDF and its QR code (Qt's PDF writer and libqrencode).
    static bool available();
    // The record as a one-page PDF; empty where this build cannot make one.
    static QByteArray pdf(const HistoryEntry &row, Paper paper = Paper::ByLocale);
    // The PDF written to `path`, whole or not at all, private to its owner.
    static SafeFileWriter::Result write(const HistoryEntry &row, const QString &path,
                                        Paper paper = Paper::ByLocale);
    // A file name that tells the record apart in a folder: "service-record_<serial>_<uid>.pdf",
    // with anything but letters, digits, '-' and '.' in the serial as '_'.
    static QString fileName(const HistoryEntry &row);
};
