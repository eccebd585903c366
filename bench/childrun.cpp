/*
 * Runs a program to its end and reports wall time, peak memory and the amount of output. spawn
 * builds the environment, starts the child with stdout on a pipe, drains the pipe and only then
 * reaps the child. The call blocks throughout; failures come back in problem with ok not set.
 */
#include "childrun.h"

#include <cerrno>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char **environ;

long long ChildRun::monotonicNs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

ChildRun ChildRun::spawn(const std::vector<std::string> &argv,
                         const std::vector<std::string> &extraEnv)
{
    ChildRun run;
    std::vector<std::string> env(extraEnv);
    for (char **entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        bool replaced = false;
        // Compares names up to and including the '=', so HOME= does not match HOMEDIR=. Each extra
        // entry must contain a '='; without one the compared prefix is empty and matches every
        // variable.
        for (const std::string &extra : extraEnv)
            replaced = replaced ||
                       text.compare(0, extra.find('=') + 1, extra, 0, extra.find('=') + 1) == 0;
        if (!replaced)
            env.push_back(text);
    }
    std::vector<char *> args, envp;
    for (const std::string &arg : argv)
        args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    // Pointers are taken only once env is complete, as a growing vector could move its strings.
    for (const std::string &entry : env)
        envp.push_back(const_cast<char *>(entry.c_str()));
    envp.push_back(nullptr);

    int out[2];
    // Close-on-exec keeps both original ends out of the child; the copy made by dup2 stays open
    // there.
    if (pipe2(out, O_CLOEXEC) != 0) {
        run.problem = "no pipe";
        return run;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const long long start = monotonicNs();
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end, the read loop would never see the end of the output.
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        run.problem = argv[0] + " could not be started";
        return run;
    }
    std::vector<char> buffer(1 << 16);
    // Reads before waiting, since a child facing a full pipe would block and never exit. The bytes
    // are counted, not kept.
    for (ssize_t got; (got = read(out[0], buffer.data(), buffer.size())) != 0;)
        if (got > 0)
            run.outputBytes += got;
        else if (errno != EINTR)
            break;
    close(out[0]);
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {
    }
    run.ms = double(monotonicNs() - start) / 1e6;
    run.peakKiB = usage.ru_maxrss;
    // Exit status 0 without any output also counts as a failure.
    run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0 && run.outputBytes > 0;
    // The text shows the raw wait status, so exit code 1 appears as 256.
    if (!run.ok)
        run.problem = argv[0] + " ended with status " + std::to_string(status) + " after " +
                      std::to_string(run.outputBytes) + " bytes of output";
    return run;
}
