#include "exitcode.h"

#include "update/updateresult.h"

#include <QCoreApplication>
#include <QStringList>

int ExitCode::forResult(int outcome)
{
    switch (outcome) {
    case ResultOk:
    case ResultCurrent:
        return kOk;
    case ResultOlderPackage:
        return kOlderPackage;
    case ResultBelowMinFrom:
        return kBelowMinFrom;
    case ResultBadRelease:
        return kBadRelease;
    case ResultUntrustedRelease:
        return kUntrustedRelease;
    case ResultSerialMismatch:
        return kSerialMismatch;
    case ResultNotApproved:
        return kNotApproved;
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

QVector<int> ExitCode::updateFailures()
{
    QVector<int> codes;
    // An outcome added to the pass-through cases of forResult() belongs here too, or meanings()
    // would leave its code out.
    for (const int outcome : {ResultModelMismatch, ResultHardwareRefused, ResultLinkFailure,
                              ResultDeviceRefused, ResultNoDevice})
        codes.append(forResult(outcome));
    return codes;
}

QVector<ExitCode::Meaning> ExitCode::meanings()
{
    struct Line
    {
        QVector<int> codes;
        const char *text;
    };
    // The texts keep the context of the program's help, where they were first written.
    const Line lines[] = {
        {{kOk},
         QT_TRANSLATE_NOOP("CommandLine",
                           "every chosen monitor was updated (or the command worked)")},
        {updateFailures(),
         QT_TRANSLATE_NOOP("CommandLine",
                           "the update result of the monitor that failed (with --all: of the "
                           "first failing monitor in list order)")},
        {{kNotTaken},
         QT_TRANSLATE_NOOP("CommandLine",
                           "with --verify: the monitor came back from its restart with another "
                           "version than this build's")},
        {{kNotBack},
         QT_TRANSLATE_NOOP("CommandLine",
                           "with --verify: the monitor did not come back from its restart in "
                           "time")},
        {{kOlderPackage},
         QT_TRANSLATE_NOOP("CommandLine",
                           "the monitor runs a newer version than this build's; nothing was sent "
                           "(--allow-older updates it anyway)")},
        {{kBelowMinFrom},
         QT_TRANSLATE_NOOP("CommandLine",
                           "--release: the monitor runs older firmware than the release's "
                           "min_from; nothing was sent")},
        {{kBadRelease},
         QT_TRANSLATE_NOOP("CommandLine",
                           "--release: the release file failed a check (size, format, signature, "
                           "manifest, digests, a package); nothing was sent")},
        {{kUntrustedRelease},
         QT_TRANSLATE_NOOP("CommandLine",
                           "--release: the release is signed by a key that is not trusted, or "
                           "was revoked; nothing was sent")},
        {{kSerialMismatch},
         QT_TRANSLATE_NOOP("CommandLine",
                           "--expect-serial (or the bench's scan): the monitor's USB serial is "
                           "not the one on its label; nothing was sent")},
        {{kNotApproved},
         QT_TRANSLATE_NOOP("CommandLine",
                           "the organisation's release policy on the history server refuses it: "
                           "not approved for this station's group, withdrawn, halted, or the "
                           "last read of the policy is too old; nothing was sent")},
        {{kUsage},
         QT_TRANSLATE_NOOP("CommandLine",
                           "usage error, including several monitors attached and none chosen")},
        {{kBadPackages},
         QT_TRANSLATE_NOOP("CommandLine",
                           "this build's packages are invalid; history verify: a row of the "
                           "record was changed, removed or inserted; a row on the history server "
                           "cannot be read as text (named)")},
        {{kUnavailable},
         QT_TRANSLATE_NOOP("CommandLine",
                           "no (matching) monitor found, after --wait if given; the history "
                           "server cannot be reached; history receipt: no row has that uid")},
        {{kCantCreate},
         QT_TRANSLATE_NOOP("CommandLine", "history report, history receipt: the --html or --pdf "
                                          "file cannot be written")},
        {{kIoError},
         QT_TRANSLATE_NOOP(
             "CommandLine",
             "the update history cannot be read, or the output could not be written")},
        {{kInUse},
         QT_TRANSLATE_NOOP("CommandLine",
                           "the monitor is being updated by another updater process")},
        {{kNoPermission},
         QT_TRANSLATE_NOOP("CommandLine",
                           "a monitor was found but cannot be opened (permissions); the history "
                           "server refuses the login, or a row (a station not bound to the "
                           "login, a row off its station's chain)")},
        {{kConfig},
         QT_TRANSLATE_NOOP("CommandLine",
                           "the history server would be reached over TCP without "
                           "sslmode=verify-full, as libpq settles it from the connection string, "
                           "the environment and the service files; the server's database is not "
                           "UTF-8; history check-server: the station's set-up does not hold")},
        {{kInterrupted}, QT_TRANSLATE_NOOP("CommandLine", "stopped by Ctrl+C (SIGINT)")},
        {{kHangUp, kTerminated},
         QT_TRANSLATE_NOOP("CommandLine",
                           "ended by SIGHUP or SIGTERM while no update was running")},
    };
    QVector<Meaning> meanings;
    for (const Line &line : lines)
        meanings.append({line.codes, QCoreApplication::translate("CommandLine", line.text)});
    return meanings;
}

// The separator goes only between codes: 129 and 143 with ", " give "129, 143", and an empty list
// gives an empty string.
QString ExitCode::codeList(const QVector<int> &codes, const QString &separator)
{
    QStringList words;
    for (const int code : codes)
        words << QString::number(code);
    return words.join(separator);
}
