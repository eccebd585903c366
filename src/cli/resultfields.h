#pragma once

#include <QJsonObject>
#include <QString>
#include <QVariant>
#include <QVector>

#include <utility>

struct HistoryEntry;
struct UpdateReport;

// The keys that an `update` result event and a `history` row share, built in one place so that
// both carry the same keys, types and texts: numbers as JSON numbers, null where a value does not
// apply, the serial as a string ("" when unknown), never the path in its place.
class ResultFields
{
public:
    // A value is a number, a bool, a string, or invalid for null: a QVariant holds a string
    // without an allocation of its own, which a long history export makes dozens of per row.
    using Fields = QVector<std::pair<QString, QVariant>>;

    // path, serial, model, hw_revision, firmware_before
    static Fields monitor(const HistoryEntry &entry);
    // code, message, failed_package, failed_frame, app_bytes_sent, lang_bytes_sent,
    // app_last_frame, lang_last_frame, reason, outcome
    static Fields outcome(const HistoryEntry &entry);
    // uid, app_sha256, lang_sha256, os_user, operator, station: null where a row has none
    static Fields provenance(const HistoryEntry &entry);

    // The row the history keeps for this report, as far as an event needs it: the same mapping
    // from an outcome to its code and text.
    static HistoryEntry entryFor(const QString &path, const QString &serial,
                                 const UpdateReport &report);

    static QJsonObject object(const Fields &fields, QJsonObject into = {});
    // The text when present (and not null), otherwise null.
    static QVariant text(bool present, const QString &value);

    // Model, revision and hardware type as text: lowercase hex, the revision as its unsigned byte.
    static QString hex(int value, int digits);
    static int revisionByte(int revision) { return revision & 0xFF; }
};
