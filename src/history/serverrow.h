#pragma once

#include <QDateTime>
#include <QString>

// One update as the organisation's server keeps it: the local row's values and where they came
// from. A plain value, so it crosses to the pusher's thread as it is; whoever reads the local
// history fills it, field for field.
struct ServerRow
{
    static constexpr int kNone = -1; // NULL on the server

    QString uid; // the row's UUID, the same locally and on the server
    QDateTime started;
    QDateTime finished; // invalid: NULL
    qint64 durationMs = kNone;
    QString source;
    QString updaterVersion;

    QString buildTitle;
    int buildHwType = 0;
    int buildHwLimit = 0;
    QString buildVersion;
    QString buildLanguage;

    QString path;
    bool identityRead = false; // serial, model, revision and firmware are NULL without it
    QString serial;
    int model = 0;
    int hwRevision = 0;
    QString firmwareBefore;

    QString outcome; // "ok", "failed", "stopped" or "interrupted"; a running row is never pushed
    int code = kNone;
    QString message;
    int failedPackage = kNone;
    int failedFrame = kNone;
    qint64 bytesSent[2] = {0, 0}; // per binType
    QString reason;

    // Provenance: the packages sent and who sent them where.
    QString appSha256;
    QString langSha256;
    QString osUser;
    QString operatorId;
    QString station;
};
