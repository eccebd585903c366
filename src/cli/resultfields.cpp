/*
 * Picks groups of columns from a HistoryEntry through HistoryColumns::json() and turns the
 * resulting key and value lists into JSON objects. row() joins those groups and adds
 * version_installed, which it works out itself; entryFor() builds an entry from an UpdateReport,
 * so that the same group methods serve it too. No state is kept between calls.
 */
#include "resultfields.h"

#include "history/historycolumns.h"
#include "history/historyentry.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QDateTime>

namespace {

using Id = HistoryColumns::Id;

} // namespace

ResultFields::Fields ResultFields::monitor(const HistoryEntry &e)
{
    return HistoryColumns::json(e, {Id::MonitorPath, Id::Serial, Id::Model, Id::HwRevision,
                                    Id::FirmwareBefore, Id::FirmwareAfter, Id::Verification});
}

ResultFields::Fields ResultFields::outcome(const HistoryEntry &e)
{
    return HistoryColumns::json(e, {Id::Code, Id::Message, Id::FailedPackage, Id::FailedFrame,
                                    Id::AppBytesSent, Id::LangBytesSent, Id::AppLastFrame,
                                    Id::LangLastFrame, Id::Reason, Id::State});
}

ResultFields::Fields ResultFields::provenance(const HistoryEntry &e)
{
    return HistoryColumns::json(
        e, {Id::Uid, Id::AppSha256, Id::LangSha256, Id::OsUser, Id::Operator, Id::Station});
}

// For version_installed, a build 1.1 that ended Ok and was not read again gives 1.1, a failed one
// gives null, and a firmwareAfter of 1.0 gives 1.0 whatever the outcome.
ResultFields::Fields ResultFields::row(const HistoryEntry &e)
{
    Fields row;
    row.reserve(kRowFields);
    row += HistoryColumns::json(
        e, {Id::Started, Id::Finished, Id::DurationMs, Id::Source, Id::UpdaterVersion});
    row += monitor(e);
    // What the monitor runs afterwards, as far as this updater knows: what it reported after its
    // restart when it was read again, else the build once it is in or found already there.
    row +=
        Fields{{QStringLiteral("version_installed"),
                !e.firmwareAfter.isEmpty() ? QVariant(e.firmwareAfter)
                                           : text(e.outcome == HistoryEntry::Outcome::Ok ||
                                                      e.outcome == HistoryEntry::Outcome::Current,
                                                  e.buildVersion)}};
    row += HistoryColumns::json(e, {Id::BuildTitle, Id::BuildVersion, Id::BuildHwType,
                                    Id::BuildHwLimit, Id::BuildLanguage});
    row += provenance(e);
    row += HistoryColumns::json(e, {Id::Pushed});
    row += outcome(e); // the outcome last, as before
    return row;
}

HistoryEntry ResultFields::entryFor(const QString &path, const QString &serial,
                                    const UpdateReport &report)
{
    HistoryEntry entry;
    entry.path = path;
    entry.serial = serial;
    // The time handed over is the moment of this call, in UTC.
    entry.setReport(report, QDateTime::currentDateTimeUtc());
    return entry;
}

QVariant ResultFields::text(bool present, const QString &value)
{
    // Only a null QString counts as missing here: an empty one that is not null stays "". The
    // invalid QVariant becomes JSON null in object().
    return present && !value.isNull() ? QVariant(value) : QVariant();
}

QJsonObject ResultFields::object(const Fields &fields, QJsonObject into)
{
    // insert() replaces a key that is already there, so a field wins over the same key in the
    // object passed in, and a later field over an earlier one.
    for (const auto &field : fields)
        into.insert(field.first, QJsonValue::fromVariant(field.second));
    return into;
}

QString ResultFields::hex(int value, int digits)
{
    // digits is a minimum width filled with zeros: 10 with four digits gives 0x000a, while 0x1234
    // with two stays 0x1234.
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}
