#pragma once

#include <QString>
#include <QVector>

// The program's exit codes, and the `code` that the result events and the history show: the one
// place their numbers are written. 1 to 7 are the worker's outcome numbers; the rest follow
// sysexits.h so that scripts can tell a usage error from a missing or forbidden monitor, and a
// shell's 128 + signal for the signals.
namespace ExitCode {

constexpr int kOk = 0;
constexpr int kNotTaken = 3;     // the monitor came back from its restart with another version
constexpr int kNotBack = 4;      // the monitor did not come back from its restart in time
constexpr int kOlderPackage = 8; // the monitor runs a newer version than this build's
constexpr int kBelowMinFrom = 9; // the monitor runs older firmware than the release's min_from
constexpr int kBadRelease = 10;  // a release file failed a check (size, format, signature, ...)
constexpr int kUntrustedRelease = 11; // a release file's key is not trusted, or revoked
constexpr int kSerialMismatch = 12;   // the unit's serial is not the expected one (label)
constexpr int kNotApproved = 13; // the organisation's release policy refuses what would be sent
constexpr int kUsage = 64;       // EX_USAGE, also: several monitors and none chosen
constexpr int kBadPackages = 65; // EX_DATAERR: this build's packages are invalid
constexpr int kBrokenChain = kBadPackages; // history verify: a row was changed, removed, inserted
constexpr int kUnavailable = 69;           // EX_UNAVAILABLE
constexpr int kNotFound = kUnavailable;    // no (matching) monitor
constexpr int kNoDisplay = kUnavailable;   // the window, and no display to open it on
constexpr int kServerUnreachable = kUnavailable; // the history server cannot be used
constexpr int kSoftware = 70;                    // EX_SOFTWARE: an outcome this table does not know
constexpr int kCantCreate = 73;                  // EX_CANTCREAT: a file asked for cannot be made
constexpr int kIoError = 74;                     // EX_IOERR
constexpr int kHistoryUnreadable = kIoError;     // the history cannot be read
constexpr int kOutputLost = kIoError;            // what a command made could not be written out
constexpr int kInUse = 75;                       // EX_TEMPFAIL: another updater holds the monitor
constexpr int kNoPermission = 77;                // EX_NOPERM: a monitor that cannot be opened
constexpr int kServerRefused = kNoPermission;    // the history server refuses the login
constexpr int kConfig = 78;                      // EX_CONFIG
constexpr int kServerInsecure = kConfig;         // a history server without checked TLS
constexpr int kHangUp = 129;                     // 128 + SIGHUP, with no update running
constexpr int kInterrupted = 130;                // 128 + SIGINT: stopped by Ctrl+C
constexpr int kTerminated = 143;                 // 128 + SIGTERM, with no update running

// The exit code for an UpdateResult.
int forResult(int outcome);

// The worker's outcomes that are their own exit codes, in order: 1 2 5 6 7.
QVector<int> updateFailures();

// One line of the exit codes' list: the codes that share a meaning, and the meaning, translated.
struct Meaning
{
    QVector<int> codes;
    QString text;
};

// Every exit code with what it means, in the order the help and the manual list them.
QVector<Meaning> meanings();

// "1 2 5 6 7": the codes of one line, as the help shows them.
QString codeList(const QVector<int> &codes, const QString &separator = QStringLiteral(" "));

} // namespace ExitCode
