/*
 * Gives the report's counting rules as one translated paragraph: two source strings, marked for
 * translation where they stand, are looked up and joined whenever text() is called.
 */
#pragma once

#include <QCoreApplication>

// How the fleet report counts, said once: the command's --help, the text form and the page's
// footer show this text, and the manual says the same.
namespace ReportDefinitions {

// The lookup in text() uses this context. It has to equal the literal repeated in both
// QT_TRANSLATE_NOOP calls, because lupdate reads literals from the source; under a different name
// the lookup misses and the English text comes back.
constexpr const char *kContext = "HistoryReport";
constexpr const char *kText = QT_TRANSLATE_NOOP(
    "HistoryReport",
    "How the figures are counted. Every recorded row is an attempt and is one of: ok; failed "
    "(stopped and interrupted included); left as it was (the unit already ran the build's version "
    "or a newer one, so it needed no update); unfinished (still running in the record, whoever "
    "reads it). Units are distinct serials. First-pass yield: of the units that needed an update "
    "and whose first attempt ever recorded lies in the period (earlier attempts are looked up "
    "before the period), the share whose first attempt ended ok; units left as they were stay "
    "out of it, and each unit counts for the station and operator of that first attempt. Median "
    "time: of the successful updates only. Days are this computer's local days, from one local "
    "midnight to the next as its time zone has them. The firmware table counts each unit once, "
    "by its latest row; units with no known model have their own row, and a unit whose latest "
    "row installed a release file shows that release (the first digits of the file's SHA-256).");

constexpr const char *kPaceText = QT_TRANSLATE_NOOP(
    "HistoryReport", "Units per hour: the units divided by the hours at work, the local clock "
                     "hours in which at least one attempt started.");

inline QString text()
{
    // Looked up on each call, so the text follows the translator installed at that moment. The
    // space is added here because neither string begins or ends with one.
    return QCoreApplication::translate(kContext, kText) + QLatin1Char(' ') +
           QCoreApplication::translate(kContext, kPaceText);
}

} // namespace ReportDefinitions
