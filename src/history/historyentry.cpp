#include "historyentry.h"

#include "device/deviceinfo.h"
#include "update/exitcode.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

void HistoryEntry::setIdentity(const DeviceInfo &info)
{
    identityRead = true;
    serial = info.serialText();
    model = info.model;
    hwRevision = info.hwRevision;
    firmwareBefore = info.firmwareText();
}

void HistoryEntry::setReport(const UpdateReport &report, const QDateTime &finishedUtc)
{
    finished = finishedUtc;
    durationMs = started.isValid() ? started.msecsTo(finished) : kNone;
    if (report.identityRead)
        setIdentity(report.identity);
    outcome = report.code == ResultOk        ? Outcome::Ok
              : report.code == ResultStopped ? Outcome::Stopped
                                             : Outcome::Failed;
    // What the command line would exit with, so that a row and a result event read alike.
    code = ExitCode::forResult(report.code);
    message = report.code == ResultOk ? QString() : updateResultText(report.code);
    failedPackage = report.failedPackage;
    failedFrame = report.failedFrame;
    bytesSent[0] = report.bytesSent[0];
    bytesSent[1] = report.bytesSent[1];
    lastFrame[0] = report.lastFrame[0];
    lastFrame[1] = report.lastFrame[1];
    reason = report.reason;
}

void HistoryEntry::setProgress(int binType, int frame, qint64 bytes)
{
    const int index = binType == kLangBinType ? 1 : 0;
    lastFrame[index] = frame;
    bytesSent[index] = bytes;
}

bool HistoryEntry::hasEnded() const
{
    return outcome == Outcome::Ok || outcome == Outcome::Failed || outcome == Outcome::Stopped;
}

QString HistoryEntry::outcomeName(Outcome outcome)
{
    switch (outcome) {
    case Outcome::Ok:
        return QStringLiteral("ok");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Interrupted:
        return QStringLiteral("interrupted");
    case Outcome::Stopped:
        return QStringLiteral("stopped");
    case Outcome::Running:
        break;
    }
    return QStringLiteral("running");
}

HistoryEntry::Outcome HistoryEntry::outcomeNamed(const QString &name, Outcome unknown)
{
    for (const Outcome outcome :
         {Outcome::Ok, Outcome::Failed, Outcome::Stopped, Outcome::Interrupted, Outcome::Running})
        if (name == outcomeName(outcome))
            return outcome;
    return unknown;
}
