#include "resultfields.h"

#include "history/historyentry.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QDateTime>

namespace {

QVariant number(bool present, qint64 value)
{
    return present ? QVariant(value) : QVariant();
}

} // namespace

ResultFields::Fields ResultFields::monitor(const HistoryEntry &e)
{
    const bool id = e.identityRead;
    return {
        {QStringLiteral("path"), text(!e.path.isEmpty(), e.path)},
        {QStringLiteral("serial"),
         QVariant(e.serial.isNull() ? QString(QLatin1String("")) : e.serial)},
        {QStringLiteral("model"), number(id, e.model)},
        {QStringLiteral("hw_revision"), number(id, revisionByte(e.hwRevision))},
        {QStringLiteral("firmware_before"), text(id, e.firmwareBefore)},
    };
}

ResultFields::Fields ResultFields::outcome(const HistoryEntry &e)
{
    const bool ok = e.outcome == HistoryEntry::Outcome::Ok;
    const bool done = e.hasEnded();
    // A row keeps no text for a success; the event and the row both say the one a person reads.
    const QString message = ok && e.message.isEmpty() ? updateResultText(ResultOk) : e.message;
    return {
        {QStringLiteral("code"), number(done, e.code)},
        {QStringLiteral("message"), text(done && !message.isEmpty(), message)},
        {QStringLiteral("failed_package"),
         text(done && e.failedPackage != HistoryEntry::kNone, packageName(e.failedPackage))},
        {QStringLiteral("failed_frame"),
         number(done && e.failedFrame != HistoryEntry::kNone, e.failedFrame)},
        {QStringLiteral("app_bytes_sent"), QVariant(e.bytesSent[0])},
        {QStringLiteral("lang_bytes_sent"), QVariant(e.bytesSent[1])},
        {QStringLiteral("app_last_frame"),
         number(e.lastFrame[0] != HistoryEntry::kNone, e.lastFrame[0])},
        {QStringLiteral("lang_last_frame"),
         number(e.lastFrame[1] != HistoryEntry::kNone, e.lastFrame[1])},
        {QStringLiteral("reason"), text(done && !e.reason.isEmpty(), e.reason)},
        {QStringLiteral("outcome"), QVariant(HistoryEntry::outcomeName(e.outcome))},
    };
}

ResultFields::Fields ResultFields::provenance(const HistoryEntry &e)
{
    return {
        {QStringLiteral("uid"), text(!e.uid.isEmpty(), e.uid)},
        {QStringLiteral("app_sha256"), text(!e.appSha256.isEmpty(), e.appSha256)},
        {QStringLiteral("lang_sha256"), text(!e.langSha256.isEmpty(), e.langSha256)},
        {QStringLiteral("os_user"), text(!e.osUser.isEmpty(), e.osUser)},
        {QStringLiteral("operator"), text(!e.operatorId.isEmpty(), e.operatorId)},
        {QStringLiteral("station"), text(!e.station.isEmpty(), e.station)},
    };
}

HistoryEntry ResultFields::entryFor(const QString &path, const QString &serial,
                                    const UpdateReport &report)
{
    HistoryEntry entry;
    entry.path = path;
    entry.serial = serial;
    entry.setReport(report, QDateTime::currentDateTimeUtc());
    return entry;
}

QVariant ResultFields::text(bool present, const QString &value)
{
    return present && !value.isNull() ? QVariant(value) : QVariant();
}

QJsonObject ResultFields::object(const Fields &fields, QJsonObject into)
{
    for (const auto &field : fields)
        into.insert(field.first, QJsonValue::fromVariant(field.second));
    return into;
}

QString ResultFields::hex(int value, int digits)
{
    return QStringLiteral("0x%1").arg(value, digits, 16, QLatin1Char('0'));
}
