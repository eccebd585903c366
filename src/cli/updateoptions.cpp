/*
 * Turns the arguments of the update command into a Selection and refuses combinations that cannot
 * work together. The shared option parser goes first and may end the run by itself. After that
 * each check either writes a message to err and returns the usage exit code, or lets the parse go
 * on. Fields are filled along the way, so the selection is complete only when kContinue comes
 * back.
 */
#include "updateoptions.h"

#include "update/exitcode.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cmath>

int UpdateOptions::parse(const QStringList &arguments, QTextStream &out, QTextStream &err)
{
    using Option = CommandTable::Option;
    // The texts keep the update command's translation context, where they were first written.
    const int parsed = m_options.parse(arguments, out, err);
    // Anything but kContinue is already an exit code, so it goes back unchanged and the selection
    // keeps its defaults.
    if (parsed != kContinue)
        return parsed;

    Selection &selection = m_selection;
    selection.serial = m_options.value(Option::SelectSerial);
    selection.path = m_options.value(Option::SelectPath).toLocal8Bit();
    selection.all = m_options.isSet(Option::All);
    selection.loop = m_options.isSet(Option::Loop);
    const bool bySerial = m_options.isSet(Option::SelectSerial);
    const bool byPath = m_options.isSet(Option::SelectPath);
    // Each bool counts as 0 or 1: --serial with --all gives 2 and is refused, while none of them
    // gives 0 and passes. --loop is not counted.
    if (int(bySerial) + int(byPath) + int(selection.all) > 1) {
        err << QCoreApplication::translate("UpdateCommand",
                                           "Choose one of --serial, --path and --all.")
            << '\n';
        return ExitCode::kUsage;
    }
    if ((bySerial && selection.serial.isEmpty()) || (byPath && selection.path.isEmpty())) {
        err << QCoreApplication::translate("UpdateCommand", "--serial and --path need a value.")
            << '\n';
        return ExitCode::kUsage;
    }
    for (const Option option : {Option::Wait, Option::Verify}) {
        if (!m_options.isSet(option))
            continue;
        const QString given = m_options.value(option);
        bool ok = false;
        const double seconds = given.toDouble(&ok);
        // selection.wait tells --wait 0 from no --wait, but verifyMs has no such flag: 0 there
        // means not given, so --verify 0 is refused.
        const bool positive = option == Option::Wait || seconds > 0;
        if (!ok || !std::isfinite(seconds) || seconds < 0 || !positive ||
            seconds > kMaxWaitSeconds) {
            if (option == Option::Wait)
                err << QCoreApplication::translate(
                           "UpdateCommand",
                           "--wait takes a number of seconds from 0 to %1, not \"%2\".")
                           .arg(kMaxWaitSeconds)
                           .arg(given);
            else
                err << QCoreApplication::translate(
                           "UpdateCommand",
                           "--verify takes a number of seconds above 0 up to %1, not \"%2\".")
                           .arg(kMaxWaitSeconds)
                           .arg(given);
            err << '\n';
            return ExitCode::kUsage;
        }
        if (option == Option::Wait) {
            selection.wait = true;
            // Fractions count down to whole milliseconds: 1.5 becomes 1500.
            selection.waitMs = qint64(seconds * 1000);
        } else {
            selection.verifyMs = qint64(seconds * 1000);
        }
    }
    selection.reinstall = m_options.isSet(Option::Reinstall);
    selection.allowOlder = m_options.isSet(Option::AllowOlder);

    // As given (empty: not given): the keeper of the record reads the settings for the rest.
    selection.operatorId = m_options.value(Option::OperatorId);
    selection.station = m_options.value(Option::ThisStation);
    selection.workOrder = m_options.value(Option::WorkOrder);
    // Trimmed before the check below, so a value of blanks alone is refused too.
    selection.expectSerial = m_options.value(Option::ExpectSerial).trimmed();
    if (m_options.isSet(Option::ExpectSerial) && selection.expectSerial.isEmpty()) {
        err << QCoreApplication::translate("UpdateCommand", "--expect-serial needs a value.")
            << '\n';
        return ExitCode::kUsage;
    }
    selection.historyServer = m_options.value(Option::HistoryServer);
    selection.allowInsecureServer = m_options.isSet(Option::AllowInsecureServer);
    return kContinue;
}
