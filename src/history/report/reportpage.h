#pragma once

#include "base/safefilewriter.h"

#include <QCoreApplication>
#include <QString>

class HistoryReport;

// The fleet report as one self-contained HTML page: inline SVG charts (attempts per day by
// outcome, first-pass yield per station, the ten most frequent failures, the firmware each
// model's units run) and the per-station and per-operator tables. It loads nothing from outside,
// reads at 1280 × 720 and prints on A4, in the user's language.
class ReportPage
{
    Q_DECLARE_TR_FUNCTIONS(ReportPage)

public:
    // The failures the page charts, most frequent first.
    static constexpr int kChartedFailures = 10;

    // The release file a firmware was installed from, as the text and the page name it: the
    // first digits of its SHA-256. Empty for none.
    static QString releaseNote(const QString &release);
    // `source`: where the rows came from, as the reader is to see it (a file, a server).
    static QString html(const HistoryReport &report, const QString &source);
    // Writes the page to `path`, whole or not at all, private to its owner.
    static SafeFileWriter::Result write(const HistoryReport &report, const QString &source,
                                        const QString &path);
};
