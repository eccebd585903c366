#pragma once

#include <string>
#include <vector>

// The one table vantor-bench prints: a row per measure against its reference and target, notes
// under it, and a count of runs that did not work.
class BenchTable
{
public:
    // A target that is a ratio to the reference; its text is made from the same numbers.
    struct Target
    {
        double maxRatio;
        const char *reference; // what the ratio is taken against, as the target column names it
        std::string text() const;
    };

    void heading() const;
    // The verdict is the ratio against the target.
    void row(const char *measure, const std::string &updater, const std::string &reference,
             double ratio, const Target &target) const;
    // A target that is no ratio, with its own verdict; an empty verdict is a figure for the record.
    void row(const char *measure, const std::string &updater, const std::string &reference,
             double ratio, const std::string &target, const char *verdict) const;
    void note(const char *measure, const std::string &value, const std::string &remark = {}) const;
    // A peak memory in KiB against a limit in MiB.
    void peakRow(const char *measure, long peakKiB, int limitMiB) const;

    // A run that did not work: printed at once, and the program ends non-zero.
    void fail(const std::string &what);
    int failures() const { return m_failures; }

    static const char *verdict(bool met) { return met ? "met" : "MISSED"; }
    static std::string fixed(double value, const char *unit, int decimals = 1);
    static std::string kib(long value) { return fixed(double(value), "KiB", 0); }
    static double median(std::vector<double> values);

private:
    int m_failures = 0;
};
