#include "exitcode.h"

#include "update/updateresult.h"

int ExitCode::forResult(int outcome)
{
    switch (outcome) {
    case ResultOk:
        return kOk;
    case ResultModelMismatch:
    case ResultHardwareRefused:
    case ResultLinkFailure:
    case ResultDeviceRefused:
    case ResultNoDevice:
        return outcome;
    case ResultBadPackages:
        return kBadPackages;
    case ResultMonitorNotFound:
        return kNotFound;
    case ResultPermissionDenied:
        return kNoPermission;
    case ResultInUse:
        return kInUse;
    case ResultStopped:
        return kInterrupted;
    default:
        return kSoftware;
    }
}
