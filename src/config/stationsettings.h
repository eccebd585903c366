#pragma once

#include <QString>
#include <QStringList>

// The station's own settings file, `vantor-updater/vantor-updater.conf` (INI) under the XDG
// configuration folders: the user's first, then the system's. The record's settings in it are
// HistoryServerSettings'; the bench's are read here.
class StationSettings
{
public:
    static constexpr const char *kConfigFile = "vantor-updater/vantor-updater.conf";
    // "required": each monitor the bench sees waits for its scanned label.
    static constexpr const char *kBenchScanKey = "bench/scan";
    static constexpr const char *kScanRequired = "required";
    // true: the bench window's station, automatic mode, release and sound are fixed.
    static constexpr const char *kBenchLockedKey = "bench/locked";
    // A folder: the bench writes a service record of each finished unit there.
    static constexpr const char *kBenchRecordsKey = "bench/records";

    // Every configuration file in the order they are asked, the user's first.
    static QStringList files();
    // The system's files only: what the user may not write.
    static QStringList systemFiles();
    // The key's value in the first of `files` that names it; empty when none does.
    static QString text(const char *key, const QStringList &files);

    // bench/scan=required, in the user's file or the system's.
    static bool scanRequired();
    // bench/locked=true (or 1, yes) in a system file: the user's own file can neither set it
    // nor lift it.
    static bool benchLocked();
    // The folder for the bench's service records: `commandLine` (--records), else bench/records
    // in the user's file or the system's; empty for none.
    static QString recordsFolder(const QString &commandLine);
};
