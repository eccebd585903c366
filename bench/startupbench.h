#pragma once

#include <string>
#include <vector>

// Runs a program as its own process with the preloaded hook and measures it from outside: the
// time from the spawn to the first exposed window, the time to the device's close, and the
// process's peak resident memory (getrusage of the child).
class StartupBench
{
public:
    struct Paths
    {
        std::string updater;     // build/bin/vantor-updater
        std::string minimal;     // the empty-window reference
        std::string hook;        // libbench-hook.so
        std::string vmonPreload; // libvmon-preload.so
    };
    struct Launch
    {
        bool shown = false;
        double shownMs = 0; // spawn to the first frame of the window
        bool closed = false;
        double closedMs = 0; // spawn to the updater's hid_close
        long peakKiB = 0;
        bool exitedCleanly = false;
        bool updateOk = false; // the monitor saw both packages whole and no violation
        std::string problem;
    };

    explicit StartupBench(Paths paths);

    // Shows the window, lets it settle and ends.
    Launch startUp(const std::string &program) const;
    // Starts the updater, presses its button, runs a whole update against the preloaded monitor
    // and ends after the update.
    Launch update(int reportIntervalUs) const;

private:
    Launch launch(const std::string &program, const std::vector<std::string> &extraEnv,
                  int timeoutMs) const;

    Paths m_paths;
};
