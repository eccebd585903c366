#pragma once

#include "history/historycolumns.h"

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <utility>

struct HistoryEntry;
struct UpdateReport;

// The keys that an `update` result event and a `history` row share, built from the history's
// column table so that both carry the columns' names, types and texts: numbers as JSON numbers,
// null where a value does not apply, the serial as a string ("" when unknown), never the path in
// its place.
class ResultFields
{
public:
    // A value is a number, a bool, a string, or invalid for null: a QVariant holds a string
    // without an allocation of its own, which a long history export makes dozens of per row.
    using Fields = HistoryColumns::Fields;
    // Room for every key of a history row, so that a row's fields never grow.
    static constexpr int kRowFields = 45;

    // The monitor: its path, serial and identity.
    static Fields monitor(const HistoryEntry &entry);
    // The outcome: code, text, where it failed, how far each package got, the detail.
    static Fields outcome(const HistoryEntry &entry);
    // The provenance: uid, package digests, who ran it where; null where a row has none.
    static Fields provenance(const HistoryEntry &entry);

    // A history row: every key, in the order of the CSV columns (JSON carries the same keys).
    static Fields row(const HistoryEntry &entry);
    // The values of another entry put into fields that begin with a row's, their keys kept as
    // they are: a long export reuses one set of fields instead of making a row's for each.
    static void refillRow(const HistoryEntry &entry, Fields *row);

    // The keys of the read after a restart, as the row names them.
    static QString firmwareAfterKey();
    static QString verificationKey();

    static QJsonObject object(const Fields &fields, QJsonObject into = {});
    // The text when present (and not null), otherwise null.
    static QVariant text(bool present, const QString &value);

    // Model, revision and hardware type as text: lowercase hex, the revision as its unsigned byte.
    static QString hex(int value, int digits);
    static int revisionByte(int revision) { return revision & 0xFF; }
};
