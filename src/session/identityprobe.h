#pragma once

#include "device/deviceinfo.h"
#include "update/updateresult.h"

#include <QByteArray>
#include <QString>

class Config;

// The identity question alone, asked synchronously on the caller's thread: what `list` needs to
// say whether this build fits a monitor, without a worker and its thread.
class IdentityProbe
{
public:
    struct Answer
    {
        // ResultOk, ResultModelMismatch or ResultHardwareRefused once the monitor answered;
        // ResultNoDevice when it could not be opened or did not answer; ResultPermissionDenied
        // when this user may not open it; ResultInUse when another updater holds it.
        UpdateResult verdict = ResultNoDevice;
        bool identityRead = false;
        DeviceInfo info;
        QString reason;
        // What `update` would do with a monitor the build fits, by its version: ResultOk (update
        // it), ResultCurrent (it runs this build's version) or ResultOlderPackage (a newer one);
        // `verdict` itself otherwise.
        UpdateResult versionVerdict = ResultNoDevice;
    };

    // Opens the monitor at `path`, asks, closes the dialogue with its end frame and the link.
    static Answer ask(const Config &config, const QByteArray &path);
};
