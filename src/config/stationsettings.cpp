/*
 * Looks up the station's settings across the configuration folders, where the first file with a
 * non-empty value wins. The callers differ in the list they pass: the bench lock leaves out the
 * user's file, the others search them all.
 */
#include "stationsettings.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>

QStringList StationSettings::files()
{
    QStringList made;
    for (const QString &folder :
         QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation))
        made << QDir(folder).filePath(QLatin1String(kConfigFile));
    return made;
}

QStringList StationSettings::systemFiles()
{
    // The first location is the user's own (XDG_CONFIG_HOME).
    return files().mid(1);
}

QString StationSettings::text(const char *key, const QStringList &files)
{
    for (const QString &file : files) {
        // QSettings would read a folder's name as an empty file.
        if (!QFileInfo(file).isFile())
            continue;
        const QString value =
            QSettings(file, QSettings::IniFormat).value(QLatin1String(key)).toString().trimmed();
        // A key that is present but blank counts as not set, so the search goes on to the next
        // file.
        if (!value.isEmpty())
            return value;
    }
    return QString();
}

bool StationSettings::scanRequired()
{
    return text(kBenchScanKey, files()).toLower() == QLatin1String(kScanRequired);
}

bool StationSettings::benchLocked()
{
    // With no system file the value is empty and the bench stays unlocked.
    const QString value = text(kBenchLockedKey, systemFiles()).toLower();
    return value == QLatin1String("true") || value == QLatin1String("1") ||
           value == QLatin1String("yes");
}

QString StationSettings::recordsFolder(const QString &commandLine)
{
    const QString given = commandLine.trimmed();
    return given.isEmpty() ? text(kBenchRecordsKey, files()) : given;
}
