// The shared build of the shim: a monitor configured from the environment, attached before the
// first hid_* call is served, and dumped to VMON_DUMP_DIR whenever the program closes its handle.

#include "hidshim.h"
#include "preloadconfig.h"
#include "virtualmonitor.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

// Plain pointers, never freed: the program may close its handle from its own static destructors.
const std::string *dumpDir = nullptr;

void configureFromEnvironment()
{
    PreloadConfig config;
    std::string error;
    if (!PreloadConfig::parse([](const char *name) { return std::getenv(name); }, config, error)) {
        // A rig that silently ignores its settings would make tests pass for the wrong reason.
        std::fprintf(stderr, "vmon-preload: %s\n", error.c_str());
        std::_Exit(2);
    }
    auto *monitor = new VirtualMonitor;
    config.apply(*monitor);
    dumpDir = new std::string(config.dumpDir);
    vmshim::attach(monitor);
}

void dumpAfterClose(VirtualMonitor *monitor)
{
    if (dumpDir == nullptr || dumpDir->empty())
        return;
    if (!monitor->dumpTo(*dumpDir))
        std::fprintf(stderr, "vmon-preload: cannot write the dump into %s\n", dumpDir->c_str());
}

struct InstallHooks
{
    InstallHooks() { vmshim::setHooks(&configureFromEnvironment, &dumpAfterClose); }
} installHooks;

} // namespace
