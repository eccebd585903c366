/*
 * Builds ordered key and value lists from a history entry, for one group of columns or for a whole
 * row. Each group is a list of column pointers made on first use and kept, and fieldsOf() turns
 * such a list into fields, with valueOf() supplying each value. refillRow() depends on the same
 * row list as row(), because it replaces values by position. object() turns the finished fields
 * into JSON.
 */
#include "resultfields.h"

#include "history/historycolumns.h"
#include "history/historyentry.h"
#include "update/updateresult.h"

#include <initializer_list>

namespace {

using Id = HistoryColumns::Id;
using Column = HistoryColumns::Column;
// The columns of some keys in their order; null for version_installed, which is no column's.
using Columns = QVector<const Column *>;

// The pointers end up in function statics, so the columns they point to must live until the
// program ends.
Columns columns(std::initializer_list<Id> ids)
{
    Columns made;
    for (const Id id : ids)
        made << &HistoryColumns::column(id);
    return made;
}

const Columns &monitorColumns()
{
    static const Columns made = columns({Id::MonitorPath, Id::Serial, Id::Model, Id::HwRevision,
                                         Id::FirmwareBefore, Id::FirmwareAfter, Id::Verification});
    return made;
}

const Columns &outcomeColumns()
{
    static const Columns made =
        columns({Id::Code, Id::Message, Id::FailedPackage, Id::FailedFrame, Id::AppBytesSent,
                 Id::LangBytesSent, Id::AppLastFrame, Id::LangLastFrame, Id::Reason, Id::State});
    return made;
}

const Columns &provenanceColumns()
{
    static const Columns made =
        columns({Id::Uid, Id::AppSha256, Id::LangSha256, Id::ReleaseSha256, Id::ReleaseKey,
                 Id::OsUser, Id::Operator, Id::Station, Id::WorkOrder});
    return made;
}

// Every key of a history row, in the order of the CSV columns; the outcome last, as before.
const Columns &rowColumns()
{
    // 38 entries: 5, the monitor's 7, the null one at index 12, 5 for the build, 9, 1 and 10.
    // Adding one must keep the total within kRowFields.
    static const Columns made =
        columns({Id::Started, Id::Finished, Id::DurationMs, Id::Source, Id::UpdaterVersion}) +
        monitorColumns() + Columns{nullptr} +
        columns({Id::BuildTitle, Id::BuildVersion, Id::BuildHwType, Id::BuildHwLimit,
                 Id::BuildLanguage}) +
        provenanceColumns() + columns({Id::Pushed}) + outcomeColumns();
    return made;
}

// What the monitor runs afterwards, as far as this updater knows: what it reported after its
// restart when it was read again, else the build once it is in or found already there.
QVariant versionInstalled(const HistoryEntry &e)
{
    // A version read back wins whatever the outcome, even after a failure.
    if (!e.firmwareAfter.isEmpty())
        return e.firmwareAfter;
    // With nothing read back, Ok and build version "2.1" give "2.1"; a failed outcome gives null.
    return ResultFields::text(e.outcome == HistoryEntry::Outcome::Ok ||
                                  e.outcome == HistoryEntry::Outcome::Current,
                              e.buildVersion);
}

QVariant valueOf(const Column *column, const HistoryColumns::Row &row)
{
    return column ? HistoryColumns::jsonValue(*column, row) : versionInstalled(row.entry);
}

ResultFields::Fields fieldsOf(const HistoryEntry &e, const Columns &columns)
{
    const HistoryColumns::Row row{e, ProcessIdentity(), QString()};
    ResultFields::Fields fields;
    // Reserved even for the short groups; a full row leaves 7 places spare.
    fields.reserve(ResultFields::kRowFields);
    for (const Column *column : columns)
        fields.append(
            {column ? column->jsonKey : QStringLiteral("version_installed"), valueOf(column, row)});
    return fields;
}

} // namespace

ResultFields::Fields ResultFields::monitor(const HistoryEntry &e)
{
    return fieldsOf(e, monitorColumns());
}

ResultFields::Fields ResultFields::outcome(const HistoryEntry &e)
{
    return fieldsOf(e, outcomeColumns());
}

ResultFields::Fields ResultFields::provenance(const HistoryEntry &e)
{
    return fieldsOf(e, provenanceColumns());
}

ResultFields::Fields ResultFields::row(const HistoryEntry &e)
{
    return fieldsOf(e, rowColumns());
}

// The row must come from row(), possibly with more fields appended; those stay untouched. Keys are
// not compared, and the assertion checks only the size, in debug builds.
void ResultFields::refillRow(const HistoryEntry &e, Fields *row)
{
    const Columns &columns = rowColumns();
    Q_ASSERT(row->size() >= columns.size());
    const HistoryColumns::Row held{e, ProcessIdentity(), QString()};
    auto field = row->begin();
    for (const Column *column : columns)
        (field++)->second = valueOf(column, held);
}

QString ResultFields::firmwareAfterKey()
{
    return HistoryColumns::name(Id::FirmwareAfter);
}

QString ResultFields::verificationKey()
{
    return HistoryColumns::name(Id::Verification);
}

QVariant ResultFields::text(bool present, const QString &value)
{
    // An empty string that is not null stays "", so only a null one becomes null.
    return present && !value.isNull() ? QVariant(value) : QVariant();
}

QJsonObject ResultFields::object(const Fields &fields, QJsonObject into)
{
    // An invalid variant becomes JSON null, and a key already in the object is overwritten.
    // QJsonObject sorts its keys, so the order of the fields is not kept.
    for (const auto &field : fields)
        into.insert(field.first, QJsonValue::fromVariant(field.second));
    return into;
}

QString ResultFields::hex(int value, int digits)
{
    // The digits are a minimum, padded with zeros: 10 with 4 digits gives "0x000a", while a longer
    // value is not cut.
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}
