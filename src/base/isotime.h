#pragma once

#include <QDateTime>
#include <QString>

// Times as the history keeps them: UTC, ISO 8601 with milliseconds, "2026-12-17T01:55:57.517Z".
// That one form is read and written directly; QDateTime's general ISO code costs microseconds a
// call, which a history of hundreds of thousands of rows pays twice per row. Any other form is
// left to Qt, so the results are always Qt's own.
class IsoTime
{
public:
    // As QDateTime::fromString(text, Qt::ISODateWithMs).
    static QDateTime parse(const QString &text);
    // As at.toString(Qt::ISODateWithMs).
    static QString format(const QDateTime &at);
};
