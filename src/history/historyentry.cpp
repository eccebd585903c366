#include "historyentry.h"

#include "device/deviceinfo.h"
#include "update/exitcode.h"
#include "update/updatepackage.h"
#include "update/updatereport.h"
#include "update/updateresult.h"

#include <QCoreApplication>

namespace {

using Outcome = HistoryEntry::Outcome;
using Verification = HistoryEntry::Verification;

// The record's words for a state and a read-back, the one place they are written: the file's and
// the server's rows, the report's statements, the JSON and the bench's pane all take them from
// here, and a person reads each state in the "HistoryState" context. The schema steps are frozen
// text, so they spell the words out themselves; tst_updatehistory and tst_historyserver check that
// the steps admit every state here.
struct State
{
    Outcome outcome;
    const char *name;
    const char *text;
};

constexpr State kStates[] = {
    {Outcome::Running, "running", QT_TRANSLATE_NOOP("HistoryState", "running")},
    {Outcome::Ok, "ok", QT_TRANSLATE_NOOP("HistoryState", "ok")},
    {Outcome::Failed, "failed", QT_TRANSLATE_NOOP("HistoryState", "failed")},
    {Outcome::Interrupted, "interrupted", QT_TRANSLATE_NOOP("HistoryState", "interrupted")},
    {Outcome::Stopped, "stopped", QT_TRANSLATE_NOOP("HistoryState", "stopped")},
    {Outcome::Current, "current", QT_TRANSLATE_NOOP("HistoryState", "current")},
    {Outcome::OlderPackage, "older-package", QT_TRANSLATE_NOOP("HistoryState", "older package")},
};

struct ReadBack
{
    Verification verification;
    const char *name;
};

// Verification::None has no word: NULL in a store, no key's value in JSON.
constexpr ReadBack kReadBacks[] = {
    {Verification::Verified, "verified"},
    {Verification::NotTaken, "not-taken"},
    {Verification::NotBack, "not-back"},
};

const State *stateOf(Outcome outcome)
{
    for (const State &state : kStates)
        if (state.outcome == outcome)
            return &state;
    return nullptr;
}

} // namespace

void HistoryEntry::setIdentity(const DeviceInfo &info)
{
    identityRead = true;
    serial = info.serialText();
    model = info.model;
    hwRevision = info.hwRevision;
    firmwareBefore = info.firmwareText();
}

// Needs started to be set beforehand for a duration: a start 42.5 seconds before finishedUtc gives
// 42500, an invalid start gives kNone. Without an identity in the report, the one set earlier
// stays.
void HistoryEntry::setReport(const UpdateReport &report, const QDateTime &finishedUtc)
{
    finished = finishedUtc;
    durationMs = started.isValid() ? started.msecsTo(finished) : kNone;
    if (report.identityRead)
        setIdentity(report.identity);
    // Any result code not listed here counts as Failed, so a new code that is no failure needs its
    // own branch.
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
    // Index 0 takes every type other than kLangBinType. The values replace the earlier ones, so
    // bytes has to be the running total and not the size of the last frame.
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
    // The deadline itself counts as passed: with verifyUntil at 12:00:00 the row is unsettled at
    // 11:59:59 and settled at 12:00:00. An invalid verifyUntil means there is nothing to wait for.
    return outcome != Outcome::Running && !(verifyUntil.isValid() && verifyUntil > nowUtc);
}

void HistoryEntry::setVerified(const QString &firmware)
{
    firmwareAfter = firmware;
    // The texts have to match exactly. With buildVersion "V2.3.6", a read of "V2.3.5" gives
    // NotTaken, and an Ok entry then gets the code kNotTaken; an entry that had failed keeps its
    // own code.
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

HistoryEntry HistoryEntry::beforeReadBack() const
{
    // Undoes exactly what setVerified() and setNotBack() do; the wait itself is no column of the
    // hash.
    HistoryEntry ended = *this;
    ended.firmwareAfter.clear();
    ended.verification = Verification::None;
    if (outcome == Outcome::Ok)
        ended.code = ExitCode::kOk;
    return ended;
}

QString HistoryEntry::outcomeName(Outcome outcome)
{
    const State *state = stateOf(outcome);
    return state ? QLatin1String(state->name) : QString();
}

HistoryEntry::Outcome HistoryEntry::outcomeNamed(const QString &name, Outcome unknown)
{
    for (const State &state : kStates)
        if (name == QLatin1String(state.name))
            return state.outcome;
    return unknown;
}

QString HistoryEntry::outcomeText(Outcome outcome)
{
    const State *state = stateOf(outcome);
    return state ? QCoreApplication::translate("HistoryState", state->text) : QString();
}

QString HistoryEntry::outcomeText(const QString &name)
{
    for (const State &state : kStates)
        if (name == QLatin1String(state.name))
            return QCoreApplication::translate("HistoryState", state.text);
    return name;
}

QList<HistoryEntry::Outcome> HistoryEntry::outcomes()
{
    QList<Outcome> all;
    for (const State &state : kStates)
        all << state.outcome;
    return all;
}

QString HistoryEntry::verificationName(Verification verification)
{
    for (const ReadBack &readBack : kReadBacks)
        if (readBack.verification == verification)
            return QLatin1String(readBack.name);
    return QString();
}

HistoryEntry::Verification HistoryEntry::verificationNamed(const QString &name)
{
    for (const ReadBack &readBack : kReadBacks)
        if (name == QLatin1String(readBack.name))
            return readBack.verification;
    return Verification::None;
}
