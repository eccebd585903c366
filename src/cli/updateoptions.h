#pragma once

#include "cli/commandoptions.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

class QTextStream;

// `vantor-updater update`'s options: which monitors, how long to wait, and what goes into each
// record.
class UpdateOptions
{
public:
    static constexpr int kContinue = CommandOptions::kContinue;
    static constexpr int kMaxWaitSeconds = 24 * 3600;
    static constexpr qint64 kLoopVerifyMs = 120 * 1000;

    struct Selection
    {
        QString serial;
        QByteArray path;
        bool all = false;
        bool loop = false;
        bool wait = false;
        qint64 waitMs = 0;
        // --verify: how long to wait for the restart (0: not given); --loop reads a restarted
        // monitor for this long after its update, kLoopVerifyMs when not given.
        qint64 verifyMs = 0;
        bool reinstall = false;
        bool allowOlder = false;
        // As given on the command line (empty: not given).
        QString operatorId;
        QString station;
        QString workOrder;
        // --expect-serial: the serial on the unit's label (empty: not given).
        QString expectSerial;
        QString historyServer;
        bool allowInsecureServer = false; // --allow-insecure-server
    };

    // kContinue when the update should run; otherwise the exit code (help shown, or a usage error
    // reported on `err`). arguments[0] is "vantor-updater update".
    int parse(const QStringList &arguments, QTextStream &out, QTextStream &err);

    const Selection &selection() const { return m_selection; }
    bool json() const { return m_options.json(); }

private:
    CommandOptions m_options{CommandTable::Id::Update};
    Selection m_selection;
};
