#pragma once

// The command line's exit codes, and the `code` that its result events and the history show. 1 to
// 7 are the worker's outcome numbers; the rest follow sysexits.h so that scripts can tell a usage
// error from a missing or forbidden monitor.
namespace ExitCode {

constexpr int kOk = 0;
constexpr int kUsage = 64;             // EX_USAGE, also: several monitors and none chosen
constexpr int kBadPackages = 65;       // EX_DATAERR: this build's packages are invalid
constexpr int kNotFound = 69;          // EX_UNAVAILABLE: no (matching) monitor
constexpr int kSoftware = 70;          // EX_SOFTWARE: an outcome this table does not know
constexpr int kHistoryUnreadable = 74; // EX_IOERR: the history cannot be read
constexpr int kInUse = 75;             // EX_TEMPFAIL: another updater holds the monitor
constexpr int kNoPermission = 77;      // EX_NOPERM: a monitor is there but cannot be opened
constexpr int kInterrupted = 130;      // stopped by a second Ctrl+C

// The exit code for an UpdateResult.
int forResult(int outcome);

} // namespace ExitCode
