#pragma once

// The preloaded monitor is set up from VMON_* environment variables, since the program it is
// preloaded into knows nothing of it.

#include "virtualmonitor.h"

#include <functional>
#include <string>
#include <vector>

class PreloadConfig
{
public:
    struct FaultEntry
    {
        int request;
        VirtualMonitor::Fault fault;
        int report;
    };
    // Returns the value of a variable, or nullptr when it is not set.
    using Lookup = std::function<const char *(const char *name)>;

    bool absent = false;
    VirtualMonitor::Identity identity;
    std::vector<FaultEntry> faults;
    int reportIntervalUs = 0;
    std::string dumpDir;

    // False, with a message naming the variable, when one is set to something unusable.
    static bool parse(const Lookup &lookup, PreloadConfig &config, std::string &error);
    void apply(VirtualMonitor &monitor) const;
};
