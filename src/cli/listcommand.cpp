/*
 * Finds the attached monitors, asks each one for its identity, and prints the collected answers as
 * a JSON array or as one text line per monitor. Probing is finished for all monitors before any
 * output starts, and both formats read the same listings. Once the options are accepted the exit
 * code is kOk, whatever the monitors answered; a reader has to look at the verdicts.
 */
#include "listcommand.h"

#include "base/textescape.h"
#include "cli/commandoptions.h"
#include "config/config.h"
#include "device/monitordiscovery.h"
#include "history/resultfields.h"
#include "session/identityprobe.h"
#include "update/exitcode.h"
#include "update/updateresult.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

namespace {

// Keeps what enumeration found beside what the probe answered, because path and fallback serial
// come from the former even when the latter brought no identity.
struct Listing
{
    AttachedMonitor monitor;
    IdentityProbe::Answer answer;
    QString verdict;
};

} // namespace

int ListCommand::run(const QStringList &arguments, const Config &config, QTextStream &out,
                     QTextStream &err)
{
    CommandOptions options(CommandTable::Id::List);
    const int parsed = options.parse(arguments, out, err);
    if (parsed != CommandOptions::kContinue)
        return parsed;

    QVector<Listing> listings;
    for (const AttachedMonitor &monitor : MonitorDiscovery::enumerate()) {
        // The verdict shown is the key made from versionVerdict; the answer's other field,
        // verdict, is used further down to detect a denied permission.
        Listing listing;
        listing.monitor = monitor;
        listing.answer = IdentityProbe::ask(config, monitor.path);
        // A monitor the build fits may still be left alone by `update`: it runs the build's
        // version already, or a newer one.
        listing.verdict = updateResultKey(listing.answer.versionVerdict);
        listings.append(listing);
    }

    // With no monitor attached this branch prints an empty array, so a JSON reader gets a valid
    // document and not the sentence used for people.
    if (options.json()) {
        QJsonArray array;
        for (const Listing &listing : listings) {
            // The serial the monitor itself reported wins; without a read identity, the one found
            // during enumeration stands in.
            const QString serial = listing.answer.identityRead ? listing.answer.info.serialText()
                                                               : listing.monitor.serial;
            QJsonObject entry{{"path", QString::fromLocal8Bit(listing.monitor.path)},
                              {"serial", serial},
                              {"verdict", listing.verdict}};
            if (listing.answer.identityRead) {
                entry.insert("model", listing.answer.info.model);
                entry.insert("hw_revision",
                             ResultFields::revisionByte(listing.answer.info.hwRevision));
                entry.insert("firmware", listing.answer.info.firmwareText());
            } else {
                // The keys stay present with null values, so every object has the same set of keys
                // and "not read" cannot be mistaken for a value such as 0.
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
    // Collected over the whole loop so that the explanation appears once after the list, however
    // many monitors were denied. It goes to err, which keeps the list on out free of it.
    bool denied = false;
    for (const Listing &listing : listings) {
        denied = denied || listing.answer.verdict == ResultPermissionDenied;
        const QString path = TextEscape::printable(QString::fromLocal8Bit(listing.monitor.path));
        const DeviceInfo &info = listing.answer.info;
        if (listing.answer.identityRead)
            out << tr("%1  %2  model %3  hardware revision %4  firmware %5  %6")
                       .arg(path, TextEscape::printable(info.serialText()),
                            ResultFields::hex(info.model, 2),
                            ResultFields::hex(ResultFields::revisionByte(info.hwRevision), 2),
                            TextEscape::printable(info.firmwareText()), listing.verdict)
                << '\n';
        else
            out << tr("%1  %2  %3")
                       .arg(path, TextEscape::printable(listing.monitor.serial), listing.verdict)
                << '\n';
    }
    if (denied)
        err << updateResultText(ResultPermissionDenied) << '\n';
    return ExitCode::kOk;
}
