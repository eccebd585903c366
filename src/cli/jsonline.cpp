/*
 * Turns rows of fields into JSON text appended to a caller's buffer. The constructor does the work
 * that depends only on the keys, sorting and escaping them once; append() then walks that order
 * for each row and writes the values through appendValue(). Strings, both keys and values, go
 * through appendString(), which copies runs of plain text and escapes the rest.
 */
#include "jsonline.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numeric>

namespace {

// Integers a double holds exactly: QJsonDocument writes them without a fraction or exponent.
constexpr double kExactIntegerLimit = 9007199254740992.0; // 2^53

// ASCII that JSON carries as it is.
bool isPlain(char16_t u)
{
    return u >= 0x20 && u < 0x80 && u != u'"' && u != u'\\';
}

char hexDigit(int value)
{
    return "0123456789abcdef"[value & 0xF];
}

// An integer in decimal, as QByteArray::number writes it, without a QByteArray of its own.
void appendInteger(qlonglong number, QByteArray *out)
{
    // The longest value, the smallest 64-bit integer, takes 20 characters with its sign, so
    // to_chars() cannot run out of room.
    char digits[24];
    const std::to_chars_result written = std::to_chars(digits, digits + sizeof digits, number);
    out->append(digits, int(written.ptr - digits));
}

void appendEscape(char16_t u, QByteArray *out)
{
    const char escaped[] = {'\\',       'u', hexDigit(u >> 12), hexDigit(u >> 8), hexDigit(u >> 4),
                            hexDigit(u)};
    out->append(escaped, sizeof escaped);
}

} // namespace

JsonLine::JsonLine(const ResultFields::Fields &layout)
{
    // Holds positions, not keys: a layout of b, a, c gives 1, 0, 2. m_keys stays in layout order,
    // so one position finds both the key and its value.
    m_order.resize(layout.size());
    std::iota(m_order.begin(), m_order.end(), 0);
    // QJsonObject keeps its keys sorted.
    std::sort(m_order.begin(), m_order.end(),
              [&layout](int a, int b) { return layout.at(a).first < layout.at(b).first; });
    for (const auto &field : layout) {
        QByteArray key;
        appendString(field.first, &key);
        m_keys << key + ':';
    }
}

void JsonLine::append(const ResultFields::Fields &fields, QByteArray *out) const
{
    // Only the count is checked, and only in builds with assertions. Fields in another order would
    // be written under the wrong keys.
    Q_ASSERT(fields.size() == m_order.size());
    out->append('{');
    bool first = true;
    for (const int position : m_order) {
        if (!first)
            out->append(',');
        first = false;
        out->append(m_keys.at(position));
        appendValue(fields.at(position).second, out);
    }
    out->append('}');
}

void JsonLine::appendValue(const QVariant &value, QByteArray *out)
{
    // An invalid QVariant is how a row says that a value is unknown.
    if (!value.isValid()) {
        out->append("null");
        return;
    }
    // The held value itself: QVariant's conversions cost more than the writing.
    const void *held = value.constData();
    switch (value.userType()) {
    case QMetaType::QString:
        appendString(*static_cast<const QString *>(held), out);
        return;
    case QMetaType::Bool:
        out->append(*static_cast<const bool *>(held) ? "true" : "false");
        return;
    case QMetaType::Int:
        appendInteger(*static_cast<const int *>(held), out);
        return;
    case QMetaType::LongLong: {
        const qlonglong number = *static_cast<const qlonglong *>(held);
        if (std::abs(number) < qlonglong(kExactIntegerLimit)) {
            appendInteger(number, out);
            return;
        }
        break; // as a double or not, as this Qt does
    }
    case QMetaType::Double: {
        // JSON has no infinity or NaN, so they become null. Whole numbers lose their fraction, 2.0
        // giving 2, while 0.5 takes the shortest digits that read back as the same double.
        const double number = value.toDouble();
        if (!std::isfinite(number))
            out->append("null");
        else if (std::fabs(number) < kExactIntegerLimit && number == std::trunc(number))
            out->append(QByteArray::number(qint64(number)));
        else
            out->append(QByteArray::number(number, 'g', QLocale::FloatingPointShortest));
        return;
    }
    default:
        break;
    }
    // Any other kind as QJsonDocument writes it.
    const QByteArray json =
        QJsonDocument(QJsonArray{QJsonValue::fromVariant(value)}).toJson(QJsonDocument::Compact);
    // The value was wrapped in an array to make a document; this drops the brackets, so [1.5]
    // gives 1.5.
    out->append(json.mid(1, json.size() - 2));
}

void JsonLine::appendString(QStringView text, QByteArray *out)
{
    out->append('"');
    const QChar *c = text.data();
    const qsizetype size = text.size();
    qsizetype i = 0;
    while (i < size) {
        // Most text is plain ASCII: copied a run at a time.
        qsizetype end = i;
        while (end < size && isPlain(c[end].unicode()))
            ++end;
        if (end > i) {
            // Grows the buffer once for the run and fills it in place, one byte for each UTF-16
            // unit, which holds because plain characters are ASCII.
            const int at = out->size();
            out->resize(at + int(end - i));
            char *plain = out->data() + at;
            for (qsizetype k = i; k < end; ++k)
                *plain++ = char(c[k].unicode());
            i = end;
            continue;
        }
        const char16_t u = c[i].unicode();
        // Both halves must be converted together to give one four-byte UTF-8 character. A high
        // half at the end of the text, or before anything but a low half, falls through to the
        // escape below.
        if (QChar::isHighSurrogate(u) && i + 1 < size &&
            QChar::isLowSurrogate(c[i + 1].unicode())) {
            out->append(text.mid(i, 2).toUtf8());
            i += 2;
            continue;
        }
        if (QChar::isSurrogate(u)) { // alone: no UTF-8 for it
            appendEscape(u, out);
            ++i;
            continue;
        }
        if (u >= 0x80) {
            // `end` still equals i here, and c[i] meets the condition, so the run has at least one
            // character and the loop moves on. It stops at a surrogate, which the branches above
            // must handle.
            while (end < size && c[end].unicode() >= 0x80 && !QChar::isSurrogate(c[end].unicode()))
                ++end;
            out->append(text.mid(i, end - i).toUtf8());
            i = end;
            continue;
        }
        switch (u) {
        case u'"':
            out->append("\\\"");
            break;
        case u'\\':
            out->append("\\\\");
            break;
        case u'\b':
            out->append("\\b");
            break;
        case u'\f':
            out->append("\\f");
            break;
        case u'\n':
            out->append("\\n");
            break;
        case u'\r':
            out->append("\\r");
            break;
        case u'\t':
            out->append("\\t");
            break;
        default:
            appendEscape(u, out);
        }
        ++i;
    }
    out->append('"');
}
