#pragma once

#include <string>
#include <vector>

// One run of another program, as the history measures take it: its stdout drained into a pipe
// and counted (the count proves there was output, and draining costs every program alike), its
// wall time and its own peak memory (ru_maxrss from wait4).
struct ChildRun
{
    bool ok = false; // exit status 0 and some output
    double ms = 0;
    long peakKiB = 0;
    long long outputBytes = 0;
    std::string problem;

    // `extraEnv` ("NAME=value") is laid over this process's environment.
    static ChildRun spawn(const std::vector<std::string> &argv,
                          const std::vector<std::string> &extraEnv);
    static long long monotonicNs();
};
