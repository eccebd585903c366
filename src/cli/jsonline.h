#pragma once

#include "history/resultfields.h"

#include <QByteArray>
#include <QStringView>
#include <QVariant>
#include <QVector>

// Writes fields as one compact JSON object, byte for byte what QJsonDocument writes for the
// QJsonObject made of them (keys in QJsonObject's order), without building either: an export of
// a large history writes hundreds of thousands of such lines.
class JsonLine
{
public:
    // The keys every call will bring, in the same order (the fields of an empty row do).
    explicit JsonLine(const ResultFields::Fields &layout);

    // Appends the object, without a line break. The fields must have the layout's keys.
    void append(const ResultFields::Fields &fields, QByteArray *out) const;

    static void appendValue(const QVariant &value, QByteArray *out);
    static void appendString(QStringView text, QByteArray *out);

private:
    QVector<int> m_order;       // field positions in the order the keys are written
    QVector<QByteArray> m_keys; // "\"key\":" by position
};
