#include "listcommand.h"

#include "cli/commandoptions.h"
#include "cli/exitcode.h"
#include "config/config.h"
#include "device/hidlink.h"
#include "device/monitordiscovery.h"
#include "update/updateresult.h"
#include "update/vantordevice.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

struct Listing
{
    AttachedMonitor monitor;
    bool identityRead = false;
    DeviceInfo info;
    QString verdict;
};

Listing examine(const AttachedMonitor &monitor)
{
    Listing listing;
    listing.monitor = monitor;
    VantorDevice device;
    if (!device.connectDevice(monitor.path)) {
        listing.verdict = device.link()->lastOpenFailure() == HidLink::OpenFailure::PermissionDenied
                              ? QStringLiteral("permission-denied")
                              : QStringLiteral("no-reply");
        return listing;
    }
    // The worker's thread is idle: its own calls are safe to make from here.
    if (!device.queryDeviceInfo()) {
        listing.verdict = QStringLiteral("no-reply");
    } else {
        listing.identityRead = true;
        listing.info = device.deviceInfo();
        switch (VantorDevice::checkGates(*Config::instance(), listing.info)) {
        case ResultModelMismatch:
            listing.verdict = QStringLiteral("model-mismatch");
            break;
        case ResultHardwareRefused:
            listing.verdict = QStringLiteral("hardware-refused");
            break;
        default:
            listing.verdict = QStringLiteral("ok");
            break;
        }
        // As after a refusing gate: the monitor leaves its update mode's dialogue cleanly.
        device.sendEndFrame();
    }
    device.link()->close();
    return listing;
}

} // namespace

int ListCommand::run(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    CommandOptions options(tr("Lists the attached monitors and whether this build fits them."));
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    QVector<Listing> listings;
    for (const AttachedMonitor &monitor : MonitorDiscovery::enumerate())
        listings.append(examine(monitor));

    if (options.json()) {
        QJsonArray array;
        for (const Listing &listing : listings) {
            const QString serial =
                listing.identityRead ? listing.info.serialText() : listing.monitor.serial;
            QJsonObject entry{{"path", QString::fromLocal8Bit(listing.monitor.path)},
                              {"serial", serial},
                              {"verdict", listing.verdict}};
            if (listing.identityRead) {
                entry.insert("model", listing.info.model);
                entry.insert("hw_revision", listing.info.hwRevision);
                entry.insert("firmware", listing.info.firmwareText());
            } else {
                entry.insert("model", QJsonValue::Null);
                entry.insert("hw_revision", QJsonValue::Null);
                entry.insert("firmware", QJsonValue::Null);
            }
            array.append(entry);
        }
        out << QJsonDocument(array).toJson(QJsonDocument::Compact) << '\n';
        return ExitCode::kOk;
    }

    if (listings.isEmpty()) {
        out << tr("No monitor attached.") << '\n';
        return ExitCode::kOk;
    }
    bool denied = false;
    for (const Listing &listing : listings) {
        denied = denied || listing.verdict == QLatin1String("permission-denied");
        const QString path = QString::fromLocal8Bit(listing.monitor.path);
        if (listing.identityRead)
            out << tr("%1  %2  model %3  hardware revision %4  firmware %5  %6")
                       .arg(path, listing.info.serialText(), listing.info.modelText())
                       .arg(listing.info.hwRevision)
                       .arg(listing.info.firmwareText(), listing.verdict)
                << '\n';
        else
            out << tr("%1  %2  %3").arg(path, listing.monitor.serial, listing.verdict) << '\n';
    }
    if (denied)
        err << CommandOptions::permissionHint() << '\n';
    return ExitCode::kOk;
}
