/*
 * Launches a program with the hook and the virtual monitor preloaded and measures it from the
 * parent. The hook writes time-stamped lines into an inherited pipe, and launch() turns them, the
 * exit status and the child's resource usage into one Launch. startUp() and update() differ in the
 * environment and the time limit they hand to launch(). update() also gives the monitor a
 * temporary directory and, once the process is gone, judges the update by the summary found there.
 */
#include "startupbench.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <utility>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

namespace {

constexpr int kStartUpTimeoutMs = 30000;
constexpr int kUpdateTimeoutMs = 180000;
// Longest single wait for the pipe, and so about how far a silent child can overrun its deadline.
constexpr int kPollSliceMs = 50;

// Must read the same clock as the hook's reports: CLOCK_MONOTONIC is shared by all processes of
// the system, so times from parent and child can be subtracted.
long long monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

bool startsWith(const char *text, const char *prefix)
{
    return std::strncmp(text, prefix, std::strlen(prefix)) == 0;
}

// The caller's environment without anything of ours or of the rig, so every run starts alike.
std::vector<std::string> baseEnvironment()
{
    std::vector<std::string> env;
    for (char **entry = environ; *entry; ++entry) {
        if (startsWith(*entry, "LD_PRELOAD=") || startsWith(*entry, "VMON_") ||
            startsWith(*entry, "BENCH_"))
            continue;
        env.emplace_back(*entry);
    }
    return env;
}

// A file that cannot be opened gives an empty string, which update() reports as a missing dump.
std::string readFile(const std::filesystem::path &path)
{
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

} // namespace

StartupBench::StartupBench(Paths paths) : m_paths(std::move(paths)) {}

StartupBench::Launch StartupBench::startUp(const std::string &program) const
{
    return launch(program, {"BENCH_HOOK_MODE=startup"}, kStartUpTimeoutMs);
}

StartupBench::Launch StartupBench::update(int reportIntervalUs) const
{
    // mkdtemp() writes the final name into this array, so it must be writable, and dumpDir points
    // into it.
    char pattern[] = "/tmp/vantor-bench-XXXXXX";
    const char *dumpDir = mkdtemp(pattern);
    if (!dumpDir) {
        Launch failed;
        failed.problem = "no temporary directory";
        return failed;
    }
    Launch run = launch(m_paths.updater,
                        {"BENCH_HOOK_MODE=update", std::string("VMON_DUMP_DIR=") + dumpDir,
                         "VMON_REPORT_INTERVAL_US=" + std::to_string(reportIntervalUs)},
                        kUpdateTimeoutMs);
    const std::string summary = readFile(std::filesystem::path(dumpDir) / "summary.txt");
    // The newline is part of each search so that the whole value has to match: "closed-0=1" alone
    // would also be found in "closed-0=12".
    run.updateOk = summary.find("violations=0\n") != std::string::npos &&
                   summary.find("closed-0=1\n") != std::string::npos &&
                   summary.find("closed-1=1\n") != std::string::npos;
    // A problem found by launch() is kept, since it lies nearer to the cause than the summary
    // does.
    if (!run.updateOk && run.problem.empty())
        run.problem = summary.empty() ? "no dump from the monitor" : "monitor: " + summary;
    // With an error code remove_all() does not throw, so a failed clean-up cannot cost the result.
    std::error_code ignored;
    std::filesystem::remove_all(dumpDir, ignored);
    return run;
}

StartupBench::Launch StartupBench::launch(const std::string &program,
                                          const std::vector<std::string> &extraEnv,
                                          int timeoutMs) const
{
    Launch run;
    int fds[2];
    // Both ends start as close-on-exec; the flag is then taken off the write end alone.
    if (pipe2(fds, O_CLOEXEC) != 0) {
        run.problem = "pipe failed";
        return run;
    }
    // Only the write end goes to the child.
    fcntl(fds[1], F_SETFD, 0);

    std::vector<std::string> env = baseEnvironment();
    env.push_back("LD_PRELOAD=" + m_paths.hook + ":" + m_paths.vmonPreload);
    env.push_back("BENCH_HOOK_FD=" + std::to_string(fds[1]));
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    // Holds pointers into the strings of env, so env must not change from here until the spawn.
    std::vector<char *> envp;
    for (std::string &entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string programCopy = program;
    char *argv[] = {programCopy.data(), nullptr};

    // Taken before the spawn, so creating the process and loading its libraries count as start-up
    // time.
    const long long spawnedNs = monotonicNs();
    pid_t pid = -1;
    const int spawnError = posix_spawn(&pid, program.c_str(), nullptr, nullptr, argv, envp.data());
    // The parent has to drop its own write end, or the read below would not see the end of the
    // pipe when the child exits.
    close(fds[1]);
    if (spawnError != 0) {
        close(fds[0]);
        run.problem = "cannot start " + program + ": " + std::strerror(spawnError);
        return run;
    }

    // Read the hook's lines until the child closes the pipe by exiting, or time runs out.
    const long long deadlineNs = spawnedNs + static_cast<long long>(timeoutMs) * 1000000LL;
    std::string lines;
    bool open = true;
    while (open && monotonicNs() < deadlineNs) {
        pollfd waitFor{fds[0], POLLIN, 0};
        // A timeout or an interrupted wait just leads back to the deadline check.
        if (poll(&waitFor, 1, kPollSliceMs) <= 0)
            continue;
        char buffer[256];
        const ssize_t count = read(fds[0], buffer, sizeof buffer);
        if (count <= 0)
            open = false;
        else
            lines.append(buffer, static_cast<size_t>(count));
    }
    close(fds[0]);
    // Still open means the deadline passed; the child is killed so that the wait below can end.
    if (open) {
        kill(pid, SIGKILL);
        run.problem = program + " did not end in time";
    }

    int status = 0;
    rusage usage{};
    // The child is reaped on this path and after a kill alike; a signal that interrupts the wait
    // only repeats it. On Linux ru_maxrss is in KiB.
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.peakKiB = usage.ru_maxrss;
    run.exitedCleanly = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.exitedCleanly && run.problem.empty())
        run.problem = program + " ended with status " + std::to_string(status);

    std::istringstream in(lines);
    std::string what;
    long long atNs = 0;
    // Each line is a word and a time in nanoseconds. With the spawn at 5000000000, "shown
    // 5250000000" gives 250 ms. Only the first "shown" and the first "closed" count.
    while (in >> what >> atNs) {
        const double ms = double(atNs - spawnedNs) / 1e6;
        if (what == "shown" && !run.shown) {
            run.shown = true;
            run.shownMs = ms;
        } else if (what == "closed" && !run.closed) {
            run.closed = true;
            run.closedMs = ms;
        } else if (what == "nobutton") {
            run.problem = "no start button found";
        }
    }
    // A failure already noted, such as a timeout, is not replaced by this more general one.
    if (!run.shown && run.problem.empty())
        run.problem = "the window was never shown";
    return run;
}
