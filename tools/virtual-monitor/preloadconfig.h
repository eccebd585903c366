#pragma once

// The preloaded monitors are set up from VMON_* environment variables, since the program they are
// preloaded into knows nothing of them.

#include "virtualmonitor.h"

#include <functional>
#include <string>
#include <vector>

// One monitor's settings: the VMON_<k>_* variables over the global VMON_* ones.
struct PreloadMonitorConfig
{
    struct FaultEntry
    {
        int request;
        VirtualMonitor::Fault fault;
        int report;
    };

    bool absent = false;
    VirtualMonitor::Identity identity;
    std::vector<FaultEntry> faults;
    int reportIntervalUs = 0;
    int appearAfterMs = 0; // counted from the first hid_* call
    bool denied = false;   // listed, but opening it fails with EACCES
    std::string path;      // filled in for each of `monitors`; empty in the globals
    VirtualMonitor::Restart restart;
    std::vector<std::string> pathsAfterRestart; // vmshim::DeviceOptions::pathsAfterRestart

    void apply(VirtualMonitor &monitor) const;
};

// The global variables, which are also every monitor's defaults, and the monitors themselves.
class PreloadConfig : public PreloadMonitorConfig
{
public:
    // Returns the value of a variable, or nullptr when it is not set.
    using Lookup = std::function<const char *(const char *name)>;

    static constexpr int kMaxMonitors = 16;

    std::string dumpDir;
    // VMON_COUNT was given: each monitor dumps into its own numbered directory under dumpDir.
    bool perMonitorDumps = false;
    std::vector<PreloadMonitorConfig> monitors; // monitor k at index k-1, at least one

    // False, with a message naming the variable, when one is set to something unusable.
    static bool parse(const Lookup &lookup, PreloadConfig &config, std::string &error);
    // The serial monitor k of `count` gets by default: the last digits of `base` replaced by k,
    // zero-padded to as many digits as `count` has.
    static std::string numberedSerial(const std::string &base, int k, int count);
    // Where monitor k (from 1) writes its dump.
    std::string dumpDirOf(int k) const;
};
