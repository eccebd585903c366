/*
 * Both directions work from one 24-character template: parse checks a text's separators against it
 * and reads the digit fields at fixed offsets, and format copies it and overwrites those same
 * fields. Whatever fails a check on the way drops through to the Qt call at the end of the
 * function. Nothing is kept between calls.
 */
#include "isotime.h"

namespace {

// "yyyy-MM-ddTHH:mm:ss.zzzZ"
constexpr int kLength = 24;
// A '0' stands for a digit; the other characters must appear exactly as they are here.
constexpr char kShape[] = "0000-00-00T00:00:00.000Z";

// Needs from + count characters in text, which the length check in parse ensures. *value stays
// untouched unless all of them are digits.
bool digitsAt(const QChar *text, int from, int count, int *value)
{
    int result = 0;
    for (int i = from; i < from + count; ++i) {
        const char16_t c = text[i].unicode();
        if (c < u'0' || c > u'9')
            return false;
        result = result * 10 + (c - u'0');
    }
    *value = result;
    return true;
}

void putDigits(QChar *out, int value, int count)
{
    // Filled from the right, so short numbers get leading zeros: 57 in three places puts down 7,
    // 5, then 0.
    for (int i = count - 1; i >= 0; --i) {
        out[i] = QChar(u'0' + value % 10);
        value /= 10;
    }
}

} // namespace

QDateTime IsoTime::parse(const QString &text)
{
    if (text.size() == kLength) {
        const QChar *c = text.constData();
        bool shaped = true;
        for (int i = 0; i < kLength && shaped; ++i)
            if (kShape[i] != '0')
                shaped = c[i] == QLatin1Char(kShape[i]);
        int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, ms = 0;
        if (shaped && digitsAt(c, 0, 4, &year) && digitsAt(c, 5, 2, &month) &&
            digitsAt(c, 8, 2, &day) && digitsAt(c, 11, 2, &hour) && digitsAt(c, 14, 2, &minute) &&
            digitsAt(c, 17, 2, &second) && digitsAt(c, 20, 3, &ms)) {
            const QDate date(year, month, day);
            const QTime time(hour, minute, second, ms);
            // 24:00, a leap second and the like: Qt's own rules.
            if (date.isValid() && time.isValid())
                return QDateTime(date, time, Qt::UTC);
        }
    }
    return QDateTime::fromString(text, Qt::ISODateWithMs);
}

QString IsoTime::format(const QDateTime &at)
{
    if (at.timeSpec() == Qt::UTC && at.isValid()) {
        int year = 0, month = 0, day = 0;
        at.date().getDate(&year, &month, &day);
        // Negative years and those above 9999 do not fit the four-digit field.
        if (year >= 1 && year <= 9999) {
            const QTime time = at.time();
            QString text(kLength, Qt::Uninitialized);
            QChar *out = text.data();
            for (int i = 0; i < kLength; ++i)
                out[i] = QLatin1Char(kShape[i]);
            putDigits(out, year, 4);
            putDigits(out + 5, month, 2);
            putDigits(out + 8, day, 2);
            putDigits(out + 11, time.hour(), 2);
            putDigits(out + 14, time.minute(), 2);
            putDigits(out + 17, time.second(), 2);
            putDigits(out + 20, time.msec(), 3);
            return text;
        }
    }
    return at.toString(Qt::ISODateWithMs);
}
