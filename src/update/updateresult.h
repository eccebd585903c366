#pragma once

#include <QString>

// The outcome of one update on one monitor, whichever face ran it. The worker's end signal carries
// the first six; their numbers are the ones the window keys its messages by, so they never change.
// The others are decided before or around the worker (the session, the faces) and have numbers of
// their own, never an exit code: ExitCode::forResult turns any outcome into one.
enum UpdateResult : int {
    ResultOk = 0,
    ResultModelMismatch = 1,
    ResultHardwareRefused = 2,
    ResultLinkFailure = 5,
    ResultDeviceRefused = 6,
    ResultNoDevice = 7,

    ResultBadPackages = 16,      // this build's packages are invalid; no monitor was touched
    ResultMonitorNotFound = 17,  // no monitor (at that path) to open
    ResultPermissionDenied = 18, // a monitor is there but this user may not open it
    ResultStopped = 19,          // stopped on request after the frame on the wire
    ResultInUse = 20,            // another updater process holds the monitor; nothing was sent
    ResultCurrent = 21,          // the monitor already runs this build's version; no frame sent
    ResultOlderPackage = 22,     // the monitor runs a newer version than this build's; no frame
    ResultBelowMinFrom = 23,     // the monitor runs older firmware than a release's min_from
    ResultBadRelease = 24,       // a release file failed a check; no monitor was touched
    ResultUntrustedRelease = 25, // a release file's key is unknown or revoked; nothing touched
    ResultSerialMismatch = 26,   // the unit's serial is not the one its label says; nothing sent
    ResultNotApproved = 27,      // the organisation's release policy refuses it; nothing touched
};

// Whether the worker's end signal can carry this outcome.
bool isWorkerResult(int code);

// The text a person reads for an outcome, in the "UpdateOutcome" translation context; empty for a
// number that is no outcome.
QString updateResultText(int code);

// A stable word for an outcome, for scripts: `list`'s verdicts ("ok", "model-mismatch", ...).
QString updateResultKey(int code);

// That word as a person reads it (the bench's verdict column), in the "UpdateVerdict"
// translation context; a word this updater does not know is given back as it is.
QString updateResultWord(const QString &key);
