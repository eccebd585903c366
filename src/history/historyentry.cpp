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
    outcome = report.code == ResultOk             ? Outcome::Ok
              : report.code == ResultStopped      ? Outcome::Stopped
              : report.code == ResultCurrent      ? Outcome::Current
              : report.code == ResultOlderPackage ? Outcome::OlderPackage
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
    return outcome != Outcome::Running && outcome != Outcome::Interrupted;
}

bool HistoryEntry::settled(const QDateTime &nowUtc) const
{
    return outcome != Outcome::Running && !(verifyUntil.isValid() && verifyUntil > nowUtc);
}

void HistoryEntry::setVerified(const QString &firmware)
{
    firmwareAfter = firmware;
    verification = firmware == buildVersion ? Verification::Verified : Verification::NotTaken;
    verifyUntil = QDateTime();
    // The code is what the command line exits with for the whole update, the read included.
    if (verification == Verification::NotTaken && outcome == Outcome::Ok)
        code = ExitCode::kNotTaken;
}

void HistoryEntry::setNotBack(bool fails)
{
    verification = Verification::NotBack;
    verifyUntil = QDateTime();
    if (outcome == Outcome::Ok && fails)
        code = ExitCode::kNotBack;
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
    case Outcome::Current:
        return QStringLiteral("current");
    case Outcome::OlderPackage:
        return QStringLiteral("older-package");
    case Outcome::Running:
        break;
    }
    return QStringLiteral("running");
}

HistoryEntry::Outcome HistoryEntry::outcomeNamed(const QString &name, Outcome unknown)
{
    for (const Outcome outcome :
         {Outcome::Ok, Outcome::Failed, Outcome::Stopped, Outcome::Interrupted, Outcome::Running,
          Outcome::Current, Outcome::OlderPackage})
        if (name == outcomeName(outcome))
            return outcome;
    return unknown;
}

QString HistoryEntry::verificationName(Verification verification)
{
    switch (verification) {
    case Verification::Verified:
        return QStringLiteral("verified");
    case Verification::NotTaken:
        return QStringLiteral("not-taken");
    case Verification::NotBack:
        return QStringLiteral("not-back");
    case Verification::None:
        break;
    }
    return QString();
}

HistoryEntry::Verification HistoryEntry::verificationNamed(const QString &name)
{
    for (const Verification verification :
         {Verification::Verified, Verification::NotTaken, Verification::NotBack})
        if (name == verificationName(verification))
            return verification;
    return Verification::None;
}
