/*
 * Formats the result table straight to stdout, one line per call, and keeps nothing but the count
 * of failures. Rows judged by a ratio or a memory limit both end in the row() that takes text. The
 * column widths are repeated in heading(), row() and note(), so they must change together.
 */
#include "benchtable.h"

#include <algorithm>
#include <cstdio>

std::string BenchTable::Target::text() const
{
    char text[64];
    std::snprintf(text, sizeof text, "<= %.2f x %s", maxRatio, reference);
    return text;
}

void BenchTable::heading() const
{
    std::printf("\n%-44s %14s %14s %8s  %-22s %s\n", "measure", "updater", "reference", "ratio",
                "target", "");
}

void BenchTable::row(const char *measure, const std::string &updater, const std::string &reference,
                     double ratio, const Target &target) const
{
    // Judged on the unrounded ratio: 1.0104 against a target of 1.01 prints as 1.010 and is still
    // MISSED.
    row(measure, updater, reference, ratio, target.text(), verdict(ratio <= target.maxRatio));
}

void BenchTable::row(const char *measure, const std::string &updater, const std::string &reference,
                     double ratio, const std::string &target, const char *verdict) const
{
    std::printf("%-44s %14s %14s %8.3f  %-22s %s\n", measure, updater.c_str(), reference.c_str(),
                ratio, target.c_str(), verdict);
}

void BenchTable::note(const char *measure, const std::string &value,
                      const std::string &remark) const
{
    // The empty strings fill the reference and ratio columns, so the remark starts under the
    // target.
    std::printf("%-44s %14s %14s %8s  %s\n", measure, value.c_str(), "", "", remark.c_str());
}

void BenchTable::peakRow(const char *measure, long peakKiB, int limitMiB) const
{
    const long limit = limitMiB * 1024L;
    row(measure, kib(peakKiB), kib(limit), double(peakKiB) / limit,
        "<= " + std::to_string(limitMiB) + " MiB", verdict(peakKiB <= limit));
}

void BenchTable::fail(const std::string &what)
{
    std::printf("FAILED: %s\n", what.c_str());
    ++m_failures;
}

std::string BenchTable::fixed(double value, const char *unit, int decimals)
{
    char text[64];
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

double BenchTable::median(std::vector<double> values)
{
    // Keeps an empty list from being indexed below.
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    // With 1, 2, 3, 10 the middle is 2, and the result (2 + 3) / 2 = 2.5.
    const size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}
