#pragma once

#include "device/deviceinfo.h"
#include "update/updateresult.h"

#include <QMetaType>
#include <QString>

// The `state` of the progress reports: once at the start of a package, before each data frame,
// and once when its whole payload is sent.
enum ProgressState : int { ProgressErasing = 0, ProgressWriting = 1, ProgressDone = 2 };

// What one whole update did, for the faces that keep or print more than the result code: the
// command line's result and the update history.
struct UpdateReport
{
    static constexpr int kNoPackage = -1;
    static constexpr int kNoFrame = -1;

    int code = ResultOk;            // an UpdateResult
    int failedPackage = kNoPackage; // binType of the package that failed
    int failedFrame = kNoFrame;     // sequence number of the frame that failed; 0 before any frame
    QString reason;                 // the detail a developer needs; empty on success
    qint64 bytesSent[2] = {0, 0};   // payload bytes the monitor accepted, per binType
    int lastFrame[2] = {kNoFrame, kNoFrame}; // the last frame it acknowledged, per binType
    bool identityRead = false;               // whether `identity` holds the first identity reply
    DeviceInfo identity;
};
Q_DECLARE_METATYPE(UpdateReport)
