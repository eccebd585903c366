/*
 * Turns what a virtual monitor recorded into Qt strings and byte arrays, which QCOMPARE can
 * compare and print.
 */
#pragma once

#include "virtualmonitor.h"

#include <QStringList>

// The requests a virtual monitor received, as short readable words: "identity", "start:1",
// "data:2", ..., "end". Lists of these compare well in test failures.
inline QStringList requestWords(const VirtualMonitor &monitor)
{
    // The words keep the order of arrival, and a repeated request appears again.
    QStringList words;
    for (const VirtualMonitor::Request &request : monitor.requests()) {
        switch (request.kind) {
        case VirtualMonitor::RequestKind::Identity:
            words << QStringLiteral("identity");
            break;
        case VirtualMonitor::RequestKind::Start:
            words << QStringLiteral("start:%1").arg(request.sequence);
            break;
        case VirtualMonitor::RequestKind::Data:
            words << QStringLiteral("data:%1").arg(request.sequence);
            break;
        case VirtualMonitor::RequestKind::End:
            words << QStringLiteral("end");
            break;
        case VirtualMonitor::RequestKind::Malformed:
            // Kept in the list, so a bad request shows up as a difference instead of vanishing.
            words << QStringLiteral("malformed");
            break;
        }
    }
    return words;
}

// Copies the bytes, so the result does not depend on the vector's lifetime.
inline QByteArray toByteArray(const std::vector<unsigned char> &bytes)
{
    return QByteArray(reinterpret_cast<const char *>(bytes.data()), int(bytes.size()));
}

// An empty list means that the monitor has recorded no violation.
inline QStringList violationTexts(const VirtualMonitor &monitor)
{
    QStringList texts;
    for (const std::string &text : monitor.violations())
        texts << QString::fromStdString(text);
    return texts;
}
