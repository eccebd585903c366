#include "updateresult.h"

#include <QCoreApplication>

namespace {

struct Outcome
{
    int code;
    const char *key;
    const char *word; // the key as a person reads it, in the "UpdateVerdict" context
    const char *text;
};

// Both faces and the history read their texts from here, so one translation serves them all.
constexpr Outcome kOutcomes[] = {
    {ResultOk, "ok", QT_TRANSLATE_NOOP("UpdateVerdict", "ok"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Update finished.")},
    {ResultModelMismatch, "model-mismatch", QT_TRANSLATE_NOOP("UpdateVerdict", "model-mismatch"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Model does not match.")},
    {ResultHardwareRefused, "hardware-refused",
     QT_TRANSLATE_NOOP("UpdateVerdict", "hardware-refused"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Hardware does not match.")},
    {ResultLinkFailure, "link-failure", QT_TRANSLATE_NOOP("UpdateVerdict", "link-failure"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Communication failed.")},
    {ResultDeviceRefused, "device-refused", QT_TRANSLATE_NOOP("UpdateVerdict", "device-refused"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Communication failed.")},
    {ResultNoDevice, "no-reply", QT_TRANSLATE_NOOP("UpdateVerdict", "no-reply"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "Can't connect to device.")},
    {ResultBadPackages, "bad-packages", QT_TRANSLATE_NOOP("UpdateVerdict", "bad-packages"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "File format error.")},
    {ResultMonitorNotFound, "not-found", QT_TRANSLATE_NOOP("UpdateVerdict", "not-found"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "No device")},
    {ResultPermissionDenied, "permission-denied",
     QT_TRANSLATE_NOOP("UpdateVerdict", "permission-denied"),
     QT_TRANSLATE_NOOP(
         "UpdateOutcome",
         "The monitor is connected but cannot be opened: this user has no "
         "permission to use it.\n\nInstall the udev rule 70-vantor-monitor.rules (the "
         "updater's package does), run\n\nsudo udevadm control --reload-rules\nsudo "
         "udevadm trigger\n\nand plug the monitor in again.")},
    {ResultInUse, "in-use", QT_TRANSLATE_NOOP("UpdateVerdict", "in-use"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "The monitor is being updated by another program.")},
    {ResultCurrent, "current", QT_TRANSLATE_NOOP("UpdateVerdict", "current"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "The monitor already runs this build's version.")},
    {ResultOlderPackage, "older-package", QT_TRANSLATE_NOOP("UpdateVerdict", "older-package"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "The monitor runs a newer version than this build installs; it was left "
                       "as it is.")},
    {ResultBelowMinFrom, "below-min-from", QT_TRANSLATE_NOOP("UpdateVerdict", "below-min-from"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "The monitor runs firmware older than the release's lowest starting "
                       "version (min_from); it was left as it is.")},
    {ResultBadRelease, "bad-release", QT_TRANSLATE_NOOP("UpdateVerdict", "bad-release"),
     QT_TRANSLATE_NOOP("UpdateOutcome", "The release file was refused; nothing was sent.")},
    {ResultUntrustedRelease, "untrusted-release",
     QT_TRANSLATE_NOOP("UpdateVerdict", "untrusted-release"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "The release file is signed by a key that is not trusted or was revoked; "
                       "nothing was sent.")},
    {ResultSerialMismatch, "serial-mismatch", QT_TRANSLATE_NOOP("UpdateVerdict", "serial-mismatch"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "The unit's serial is not the one on its label; nothing was sent.")},
    {ResultNotApproved, "not-approved", QT_TRANSLATE_NOOP("UpdateVerdict", "not-approved"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "The organisation's release policy does not allow this firmware here "
                       "now; nothing was sent.")},
    {ResultStopped, "stopped", QT_TRANSLATE_NOOP("UpdateVerdict", "stopped"),
     QT_TRANSLATE_NOOP("UpdateOutcome",
                       "Update stopped after the current frame; the monitor needs a new update.")},
};

const Outcome *find(int code)
{
    // The codes have gaps, such as 2 to 5 and 7 to 16, so they cannot serve as indexes into the
    // table.
    for (const Outcome &outcome : kOutcomes)
        if (outcome.code == code)
            return &outcome;
    return nullptr;
}

} // namespace

bool isWorkerResult(int code)
{
    return code == ResultOk || code == ResultModelMismatch || code == ResultHardwareRefused ||
           code == ResultLinkFailure || code == ResultDeviceRefused || code == ResultNoDevice;
}

QString updateResultText(int code)
{
    const Outcome *outcome = find(code);
    // The table just marks its texts for translation. Translating at each call picks up whichever
    // translator is installed by then, and the context must match the one in the table or the
    // lookup falls back to the source text.
    return outcome ? QCoreApplication::translate("UpdateOutcome", outcome->text) : QString();
}

QString updateResultKey(int code)
{
    const Outcome *outcome = find(code);
    return outcome ? QLatin1String(outcome->key) : QString();
}

QString updateResultWord(const QString &key)
{
    for (const Outcome &outcome : kOutcomes)
        if (key == QLatin1String(outcome.key))
            return QCoreApplication::translate("UpdateVerdict", outcome.word);
    return key;
}
