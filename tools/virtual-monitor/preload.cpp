// The shared build of the shim: the monitors configured from the environment, attached before the
// first hid_* call is served, and dumped to VMON_DUMP_DIR whenever the program closes a handle.

#include "hidshim.h"
#include "preloadconfig.h"
#include "virtualmonitor.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

namespace {

struct Preloaded
{
    VirtualMonitor *monitor;
    std::string dumpDir; // empty: no dump
};

// Plain pointers, never freed: the program may close its handles from its own static destructors.
std::vector<Preloaded> *preloaded = nullptr;
std::mutex *dumpMutex = nullptr;

void dump(const Preloaded &entry)
{
    if (entry.dumpDir.empty())
        return;
    // Two handles on one monitor may be closed from two threads at once.
    std::lock_guard<std::mutex> lock(*dumpMutex);
    if (!entry.monitor->dumpTo(entry.dumpDir))
        std::fprintf(stderr, "vmon-preload: cannot write the dump into %s\n",
                     entry.dumpDir.c_str());
}

void dumpAll()
{
    for (const Preloaded &entry : *preloaded)
        dump(entry);
}

// Which directory holds which monitor, one "monitor=<k> path=<path> serial=<serial>" line each.
void writeIndex(const PreloadConfig &config)
{
    std::error_code error;
    std::filesystem::create_directories(config.dumpDir, error);
    std::ofstream index(std::filesystem::path(config.dumpDir) / "monitors.txt", std::ios::trunc);
    for (size_t i = 0; i < config.monitors.size(); ++i) {
        index << "monitor=" << i + 1 << " path=" << config.monitors[i].path
              << " serial=" << config.monitors[i].identity.serial << '\n';
    }
    if (!index)
        std::fprintf(stderr, "vmon-preload: cannot write monitors.txt into %s\n",
                     config.dumpDir.c_str());
}

void configureFromEnvironment()
{
    PreloadConfig config;
    std::string error;
    if (!PreloadConfig::parse([](const char *name) { return std::getenv(name); }, config, error)) {
        // A rig that silently ignores its settings would make tests pass for the wrong reason.
        std::fprintf(stderr, "vmon-preload: %s\n", error.c_str());
        std::_Exit(2);
    }
    preloaded = new std::vector<Preloaded>;
    dumpMutex = new std::mutex;
    for (size_t i = 0; i < config.monitors.size(); ++i) {
        const PreloadMonitorConfig &settings = config.monitors[i];
        auto *monitor = new VirtualMonitor;
        settings.apply(*monitor);
        vmshim::DeviceOptions options;
        options.path = settings.path;
        options.appearAfterMs = settings.appearAfterMs;
        options.openErrno = settings.denied ? EACCES : 0;
        options.pathsAfterRestart = settings.pathsAfterRestart;
        vmshim::add(monitor, options);
        preloaded->push_back(Preloaded{monitor, config.dumpDirOf(int(i) + 1)});
    }
    if (config.perMonitorDumps && !config.dumpDir.empty()) {
        // Every monitor has its dump from the start, so one that is never opened says so.
        writeIndex(config);
        dumpAll();
        std::atexit(&dumpAll);
    }
}

void dumpAfterClose(VirtualMonitor *monitor)
{
    if (preloaded == nullptr)
        return;
    for (const Preloaded &entry : *preloaded) {
        if (entry.monitor == monitor)
            dump(entry);
    }
}

struct InstallHooks
{
    InstallHooks() { vmshim::setHooks(&configureFromEnvironment, &dumpAfterClose); }
} installHooks;

} // namespace
