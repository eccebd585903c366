#pragma once

#include "history/historyentry.h"

#include <QDateTime>
#include <QString>

// A row of the station's record as a recorder leaves it for an update on the virtual monitor with
// this build's packages: the build, the monitor's identity and, unless it still runs, an end 23 s
// after `started` (code 0 for Ok, 6 for any other outcome). A test sets what it is about on top.
inline HistoryEntry sampleRow(const QString &serial, const QDateTime &started,
                              HistoryEntry::Outcome outcome = HistoryEntry::Outcome::Ok)
{
    constexpr qint64 kDurationMs = 23000;
    HistoryEntry row;
    row.started = started;
    row.source = QStringLiteral("command line");
    row.updaterVersion = QStringLiteral("0.0.2");
    row.buildTitle = QStringLiteral("Vantor Updater");
    row.buildHwType = 0x1200;
    row.buildVersion = QStringLiteral("V2.3.6");
    row.buildLanguage = QStringLiteral("JP");
    row.path = QStringLiteral("vmon:1");
    row.identityRead = true;
    row.serial = serial;
    row.model = 0x12;
    row.hwRevision = 0x41;
    row.firmwareBefore = QStringLiteral("V2.3.5");
    row.outcome = outcome;
    if (outcome != HistoryEntry::Outcome::Running) {
        row.finished = started.addMSecs(kDurationMs);
        row.durationMs = kDurationMs;
        row.code = outcome == HistoryEntry::Outcome::Ok ? 0 : 6;
    }
    return row;
}
